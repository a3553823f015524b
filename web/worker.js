// The program's process: one run of matpow.wasm inside this worker, off the page's thread.
//
// The worker is the system the module calls through its WASI imports. Standard output and
// standard error are character devices (the console), so the program hands its bytes over at
// each line end and prompt, and the hand-overs go to the page's terminal (see postOutput).
// Standard input is
// either the console, which delivers one typed line per read, or a chosen file, which
// delivers up to the requested count per read.
//
// A read from the console has to wait for the person typing, but the module runs
// synchronously. The module has been transformed with Asyncify, so fd_read can unwind the
// module's stack into linear memory, the worker awaits the page's next line, and the call is
// rewound to where it stopped. No shared memory and no special response headers are needed.
//
// Traps and failure locations follow the module's host contract (platform/wasm/
// host_contract.md): the fault goes back to the module's matpow_fault export, which writes
// the pending output and the report and ends the run like any platform fault.
//
// The messages to and from the page are those of messages.js.

// faults.js is the module's own host side of traps (platform/wasm/host/faults.mjs), rows.js
// its host side of the shared products (platform/wasm/host/rows.mjs), relaxed_madd.js the
// hosts' finding whether this engine's relaxed_madd rounds once
// (platform/wasm/host/relaxed_madd.mjs).
import {deliverFault, matpowImports, startState} from './faults.js';
import * as messages from './messages.js';
import {ONCE, relaxedMadd} from './relaxed_madd.js';
import {RowsHost} from './rows.js';

const ERRNO_SUCCESS = 0;
const ERRNO_BADF = 8;
const ERRNO_NOSYS = 52;
const ERRNO_SPIPE = 70;
const FILETYPE_CHARACTER_DEVICE = 2;
const FILETYPE_REGULAR_FILE = 4;
// Seeking and telling are what a terminal lacks (a reader of the rights may check them).
const RIGHT_FD_SEEK = 1n << 2n;
const RIGHT_FD_TELL = 1n << 5n;
const ALL_RIGHTS = (1n << 30n) - 1n;

const ASYNCIFY_UNWINDING = 1;
const ASYNCIFY_REWINDING = 2;

// Thrown by proc_exit through the module's frames to end the run with its status.
class ProcessExit {
  constructor(status) {
    this.status = status;
  }
}

// The size of the module's buffer for the unwound stack (matpow_unwind_buffer).
const UNWIND_BUFFER_SIZE = 65536;
// The status of a run whose fault could not be reported.
const BROKEN_STATUS = 255;

let instance = null;
let memory = null;
let unwindData = 0;
// What the module waits for while unwound: the next console line, or the rows of a shared
// product. `resume` takes what the promise gives before the module is rewound.
let pendingWait = null; // {promise, resume}
let lineWaiter = null;
let consoleLine = new Uint8Array(0); // what is left of the line being read
// Lines typed ahead, each {bytes, echo}, taken by the console reads in turn; a pasted block
// thus costs no round trip to the page per line.
let typedAhead = [];
let typedAheadNext = 0;
let stdinFile = null; // Uint8Array when standard input is a file
let stdinFilePosition = 0;
let commandLine = []; // the arguments, each as UTF-8 bytes

function view() {
  return new DataView(memory.buffer);
}

function bytesAt(address, length) {
  return new Uint8Array(memory.buffer, address, length);
}

function kindOf(fd) {
  if (fd === 0 && stdinFile !== null) return FILETYPE_REGULAR_FILE;
  return FILETYPE_CHARACTER_DEVICE;
}

function fdFdstatGet(fd, address) {
  if (fd > 2) return ERRNO_BADF;
  const data = view();
  const kind = kindOf(fd);
  const rights =
    kind === FILETYPE_CHARACTER_DEVICE ? ALL_RIGHTS & ~(RIGHT_FD_SEEK | RIGHT_FD_TELL) : ALL_RIGHTS;
  for (let i = 0; i < 24; ++i) data.setUint8(address + i, 0);
  data.setUint8(address, kind);
  data.setBigUint64(address + 8, rights, true);
  data.setBigUint64(address + 16, rights, true);
  return ERRNO_SUCCESS;
}

// The hand-overs not yet posted to the page, all to the one stream. Posting costs some
// 10-20 us, more than the program's own work for a line when it writes thousands of them,
// so a hand-over that comes less than a millisecond after the last post waits for the next
// one. The module runs without a break, so no timer of this worker could fire while it
// works: instead everything held is posted whenever the program is to wait for input, ends,
// or yields before a long stretch of work (sched_yield: the power, the clearing of a large
// block). A prompt is therefore on the screen before its read waits, and nothing handed
// over stays held while the program computes.
const POST_INTERVAL_MS = 1;
let unposted = {fd: 1, pieces: [], length: 0, echoes: []};
let lastPost = -Infinity;

function postOutput() {
  lastPost = performance.now();
  // An echo may be all there is: the line typed ahead that the last read took.
  if (unposted.length === 0 && unposted.echoes.length === 0) return;
  const bytes = new Uint8Array(unposted.length);
  let at = 0;
  for (const piece of unposted.pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  if (unposted.fd === 1) postMessage(messages.outMessage(bytes, unposted.echoes), [bytes.buffer]);
  else postMessage(messages.errMessage(bytes), [bytes.buffer]);
  unposted = {fd: unposted.fd, pieces: [], length: 0, echoes: []};
}

function holdFor(fd) {
  if (fd === unposted.fd) return;
  postOutput();
  unposted.fd = fd;
}

// The console shows a line typed ahead as the read takes it, after what the program wrote
// before the read.
function echoTypedLine(text) {
  holdFor(1);
  unposted.echoes.push([unposted.length, text]);
}

function fdWrite(fd, iovs, count, writtenAddress) {
  if (fd !== 1 && fd !== 2) return ERRNO_BADF;
  holdFor(fd);
  const data = view();
  let total = 0;
  for (let i = 0; i < count; ++i) {
    const base = data.getUint32(iovs + 8 * i, true);
    const length = data.getUint32(iovs + 8 * i + 4, true);
    unposted.pieces.push(bytesAt(base, length).slice());
    unposted.length += length;
    total += length;
  }
  if (performance.now() - lastPost >= POST_INTERVAL_MS) postOutput();
  data.setUint32(writtenAddress, total, true);
  return ERRNO_SUCCESS;
}

// Copies from source into the module's buffers; gives the count copied.
function scatter(source, iovs, count) {
  const data = view();
  let copied = 0;
  for (let i = 0; i < count && copied < source.length; ++i) {
    const base = data.getUint32(iovs + 8 * i, true);
    const length = data.getUint32(iovs + 8 * i + 4, true);
    const take = Math.min(length, source.length - copied);
    bytesAt(base, take).set(source.subarray(copied, copied + take));
    copied += take;
  }
  return copied;
}

// Unwinds the module from the import that calls this (Asyncify, into matpow_unwind_buffer),
// to be rewound once `promise` has settled.
function unwindFor(promise, resume) {
  const data = view();
  data.setUint32(unwindData, unwindData + 8, true);
  data.setUint32(unwindData + 4, unwindData + UNWIND_BUFFER_SIZE, true);
  instance.exports.asyncify_start_unwind(unwindData);
  pendingWait = {promise, resume};
}

function nextConsoleLine() {
  postOutput();
  return new Promise((resolve) => {
    lineWaiter = resolve;
    postMessage(messages.readMessage());
  });
}

function fdRead(fd, iovs, count, readAddress) {
  if (fd !== 0) return ERRNO_BADF;
  if (instance.exports.asyncify_get_state() === ASYNCIFY_REWINDING) {
    // Back from the wait: the line has arrived and the call goes on as if it had not stopped.
    instance.exports.asyncify_stop_rewind();
  }
  if (stdinFile !== null) {
    const copied = scatter(stdinFile.subarray(stdinFilePosition), iovs, count);
    stdinFilePosition += copied;
    view().setUint32(readAddress, copied, true);
    return ERRNO_SUCCESS;
  }
  if (consoleLine.length === 0 && typedAheadNext < typedAhead.length) {
    const line = typedAhead[typedAheadNext++];
    if (typedAheadNext === typedAhead.length) {
      typedAhead = [];
      typedAheadNext = 0;
    }
    consoleLine = line.bytes;
    echoTypedLine(line.echo);
  }
  if (consoleLine.length === 0) {
    unwindFor(nextConsoleLine(), (line) => {
      consoleLine = line;
    });
    return ERRNO_SUCCESS; // not looked at: the module is unwinding
  }
  // A console in line mode hands over at most the one line, the rest at the next read.
  const copied = scatter(consoleLine, iovs, count);
  consoleLine = consoleLine.subarray(copied);
  view().setUint32(readAddress, copied, true);
  return ERRNO_SUCCESS;
}

// The power's progress, told by the program through an import of its own (nothing of it on
// its standard streams). The page brings its status line up to date once a second: one post
// per product of a large matrix would only fill the queue between the threads.
const PROGRESS_INTERVAL_MS = 100;
let lastProgress = -Infinity;

function progress(done, total) {
  const now = performance.now();
  if (done !== 0 && now - lastProgress < PROGRESS_INTERVAL_MS) return;
  lastProgress = now;
  postMessage(messages.progressMessage(done, total));
}

// The large products' rows, shared among web workers of this one (rows_worker.js), each with
// an instance of the rows module: made at the run's first large product, they end with this
// worker (Ctrl+C, "Di nuovo", the run's end). The module, compiled while the program starts,
// is null where it cannot be had: the program then forms every product itself. It is the one
// with the fused term of relaxed SIMD where this engine's relaxed_madd rounds once (found here
// at start, in well under a millisecond) and the page has it, else the one whose term needs
// no fused multiply-add.
function compiledModule(file) {
  return fetch(file)
    .then((response) => {
      if (!response.ok) return null;
      return WebAssembly.compileStreaming(
        new Response(response.body, {headers: {'Content-Type': 'application/wasm'}}),
      );
    })
    .catch(() => null);
}
const rowsModule = (
  relaxedMadd() === ONCE ? compiledModule('matpow_rows_relaxed.wasm') : Promise.resolve(null)
).then((module) => module ?? compiledModule('matpow_rows.wasm'));
let rowsFailed = false;
let compiledRows = null;
// The product whose rows are awaited, with the promise's resolve.
let awaited = null;
// The copies of the factors may take half the device's memory (as the browser tells it: Chrome
// and Edge, at most 8 GiB; 4 GiB assumed elsewhere), less what the module holds: at a
// dimension where that leaves room for fewer workers, fewer share the products, and none
// where it leaves room for fewer than two.
const GIB = 2 ** 30;
const copiesBudget = (memory) =>
  ((navigator.deviceMemory ?? 4) * GIB) / 2 - memory.buffer.byteLength;
const rows = new RowsHost(
  navigator.hardwareConcurrency ?? 1,
  (index) => {
    const worker = new Worker('rows_worker.js', {type: 'module'});
    worker.postMessage({type: 'start', module: compiledRows});
    worker.onmessage = (event) => {
      if (event.data.type === 'ready') rows.ready(index);
      else if (awaited !== null && awaited.product.take(index, event.data)) awaited.resolve();
    };
    // A worker that cannot start, or breaks: the program forms this product and the later ones
    // itself.
    worker.onerror = () => {
      rowsFailed = true;
      awaited?.resolve();
    };
    return {post: (message, transfer) => worker.postMessage(message, transfer)};
  },
  {memoryBudget: copiesBudget},
);
let shareAnswer = 0;

// The product's rows from the workers, while the module is unwound: 1 once they are in `out`
// and the first fault at `found`, 0 when the module is to form them itself.
async function sharedRows(product, found) {
  await new Promise((resolve) => {
    awaited = {product, resolve};
  });
  awaited = null;
  return rowsFailed ? product.abandon() : product.finish(found);
}

// Asked before the elements of a large matrix are read: the workers start meanwhile.
function rowsWorkers() {
  rowsModule.then((module) => {
    compiledRows = module ?? false;
    if (module !== null && rows.count > 1) rows.makeWorkers();
  });
  return rows.count;
}

// Nothing reaches this worker while the module runs, neither the compiled rows module nor a
// rows worker's word that it has started: until they have, each large product unwinds the
// module for one turn of this worker's events (a few of them at most), then the module forms
// it itself.
let turnsLeft = 256;

function oneTurn() {
  return new Promise((resolve) => setTimeout(() => resolve(0), 0));
}

function shareRows(left, right, out, n, r0, r1, skipping, workers, found) {
  if (instance.exports.asyncify_get_state() === ASYNCIFY_REWINDING) {
    instance.exports.asyncify_stop_rewind();
    return shareAnswer;
  }
  // Where the rows module is not compiled yet, or sharing is not the faster way now, the
  // module forms the product at once, without unwinding.
  if (compiledRows === false || rowsFailed) return 0;
  if ((compiledRows === null || rows.starting()) && turnsLeft > 0) {
    --turnsLeft;
    postOutput();
    unwindFor(oneTurn(), (answer) => {
      shareAnswer = answer;
    });
    return 0;  // not looked at: the module is unwinding
  }
  if (compiledRows === null) return 0;
  const product = rows.begin(memory, left, right, out, n, r0, r1, skipping, workers);
  if (product === null) return 0;
  postOutput();
  unwindFor(sharedRows(product, found), (answer) => {
    shareAnswer = answer;
  });
  return 0; // not looked at: the module is unwinding
}

function procExit(status) {
  postOutput();
  throw new ProcessExit(status >>> 0);
}

const isExit = (error) => error instanceof ProcessExit;

// The calls of the host contract. wasi-libc's start-up asks for the arguments: the module's
// name, as a system gives the program's, and those of the page's address (matpow reads
// none; the tests' modules do).
const handlers = {
  fd_write: fdWrite,
  fd_read: fdRead,
  fd_fdstat_get: fdFdstatGet,
  fd_close: (fd) => (fd <= 2 ? ERRNO_SUCCESS : ERRNO_BADF),
  fd_seek: (fd) => (fd <= 2 ? ERRNO_SPIPE : ERRNO_BADF),
  proc_exit: procExit,
  sched_yield: () => {
    postOutput();
    return ERRNO_SUCCESS;
  },
  args_sizes_get: (countAddress, sizeAddress) => {
    view().setUint32(countAddress, commandLine.length, true);
    view().setUint32(
      sizeAddress,
      commandLine.reduce((size, argument) => size + argument.length + 1, 0),
      true,
    );
    return ERRNO_SUCCESS;
  },
  args_get: (pointersAddress, textAddress) => {
    const data = view();
    commandLine.forEach((argument, i) => {
      data.setUint32(pointersAddress + 4 * i, textAddress, true);
      bytesAt(textAddress, argument.length).set(argument);
      data.setUint8(textAddress + argument.length, 0);
      textAddress += argument.length + 1;
    });
    return ERRNO_SUCCESS;
  },
};

// Every import the module names: the ones above, and for any other a call that says the
// system lacks it, so that a module asking for more still starts.
function importsFor(module) {
  const provided = {
    wasi_snapshot_preview1: handlers,
    matpow: {
      ...matpowImports(),
      progress,
      rows_workers: rowsWorkers,
      share_rows: shareRows,
      rows_every_product: () => 0,
    },
  };
  const imports = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.kind !== 'function') continue;
    imports[entry.module] ??= {};
    imports[entry.module][entry.name] = provided[entry.module]?.[entry.name] ?? (() => ERRNO_NOSYS);
  }
  return imports;
}

// Runs an export to its end, waiting for console lines and shared rows as often as it unwinds.
async function runExport(name, ...args) {
  for (;;) {
    instance.exports[name](...args);
    if (instance.exports.asyncify_get_state() !== ASYNCIFY_UNWINDING) return;
    instance.exports.asyncify_stop_unwind();
    const {promise, resume} = pendingWait;
    pendingWait = null;
    resume(await promise);
    instance.exports.asyncify_start_rewind(unwindData);
  }
}

async function run(module, stdin, args) {
  stdinFile = stdin;
  commandLine = ['matpow.wasm', ...args].map((argument) => new TextEncoder().encode(argument));
  instance = await WebAssembly.instantiate(module, importsFor(module));
  memory = instance.exports.memory;
  unwindData = instance.exports.matpow_unwind_buffer();
  const state = startState(instance);
  try {
    await runExport('_start');
    return 0;
  } catch (error) {
    if (isExit(error)) return error.status;
    // A trap, or any other exception out of the module: the program reports it.
    try {
      deliverFault(instance, state, error);
    } catch (signal) {
      if (isExit(signal)) return signal.status;
    }
    return BROKEN_STATUS;
  }
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === messages.LINE) {
    const waiter = lineWaiter;
    lineWaiter = null;
    typedAhead = typedAhead.slice(typedAheadNext).concat(message.ahead);
    typedAheadNext = 0;
    if (waiter !== null) waiter(message.bytes);
  } else if (message.type === messages.START) {
    run(message.module, message.stdin, message.args).then(
      (status) => {
        postOutput();
        postMessage(messages.exitMessage(status));
      },
      (error) => postMessage(messages.brokenMessage(String((error && error.stack) || error))),
    );
  }
};
