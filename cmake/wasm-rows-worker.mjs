// A worker thread of cmake/wasm-run: an instance of the rows module forming the rows the
// runner hands it (platform/wasm/host/rows.mjs). Its answers go on its own port, and each
// bumps the shared signal, on which the runner's thread sleeps while the module waits.
import { workerData, parentPort } from 'node:worker_threads';
import { rowsWorker } from '../platform/wasm/host/rows.mjs';

const { module, port, signal } = workerData;
const take = rowsWorker(module, (message, transfer) => {
  port.postMessage(message, transfer);
  Atomics.add(signal, 0, 1);
  Atomics.notify(signal, 0);
});
// A failure of the worker itself goes to the runner, which ends the run with it.
parentPort.on('message', (message) => {
  try {
    take(message);
  } catch (error) {
    port.postMessage({ type: 'broken', text: String(error?.stack ?? error) });
    Atomics.add(signal, 0, 1);
    Atomics.notify(signal, 0);
  }
});
