#!/usr/bin/env bash
# Makes the page from the program's module:
#   web/build.sh MODULE.wasm OUT_DIR [ROWS.wasm [ROWS_RELAXED.wasm]]
#
# ROWS.wasm is the rows module that the run's workers form the large products' rows with; a
# page without it forms every product in the run's one worker. ROWS_RELAXED.wasm is its
# variant with the fused term of relaxed SIMD, which the page takes instead where the
# browser's relaxed_madd rounds once (relaxed_madd.js).
# The module is transformed with Asyncify so that its reads from standard input can wait for
# the person typing (see worker.js); the terminal's files come from web/node_modules, which
# `npm ci` fills from the lockfile (the wasm build runs it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
module=$1
out=$2
rows_module=${3:-}
relaxed_rows_module=${4:-}
# The module's host side of traps, shared with the node runner; a static server may not know
# .mjs, so the page has it as faults.js.
faults=${MATPOW_HOST_FAULTS:-$here/../platform/wasm/host/faults.mjs}

if [ ! -f "$here/node_modules/@xterm/xterm/lib/xterm.js" ]; then
  echo "web/node_modules is missing: npm ci --prefix web" >&2
  exit 1
fi

mkdir -p "$out/xterm"
# The wasm preset's module comes transformed already, and is copied as it is, so that a code
# offset means the same in the page as under node; another module is transformed here.
if node -e 'const m = new WebAssembly.Module(require("fs").readFileSync(process.argv[1]));
            process.exit(WebAssembly.Module.exports(m).some((e) => e.name === "asyncify_get_state") ? 0 : 1)' \
     "$module"; then
  cp "$module" "$out/matpow.wasm"
else
  wasm-opt --optimize-level=2 --asyncify --pass-arg=asyncify-imports@wasi_snapshot_preview1.fd_read,matpow.share_rows \
    "$module" -o "$out/matpow.wasm"
fi
cp "$here"/{index.html,not_served.js,page.js,console.js,messages.js,texts.js,worker.js,rows_worker.js,style.css} "$out/"
# The page links to the README, which tells where the native programs are.
cp "$here/../README.md" "$out/"
cp "$faults" "$out/faults.js"
cp "$here/../platform/wasm/host/rows.mjs" "$out/rows.js"
if [ -n "$rows_module" ]; then
  cp "$rows_module" "$out/matpow_rows.wasm"
else
  rm -f "$out/matpow_rows.wasm"
fi
if [ -n "$relaxed_rows_module" ]; then
  cp "$relaxed_rows_module" "$out/matpow_rows_relaxed.wasm"
else
  rm -f "$out/matpow_rows_relaxed.wasm"
fi
# The finding at start whether relaxed_madd rounds once, shared with the node runner.
cp "$here/../platform/wasm/host/relaxed_madd.mjs" "$out/relaxed_madd.js"
cp "$here/node_modules/@xterm/xterm/lib/xterm.js" "$here/node_modules/@xterm/xterm/css/xterm.css" \
   "$here/node_modules/@xterm/addon-fit/lib/addon-fit.js" "$out/xterm/"
