// The host side's reading of stack traces, on the traces each engine writes. Run by node:
// exits 1 on a difference.
import assert from 'node:assert/strict';
import { deliverFault, wasmOffsets } from './faults.mjs';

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

// A fault met while Asyncify unwinds or rewinds the stack reaches the program only once the
// state is back to normal; the stack pointer and the text are handed over as they were.
function fakeInstance(asyncifyState) {
  const calls = [];
  const memory = { buffer: new ArrayBuffer(1024) };
  const exports = {
    memory,
    __stack_pointer: { value: 500 },
    matpow_fault_text: () => 16,
    asyncify_get_state: () => asyncifyState,
    asyncify_stop_unwind: () => { calls.push('stop_unwind'); asyncifyState = 0; },
    asyncify_stop_rewind: () => { calls.push('stop_rewind'); asyncifyState = 0; },
    matpow_fault: (offset, length, stackPointer) => {
      const text = new TextDecoder().decode(new Uint8Array(memory.buffer, 16, length));
      calls.push(`fault ${offset} ${text} ${stackPointer} state ${asyncifyState}`);
    },
  };
  return { instance: { exports }, calls };
}
const trap = { message: 'unreachable', stack: 'RuntimeError: unreachable\n at x (wasm://wasm/m:wasm-function[3]:0x2a)' };
for (const [state, expected] of [
  [0, ['fault 42 unreachable 500 state 0']],
  [1, ['stop_unwind', 'fault 42 unreachable 500 state 0']],
  [2, ['stop_rewind', 'fault 42 unreachable 500 state 0']],
]) {
  const { instance, calls } = fakeInstance(state);
  deliverFault(instance, { stackPointer: 1000 }, trap);
  assert.deepEqual(calls, expected, `Asyncify state ${state}`);
  assert.equal(instance.exports.__stack_pointer.value, 1000, 'the stack pointer put back');
}
