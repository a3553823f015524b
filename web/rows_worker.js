// A worker of the page's run (worker.js) for the rows of its large products: an instance of
// the rows module (matpow_rows.wasm) forming the rows the run hands it. rows.js is the hosts'
// shared side of the products (platform/wasm/host/rows.mjs), whose messages these are.
import {rowsWorker} from './rows.js';

let take = null;
onmessage = (event) => {
  if (event.data.type === 'start')
    take = rowsWorker(event.data.module, (message, transfer) => postMessage(message, transfer));
  else take(event.data);
};
