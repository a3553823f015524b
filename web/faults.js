// The host's side of a trap (platform/wasm/host_contract.md): the code offsets that the
// module asks for or that a trap's stack trace tells, and the hand-over of the trap to the
// module's matpow_fault export.

const FRAME_OFFSET = /wasm-function\[\d+\]:0x([0-9a-fA-F]+)/;

// The offsets of the module's frames in a stack trace, innermost first.
function frameOffsets(stack) {
  const offsets = [];
  for (const line of String(stack ?? '').split('\n')) {
    const found = FRAME_OFFSET.exec(line);
    if (found !== null) offsets.push(parseInt(found[1], 16));
  }
  return offsets;
}

// For the import caller_offset, from a stack trace taken inside it: the frame of the
// function that called the function that called the import; 0 when none tells.
export function callerOffset(stack) {
  return frameOffsets(stack)[1] ?? 0;
}

// The trapping instruction: the innermost frame of the module; 0 when none tells.
export function trapOffset(error) {
  return frameOffsets(error?.stack)[0] ?? 0;
}

const FAULT_TEXT_LIMIT = 255;
const BROKEN_STATUS = 255;

// Hands the error to the module and gives the exit status it ends with: the program writes
// its pending output and the report and exits through proc_exit, whose signal isExit tells.
export function deliverFault(exports, error, stackPointer, isExit) {
  try {
    if (stackPointer !== undefined) exports.__stack_pointer.value = stackPointer;
    const text = new TextEncoder().encode(String(error?.message ?? error)).subarray(0, FAULT_TEXT_LIMIT);
    const address = exports.matpow_fault_text();
    new Uint8Array(exports.memory.buffer, address, text.length).set(text);
    exports.matpow_fault(trapOffset(error), text.length);
  } catch (signal) {
    if (isExit(signal)) return signal.status;
  }
  return BROKEN_STATUS;
}
