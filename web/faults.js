// What a trap of the module was, told from the error the browser raised: its kind and the
// code offset of the trapping instruction, for the module's fault export. Loaded by the
// worker, and by node for the tests of the parsing.
'use strict';

(function (scope) {
  const KIND_ACCESS = 1;
  const KIND_STACK = 2;
  const KIND_DIVIDE = 3;
  const KIND_OTHER = 4;

  // The messages of the browsers' engines, lower-cased; anything else is another kind.
  const KIND_BY_MESSAGE = [
    [/out of bounds memory|memory access out of bounds|index out of bounds/, KIND_ACCESS],
    [/call stack|too much recursion|stack overflow/, KIND_STACK],
    [/divide by zero|division by zero/, KIND_DIVIDE],
  ];

  function kindOf(error) {
    const message = String(error && error.message || '').toLowerCase();
    for (const [pattern, kind] of KIND_BY_MESSAGE)
      if (pattern.test(message)) return kind;
    return KIND_OTHER;
  }

  // The first frame of the module in the stack trace is where it trapped; its byte offset in
  // the module follows the function index, as ":0x1f3a". 0 when no frame tells one.
  function codeOffset(error) {
    const found = /wasm-function\[\d+\]:0x([0-9a-fA-F]+)/.exec(String(error && error.stack || ''));
    return found === null ? 0 : parseInt(found[1], 16);
  }

  function isTrap(error) {
    if (typeof WebAssembly !== 'undefined' && error instanceof WebAssembly.RuntimeError)
      return true;
    // The call stack running out is not a WebAssembly.RuntimeError in every engine.
    return error instanceof Error && kindOf(error) === KIND_STACK;
  }

  // The export to call and its arguments, or null when the error is no trap of the module.
  function describe(error) {
    if (!isTrap(error)) return null;
    return {exportName: 'matpow_fault', args: [kindOf(error), codeOffset(error)]};
  }

  scope.MatpowFaults = {describe, kindOf, codeOffset};
})(typeof self !== 'undefined' ? self : globalThis);
