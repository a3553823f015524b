// The rows of a product shared among workers, each with an instance of the rows module
// (matpow_rows.wasm): the host's side of matpow.share_rows and the workers' own, for the page
// and the node runner alike (platform/wasm/host_contract.md, "Sharing a product"). No node or
// browser API here: each host makes its workers, carries their messages and waits in its own
// way (the page unwinds the module, node blocks).

// Every range of rows starts on a multiple of this, as the kernels' row blocks need.
const kRowGranule = 4;
// Ranges a worker holds at once: the next one is there when it sends the last one's rows, so
// it never waits for a message between two ranges.
const kRangesInFlight = 2;
// A range is at most this share of a worker's rows of a product, so that a worker the system
// runs late holds the others up for no longer than that.
const kRangesPerShare = 4;

const kNoFault = [0, -1, -1, -1];

// Products of a dimension between two tries of the way not taken: the other programs on the
// machine come and go.
const kRetryEvery = 16;

function roundUp(count, granule) {
  return Math.ceil(count / granule) * granule;
}

// The end of the range that starts at `next`: a worker's share of half the rows left, within
// kRowGranule and `most`, so that the workers end together.
function rangeEnd(next, end, most, sharing) {
  const rows = Math.min(most, Math.max(kRowGranule, roundUp((end - next) / (2 * sharing), kRowGranule)));
  return Math.min(end, next + rows);
}

// The most rows of a range for a product of `rows` rows among `sharing` workers.
export function mostRowsOfRange(rows, sharing) {
  return Math.max(kRowGranule, roundUp(rows / (kRangesPerShare * sharing), kRowGranule));
}

// A view of the module's row `i` of the row table at `table`.
function rowOf(memory, table, i, n) {
  const address = new Uint32Array(memory.buffer, table + 4 * i, 1)[0];
  return new Float64Array(memory.buffer, address, n);
}

// The rows of the table at `table`, one after another, into `into` (n × n doubles).
function gather(memory, table, n, into) {
  for (let i = 0; i < n; ++i) into.set(rowOf(memory, table, i, n), i * n);
}

// Whether the module's rows at `table` hold the bits of `copy` (+0.0 and -0.0 differ).
function sameRows(memory, table, n, copy) {
  const held = new Uint32Array(copy.buffer);
  for (let i = 0; i < n; ++i) {
    const address = new Uint32Array(memory.buffer, table + 4 * i, 1)[0];
    const row = new Uint32Array(memory.buffer, address, 2 * n);
    const base = 2 * n * i;
    for (let at = 0; at < 2 * n; ++at) {
      if (row[at] !== held[base + at]) return false;
    }
  }
  return true;
}

// The most workers whose copies of the factors fit in `budget` bytes at dimension n: the
// host's own copies of both factors, then for each worker its rows module's (both factors
// and its rows) and the right factor's clone in its message, 24 n² bytes.
export function workersWithin(budget, n) {
  const square = 8 * n * n;
  return Math.max(0, Math.floor((budget - 2 * square) / (3 * square)));
}

// The host's side: `count` workers at most, each made by spawn(index) when a product first
// needs it, as {post(message, transfer)}; the host hands each message a worker sends to
// product.take(index, message), for the product that begin() gave. Options: memoryBudget(memory),
// the bytes the copies of the factors may take beside the module's own memory; always, to
// share every product the module asks for (for the tests), rather than only while sharing is
// the faster way; clock(), milliseconds.
//
// Which way is faster depends on the machine's load more than on the product: where other
// programs hold the processors, each message between the threads waits for its thread to be
// run, and the module alone is faster. So the first product of a dimension is shared (its
// time, with the workers' first copies and pages, tells little), the second formed by the
// module alone, the third shared, these two timed (the module's product from share_rows'
// answer to its next call), and the faster way forms the next ones, the other tried again
// every kRetryEvery products.
export class RowsHost {
  constructor(count, spawn, {memoryBudget = () => Infinity, always = false, clock = () => performance.now()} = {}) {
    this.count = Math.max(1, count);
    this.spawn = spawn;
    this.memoryBudget = memoryBudget;
    this.always = always;
    this.clock = clock;
    this.timing = {n: 0, sharedRuns: 0, shared: Infinity, alone: Infinity, since: 0, aloneFrom: null};
    this.workers = [];
    this.left = null;  // {table, n, copy, version}: the left factor the workers were sent
    this.leftVersion = 0;
    // Buffers of most-rows × n doubles the workers sent rows in, to be sent out for the next.
    this.spare = [];
    this.spareMostRows = 0;
  }

  // Makes every worker now, so that they have started by the first product (the module asks
  // how many there are, rows_workers, before the elements of a large matrix are read).
  makeWorkers() {
    while (this.workers.length < this.count) {
      // factor: the buffer of n × n doubles that the worker last gave back, which the next
      // product's right factor goes to it in (a fresh one costs the system's pages each time).
      this.workers.push({endpoint: this.spawn(this.workers.length), n: 0, mostRows: 0, leftVersion: -1,
                         refusedAt: 0, factor: null, ready: false});
    }
  }

  // Worker w has its rows module (its message {type: 'ready'}): only such workers are given
  // products, so that none waits for a worker still starting (which takes a second and more
  // where other programs hold the processors).
  ready(w) {
    this.workers[w].ready = true;
  }

  // Whether a worker made is still starting.
  starting() {
    return this.workers.some((worker) => !worker.ready);
  }

  // A product for share_rows' arguments, its factors and first ranges sent; null when the
  // host cannot share it (no memory for the copies): the module then forms it itself.
  begin(memory, left, right, out, n, r0, r1, skipping, wanted) {
    const sharing = Math.min(wanted, this.count, Math.ceil((r1 - r0) / kRowGranule),
                             workersWithin(this.memoryBudget(memory), n));
    if (sharing < 2) return null;
    this.makeWorkers();
    const chosen = [];
    for (let w = 0; w < this.workers.length && chosen.length < sharing; ++w) {
      // The tests' products wait for every worker, started or not.
      if ((this.workers[w].ready || this.always) && this.workers[w].refusedAt !== n) chosen.push(w);
    }
    if (chosen.length < 2) return null;
    if (!this.always && !this.sharedNow(n)) return null;
    const mostRows = mostRowsOfRange(r1 - r0, chosen.length);
    // The right factor goes to each worker in a buffer of its own, moved, not copied, by the
    // message: the one it gave back after the last product, where it has the size.
    const factors = [];
    try {
      if (this.left === null || this.left.table !== left || this.left.n !== n ||
          !sameRows(memory, left, n, this.left.copy)) {
        this.left = null;
        const copy = new Float64Array(n * n);
        gather(memory, left, n, copy);
        this.left = {table: left, n, copy, version: ++this.leftVersion};
      }
      for (const w of chosen) {
        const held = this.workers[w].factor;
        factors.push(held !== null && held.length === n * n ? held : new Float64Array(n * n));
      }
    } catch (error) {
      if (error instanceof RangeError) return null;  // no memory for a copy
      throw error;
    }
    gather(memory, right, n, factors[0]);
    for (let at = 1; at < factors.length; ++at) factors[at].set(factors[0]);
    chosen.forEach((w, at) => {
      const worker = this.workers[w];
      const sendLeft = worker.leftVersion !== this.left.version || worker.n !== n || worker.mostRows !== mostRows;
      worker.factor = null;
      worker.endpoint.post({type: 'factors', n, mostRows, left: sendLeft ? this.left.copy : null,
                            right: factors[at], skipping}, [factors[at].buffer]);
      worker.n = n;
      worker.mostRows = mostRows;
      worker.leftVersion = this.left.version;
    });
    if (this.spareMostRows !== mostRows * n) {
      this.spare = [];
      this.spareMostRows = mostRows * n;
    }
    return new SharedProduct(this, memory, out, n, r0, r1, mostRows, chosen);
  }

  // Whether this product of dimension n is to be shared (see the class); a product left to the
  // module is timed until the next call.
  sharedNow(n) {
    const now = this.clock();
    const t = this.timing;
    if (t.aloneFrom !== null && t.n === n) t.alone = now - t.aloneFrom;
    t.aloneFrom = null;
    if (t.n !== n) Object.assign(t, {n, sharedRuns: 0, shared: Infinity, alone: Infinity, since: 0});
    let shared;
    if (t.sharedRuns === 0) {
      shared = true;
    } else if (t.alone === Infinity) {
      shared = false;
    } else if (t.shared === Infinity) {
      shared = true;
    } else {
      shared = t.shared <= t.alone;
      if (++t.since >= kRetryEvery) {
        t.since = 0;
        shared = !shared;
      }
    }
    if (!shared) t.aloneFrom = now;
    return shared;
  }

  // A shared product's time, from begin() to its answer.
  timed(n, milliseconds) {
    if (this.timing.n !== n) return;
    if (++this.timing.sharedRuns >= 2) this.timing.shared = milliseconds;
  }
}

// One product among the workers: ranges handed out in ascending order, each answer's rows
// copied into the module's `out` rows, the first fault that of the earliest range that
// faulted.
class SharedProduct {
  constructor(host, memory, out, n, r0, r1, mostRows, chosen) {
    this.host = host;
    this.memory = memory;
    this.out = out;
    this.n = n;
    this.end = r1;
    this.mostRows = mostRows;
    this.sharing = chosen.length;
    this.next = r0;
    this.returned = [];  // ranges a worker refused, to be handed out again, ascending
    this.cut = r1;  // the first row of the earliest range that faulted, r1 while none has
    this.fault = kNoFault;
    this.pending = 0;
    this.written = [];  // the ranges copied into `out`
    this.usable = new Set(chosen);
    this.started = host.clock();
    for (let round = 0; round < kRangesInFlight; ++round) {
      for (const w of chosen) this.handOut(w);
    }
  }

  // Gives worker w the next range before the cut, if any.
  handOut(w) {
    let range = null;
    if (this.returned.length > 0 && this.returned[0][0] < this.cut) {
      range = this.returned.shift();
    } else if (this.next < this.cut) {
      range = [this.next, rangeEnd(this.next, this.end, this.mostRows, this.sharing)];
      this.next = range[1];
    }
    if (range === null) return;
    ++this.pending;
    // A buffer that came back with rows goes out again for the next ones.
    const buffer = this.host.spare.pop() ?? null;
    this.host.workers[w].endpoint.post({type: 'rows', r0: range[0], r1: range[1], buffer},
                                       buffer === null ? [] : [buffer.buffer]);
  }

  // Takes worker w's message; true once every range before the cut is in.
  take(w, message) {
    if (message.type === 'ready') {
      this.host.ready(w);
      return this.complete();
    }
    --this.pending;
    if (message.factor) this.host.workers[w].factor = message.factor;
    if (message.type === 'refused') {
      this.host.workers[w].refusedAt = this.n;
      this.usable.delete(w);
      this.returned.push([message.r0, message.r1]);
      this.returned.sort((a, b) => a[0] - b[0]);
      for (const other of this.usable) {
        if (this.returned.length === 0) break;
        this.handOut(other);
      }
    } else {
      const {r0, r1, rows, fault} = message;
      if (fault[0] === 3) throw new Error(`the rows module refused rows ${r0} to ${r1}`);
      for (let i = r0; i < r1; ++i) rowOf(this.memory, this.out, i, this.n).set(rows.subarray((i - r0) * this.n, (i - r0 + 1) * this.n));
      this.written.push([r0, r1]);
      if (rows.buffer.byteLength === 8 * this.host.spareMostRows) this.host.spare.push(new Float64Array(rows.buffer));
      if (fault[0] !== 0 && r0 < this.cut) {
        this.cut = r0;
        this.fault = fault;
      }
      this.handOut(w);
    }
    return this.complete();
  }

  // Whether rows before the cut are still to be formed.
  missing() {
    return this.next < this.cut || this.returned.some(([r0]) => r0 < this.cut);
  }

  complete() {
    return this.pending === 0 && (this.usable.size === 0 || !this.missing());
  }

  // share_rows' answer: 1 with the first fault at `found`, or 0 when the workers could not
  // form every range (no memory at this dimension), `out` then cleared where it was written.
  finish(found) {
    if (this.missing()) return this.abandon();
    new Int32Array(this.memory.buffer, found, 4).set(this.fault);
    this.host.timed(this.n, this.host.clock() - this.started);
    return 1;
  }

  // share_rows' answer for a product left to the module: `out` cleared where it was written.
  abandon() {
    for (const [r0, r1] of this.written) {
      for (let i = r0; i < r1; ++i) rowOf(this.memory, this.out, i, this.n).fill(0);
    }
    return 0;
  }
}

// The worker's side: an instance of the rows module and the host's messages to it; `post`
// sends the answers (message, transfer list). Gives the function that takes a message.
export function rowsWorker(module, post) {
  const exports = new WebAssembly.Instance(module, {}).exports;
  post({type: 'ready'}, []);
  let layout = null;  // [left, right, out, n, mostRows], null while none
  let skipping = 0;
  let factor = null;  // the host's buffer of the last right factor, given back with the next answer
  const answer = (message, transfer) => {
    if (factor !== null) {
      message.factor = factor;
      transfer.push(factor.buffer);
      factor = null;
    }
    post(message, transfer);
  };
  return (message) => {
    if (message.type === 'factors') {
      if (layout === null || layout[3] !== message.n || layout[4] !== message.mostRows) {
        const address = exports.rows_prepare(message.n, message.mostRows);
        layout = address === 0 ? null : Array.from(new Uint32Array(exports.memory.buffer, address, 5));
      }
      factor = message.right;
      if (layout === null) return;
      const square = message.n * message.n;
      if (message.left !== null) new Float64Array(exports.memory.buffer, layout[0], square).set(message.left);
      new Float64Array(exports.memory.buffer, layout[1], square).set(message.right);
      skipping = message.skipping;
    } else if (message.type === 'rows') {
      const {r0, r1} = message;
      if (layout === null) {
        answer({type: 'refused', r0, r1}, []);
        return;
      }
      const found = exports.rows_form(r0, r1, skipping);
      const fault = Array.from(new Int32Array(exports.memory.buffer, found, 4));
      const count = (r1 - r0) * layout[3];
      // In the host's buffer where it sent one, else in one that holds the most rows of a range.
      const buffer = message.buffer !== null && message.buffer.length >= count ? message.buffer
                                                                                 : new Float64Array(layout[4] * layout[3]);
      const rows = buffer.subarray(0, count);
      rows.set(new Float64Array(exports.memory.buffer, layout[2], count));
      answer({type: 'rows', r0, r1, rows, fault}, [buffer.buffer]);
    }
  };
}
