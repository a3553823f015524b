// The node side of cmake/wasm-run: instantiates the module with WASI on descriptors 0, 1 and
// 2 and the program's own imports, runs it, hands a trap to the program and ends with its
// exit status. Writes nothing of its own but for a failure of the host itself.
import fs from 'node:fs';
import path from 'node:path';
import { WASI } from 'node:wasi';
import * as faults from '../platform/wasm/host/faults.mjs';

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
    matpow: faults.matpowImports(),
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
