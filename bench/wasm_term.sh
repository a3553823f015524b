#!/usr/bin/env bash
# The software term's time in WebAssembly (bench/wasm_term.cpp): built for wasm32-wasi with
# clang 14, as the wasm preset builds the program, and run under node's WASI.
#
# usage: bench/wasm_term.sh [OUT_DIR]     (default: build/wasm-term-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-$root/build/wasm-term-bench}
mkdir -p "$out"
clang++-14 --target=wasm32-wasi --sysroot=/usr \
  -isystem /usr/lib/llvm-14/include/wasm32-wasi/c++/v1 -isystem /usr/include/wasm32-wasi \
  -L/usr/lib/wasm32-wasi -L/usr/lib/llvm-14/lib/wasm32-wasi \
  -std=c++20 -O2 -fno-exceptions -I"$root" \
  "$here/wasm_term.cpp" "$root/extended/soft.cpp" -o "$out/wasm_term.wasm" -lc++ -lc++abi
node --no-warnings --input-type=module -e '
  import {readFileSync} from "node:fs";
  import {WASI} from "node:wasi";
  const wasi = new WASI({version: "preview1"});
  const module = await WebAssembly.compile(readFileSync(process.argv[1]));
  wasi.start(await WebAssembly.instantiate(module, wasi.getImportObject()));
' "$out/wasm_term.wasm"
