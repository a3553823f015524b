#!/usr/bin/env bash
# Makes the page from the program's module: web/build.sh MODULE.wasm OUT_DIR
#
# The module is transformed with Asyncify so that its reads from standard input can wait for
# the person typing (see worker.js); the terminal's files come from web/node_modules, which
# `npm ci` fills from the lockfile when it is missing or older than the lockfile.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
module=$1
out=$2

if [ ! -f "$here/node_modules/.package-lock.json" ] ||
   [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  npm ci --prefix "$here" --no-audit --no-fund > /dev/null
fi

mkdir -p "$out/xterm"
wasm-opt --asyncify --pass-arg=asyncify-imports@wasi_snapshot_preview1.fd_read -O2 \
  "$module" -o "$out/matpow.wasm"
cp "$here/index.html" "$here/page.js" "$here/worker.js" "$here/faults.js" "$here/style.css" "$out/"
cp "$here/node_modules/@xterm/xterm/lib/xterm.js" "$here/node_modules/@xterm/xterm/css/xterm.css" \
   "$here/node_modules/@xterm/addon-fit/lib/addon-fit.js" "$out/xterm/"
