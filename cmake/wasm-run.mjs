// The node side of cmake/wasm-run: instantiates the module with WASI on descriptors 0, 1 and
// 2 and the program's own imports, runs it, hands a trap to the program and ends with its
// exit status. Writes nothing of its own but for a failure of the host itself.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WASI } from 'node:wasi';
import { MessageChannel, receiveMessageOnPort, Worker } from 'node:worker_threads';
import * as faults from '../platform/wasm/host/faults.mjs';
import { ONCE, relaxedMadd } from '../platform/wasm/host/relaxed_madd.mjs';
import { RowsHost } from '../platform/wasm/host/rows.mjs';

const [closedArgument, file, ...rest] = process.argv.slice(2);
const closed = new Set(closedArgument.slice('closed='.length).split('').map(Number));

// proc_exit's signal: thrown through the module and caught here.
class Exit {
  constructor(status) {
    this.status = status;
  }
}

const kErrnoBadf = 8;
const wasi = new WASI({ version: 'preview1', args: [path.basename(file), ...rest], env: {}, stdin: 0,
                        stdout: 1, stderr: 2, returnOnExit: true });
const system = { ...wasi.wasiImport };
system.proc_exit = (status) => {
  throw new Exit(status);
};
// A standard descriptor the process did not have is none for the module either.
for (const name of ['fd_read', 'fd_write', 'fd_fdstat_get', 'fd_close']) {
  const call = wasi.wasiImport[name];
  system[name] = (fd, ...rest) => (closed.has(fd) ? kErrnoBadf : call(fd, ...rest));
}

// The rows module for the workers that share the large products: beside the module, or in
// the matrix/ folder of the build that made it (the module's folder or one above it). The
// one with the fused term of relaxed SIMD where this node's relaxed_madd rounds once
// (node 20 has relaxed SIMD with --experimental-wasm-relaxed-simd, which cmake/wasm-run
// gives), else the one whose term needs no fused multiply-add.
function findModule(name) {
  let folder = path.dirname(path.resolve(file));
  for (let up = 0; up < 4; ++up) {
    for (const candidate of [path.join(folder, name), path.join(folder, 'matrix', name)]) {
      if (fs.existsSync(candidate)) return candidate;
    }
    folder = path.dirname(folder);
  }
  return null;
}
function findRowsModule() {
  return (relaxedMadd() === ONCE ? findModule('matpow_rows_relaxed.wasm') : null) ??
         findModule('matpow_rows.wasm');
}

// Worker threads, one for each processor this process may run on, made when the first large
// product comes. The module waits for them without unwinding: this thread sleeps on a shared
// signal that each answer bumps, and takes the answers from the workers' ports.
const rowsFile = findRowsModule();
// For the tests: MATPOW_SHARE_EVERY_PRODUCT=1 has every product shared, however small, so
// that the golden cases meet the shared rows (the module asks, rows_every_product).
const everyProduct = process.env.MATPOW_SHARE_EVERY_PRODUCT === '1';
const signal = new Int32Array(new SharedArrayBuffer(4));
const ports = [];
let rowsModule = null;
const rows = new RowsHost(rowsFile === null ? 1 : os.availableParallelism(), (index) => {
  rowsModule ??= new WebAssembly.Module(fs.readFileSync(rowsFile));
  const { port1, port2 } = new MessageChannel();
  const worker = new Worker(new URL('./wasm-rows-worker.mjs', import.meta.url),
                            { workerData: { module: rowsModule, port: port2, signal }, transferList: [port2] });
  worker.unref();
  ports[index] = port1;
  return { post: (message, transfer) => worker.postMessage(message, transfer) };
}, { memoryBudget: (memory) => os.totalmem() / 2 - memory.buffer.byteLength, always: everyProduct });

function rowsWorkers() {
  if (rows.count > 1) rows.makeWorkers();
  return rows.count;
}

function shareRows(left, right, out, n, r0, r1, skipping, workers, found) {
  const memory = instance.exports.memory;
  // Between products the workers say only that they have started.
  for (let w = 0; w < ports.length; ++w) {
    for (let message; (message = receiveMessageOnPort(ports[w])) !== undefined;) {
      if (message.message.type === 'broken') hostFailure('a rows worker failed', message.message.text);
      if (message.message.type === 'ready') rows.ready(w);
    }
  }
  const product = rows.begin(memory, left, right, out, n, r0, r1, skipping, workers);
  if (product === null) return 0;
  for (let done = false; !done;) {
    const seen = Atomics.load(signal, 0);
    let taken = false;
    for (let w = 0; w < ports.length && !done; ++w) {
      for (let message; !done && (message = receiveMessageOnPort(ports[w])) !== undefined;) {
        taken = true;
        if (message.message.type === 'broken') hostFailure('a rows worker failed', message.message.text);
        done = product.take(w, message.message);
      }
    }
    if (!done && !taken) Atomics.wait(signal, 0, seen);
  }
  return product.finish(found);
}

function end(status) {
  process.exitCode = status;
  process.exit(status);
}

function hostFailure(what, error) {
  fs.writeSync(2, `wasm-run: ${what}: ${error?.stack ?? error}\n`);
  end(255);
}

let instance;
let state;
try {
  const module = new WebAssembly.Module(fs.readFileSync(file));
  instance = new WebAssembly.Instance(module, {
    wasi_snapshot_preview1: system,
    matpow: { ...faults.matpowImports(), rows_workers: rowsWorkers, share_rows: shareRows,
              rows_every_product: () => (everyProduct ? 1 : 0) },
  });
  state = faults.startState(instance);
} catch (error) {
  hostFailure(`cannot load ${file}`, error);
}

try {
  wasi.start(instance);
  end(0);  // _start returned without proc_exit
} catch (error) {
  if (error instanceof Exit) end(error.status);
  try {
    faults.deliverFault(instance, state, error);
    end(255);
  } catch (again) {
    if (again instanceof Exit) end(again.status);
    // Not a module of the program (which would have reported it): say what ended it.
    if (again === error) hostFailure('the module failed', error);
    end(255);
  }
}
