// The host's side of matpow.wasm's failure reports (see ../host_contract.md), shared by the
// node runner (cmake/wasm-run) and the web page. Plain JavaScript: no node or browser API.

// A WebAssembly frame of a stack trace with its code offset, as V8 and SpiderMonkey write it.
const kFrame = /wasm-function\[\d+\]:0x([0-9a-fA-F]+)/;

// The code offsets of the WebAssembly frames of `stack`, innermost first.
export function wasmOffsets(stack) {
  const offsets = [];
  for (const line of String(stack ?? '').split('\n')) {
    const found = kFrame.exec(line);
    if (found) offsets.push(parseInt(found[1], 16));
  }
  return offsets;
}

// The import matpow.caller_offset: the code offset of the call in the caller of the function
// that called the import, or 0 when the stack does not tell.
export function callerOffset() {
  const offsets = wasmOffsets(new Error().stack);
  return offsets.length > 1 ? offsets[1] : 0;
}

// The imports of module `matpow`.
export function matpowImports() {
  // progress: how far the power has come; a host that shows it passes its own.
  return { caller_offset: callerOffset, progress: () => {} };
}

// What the host must note before it starts the module: the stack pointer at the start.
export function startState(instance) {
  return { stackPointer: instance.exports.__stack_pointer?.value };
}

// Asyncify's states (Binaryen): a trap while a waiting read unwinds or rewinds the stack
// leaves the state set, and every call into the module would then unwind or rewind as well.
const kAsyncifyUnwinding = 1;
const kAsyncifyRewinding = 2;

function settleAsyncify(exports) {
  const state = exports.asyncify_get_state?.() ?? 0;
  if (state === kAsyncifyUnwinding) exports.asyncify_stop_unwind();
  else if (state === kAsyncifyRewinding) exports.asyncify_stop_rewind();
}

// Hands a trap (any exception out of the module that is not the host's own end of the run)
// to the program: it writes the pending output and the report and ends the run through
// proc_exit, whose signal this call throws on to the caller. Should the program trap again on
// the way, that exception is thrown instead; the host then ends the run with status 255.
export function deliverFault(instance, state, error) {
  const text = String(error?.message ?? error);
  const offsets = wasmOffsets(error?.stack);
  const offset = offsets.length > 0 ? offsets[0] : 0;
  const exports = instance.exports;
  // A module without the program's fault export (a test program of other code) just fails.
  if (exports.matpow_fault === undefined) throw error;
  settleAsyncify(exports);
  const stackPointer = exports.__stack_pointer.value;
  exports.__stack_pointer.value = state.stackPointer;
  const bytes = new TextEncoder().encode(text).subarray(0, 255);
  const at = exports.matpow_fault_text();
  new Uint8Array(exports.memory.buffer, at, bytes.length).set(bytes);
  exports.matpow_fault(offset, bytes.length, stackPointer >>> 0);
}
