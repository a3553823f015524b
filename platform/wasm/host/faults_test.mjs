// The host side's reading of stack traces, on the traces each engine writes. Run by node:
// exits 1 on a difference.
import assert from 'node:assert/strict';
import { wasmOffsets } from './faults.mjs';

const cases = [
  // V8 (node, Chrome, Edge), without and with the module's function names.
  ['RuntimeError: divide by zero\n' +
     '    at wasm://wasm/0012abcd:wasm-function[40]:0x1a2b\n' +
     '    at wasm://wasm/0012abcd:wasm-function[12]:0x99\n' +
     '    at WASI.start (node:wasi:136:7)',
   [0x1a2b, 0x99]],
  ['Error\n' +
     '    at callerOffset (file:///x/faults.mjs:20:19)\n' +
     '    at matpow.wasm.matpow::RaiseRangeError() (wasm://wasm/matpow.wasm-00b1c2d3:wasm-function[77]:0x3f00)\n' +
     '    at matpow.wasm.matpow::CreateMatrices(int) (wasm://wasm/matpow.wasm-00b1c2d3:wasm-function[80]:0x4A10)\n' +
     '    at run (http://localhost/worker.js:10:5)',
   [0x3f00, 0x4a10]],
  // SpiderMonkey (Firefox).
  ['callerOffset@http://localhost/faults.mjs:20:19\n' +
     'matpow.wasm.RaiseRangeError@http://localhost/matpow.wasm:wasm-function[77]:0x3f00\n' +
     'CreateMatrices@http://localhost/matpow.wasm:wasm-function[80]:0x4a10\n',
   [0x3f00, 0x4a10]],
  // JavaScriptCore (Safari) gives no offset.
  ['callerOffset@http://localhost/faults.mjs:20:19\n' +
     'wasm-stub@[wasm code]\n<?>.wasm-function[77]@[wasm code]\n',
   []],
  [undefined, []],
];
for (const [stack, offsets] of cases) assert.deepEqual(wasmOffsets(stack), offsets, stack);
