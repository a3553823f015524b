// The hosts' sharing of a product (rows.mjs) with workers whose answers the test delivers in
// the order it chooses: the rows and the first fault of the plain order whichever worker
// answers first, a worker without memory leaving its ranges to the others, a product no worker
// can form left to the module with `out` as it was, and the left factor sent again only when
// it changed. The workers are real instances of the rows module. Run by node:
//
//   node rows_test.mjs MATPOW_ROWS.wasm      (exits 1 on a difference)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { RowsHost, rowsWorker } from './rows.mjs';

const module = new WebAssembly.Module(fs.readFileSync(process.argv[2]));

// The module's memory as a program's: three n × n matrices, each a row table of addresses
// and rows of n doubles, and the four words of the answer.
function programMemory(n) {
  const memory = new WebAssembly.Memory({ initial: Math.ceil((3 * (4 * n + 8 * n * n) + 64) / 65536) + 1 });
  let at = 16;
  const matrix = () => {
    const table = at;
    at += 4 * n;
    at = Math.ceil(at / 8) * 8;
    const rows = new Uint32Array(memory.buffer, table, n);
    for (let i = 0; i < n; ++i, at += 8 * n) rows[i] = at;
    return table;
  };
  return { memory, left: matrix(), right: matrix(), out: matrix(), found: at };
}

function rowOf(memory, table, i, n) {
  return new Float64Array(memory.buffer, new Uint32Array(memory.buffer, table + 4 * i, 1)[0], n);
}

function fill(memory, table, n, value) {
  for (let i = 0; i < n; ++i) {
    const row = rowOf(memory, table, i, n);
    for (let j = 0; j < n; ++j) row[j] = value(i, j);
  }
}

function rowsOf(memory, table, n) {
  return Array.from({ length: n }, (_, i) => Array.from(rowOf(memory, table, i, n)));
}

// Workers whose messages wait in a queue each, and whose answers wait in one list, until the
// test hands them on. `refusing` workers answer every range as one without memory would.
function fakeWorkers(refusing = new Set()) {
  const inboxes = [];
  const answers = [];
  const sent = [];
  // Each message goes as a structured clone, its transfer list moved (and detached here), as
  // between threads.
  const spawn = (index) => {
    inboxes[index] = [];
    const take = rowsWorker(module, (message, transfer) =>
      answers.push({ w: index, message: structuredClone(message, { transfer }) }));
    return {
      post: (sentMessage, transfer) => {
        const message = structuredClone(sentMessage, { transfer });
        sent.push({ w: index, message });
        inboxes[index].push(() => {
          if (refusing.has(index) && message.type === 'rows') {
            answers.push({ w: index, message: { type: 'refused', r0: message.r0, r1: message.r1 } });
          } else {
            take(message);
          }
        });
      },
    };
  };
  // Every worker works through its queue.
  const work = () => {
    for (const inbox of inboxes) while (inbox.length > 0) inbox.shift()();
  };
  return { spawn, answers, sent, work };
}

// Runs a product to its end, each round letting every worker work, then delivering the
// answers in the order `order` gives them; gives share_rows' answer.
function share(host, workers, p, n, order) {
  const product = host.begin(p.memory, p.left, p.right, p.out, n, 0, n, 0, 64);
  if (product === null) return 0;
  for (let done = false; !done;) {
    workers.work();
    assert.ok(workers.answers.length > 0, 'no answer to wait for');
    const batch = order(workers.answers.splice(0));
    for (const { w, message } of batch) {
      if (product.take(w, message)) done = true;
    }
  }
  return product.finish(p.found);
}

// The plain product of the program's left and right, and its first fault, by one worker.
function plainProduct(p, n) {
  const plain = programMemory(n);
  new Uint8Array(plain.memory.buffer).set(new Uint8Array(p.memory.buffer, 0, plain.memory.buffer.byteLength));
  // Two workers, the second refusing everything: the first forms every range, in order.
  const refusing = fakeWorkers(new Set([1]));
  assert.equal(share(new RowsHost(2, refusing.spawn, { always: true }), refusing, plain, n, (a) => a), 1);
  return { rows: rowsOf(plain.memory, plain.out, n), found: Array.from(new Int32Array(plain.memory.buffer, plain.found, 4)) };
}

const n = 40;
const ordinary = (i, j) => ((i * 7 + j * 13) % 23 - 11) / 8;

// Faults in rows 6 (an invalid operation) and 29 (an overflow, earlier in its row): the
// answers delivered latest range first, so that row 29's fault comes in first.
{
  const p = programMemory(n);
  fill(p.memory, p.left, n, (i, j) => (i === 6 && j === 11 ? Infinity : i === 29 && j === 2 ? 1e300 : ordinary(i, j)));
  fill(p.memory, p.right, n, (i, j) => (i === 11 && j === 30 ? 0 : i === 2 && j === 1 ? 1e300 : ordinary(i, j) || 0.5));
  const expected = plainProduct(p, n);
  assert.deepEqual(expected.found, [2, 6, 30, 11], 'the plain order\'s first fault');
  for (const [name, order] of [['latest first', (a) => a.reverse()], ['as they came', (a) => a]]) {
    const workers = fakeWorkers();
    const host = new RowsHost(4, workers.spawn, { always: true });
    fill(p.memory, p.out, n, () => NaN);
    assert.equal(share(host, workers, p, n, order), 1, name);
    assert.deepEqual(Array.from(new Int32Array(p.memory.buffer, p.found, 4)), expected.found, name);
    // The rows before the faulting one are the plain product's.
    assert.deepEqual(rowsOf(p.memory, p.out, n).slice(0, 6), expected.rows.slice(0, 6), name);
    // No range after the faulting one is handed out once its fault is in.
    const ranges = workers.sent.filter(({ message }) => message.type === 'rows').map(({ message }) => message.r0);
    assert.equal(new Set(ranges).size, ranges.length, `${name}: a range handed out twice`);
  }
}

// No fault; one of four workers without memory: the others form its ranges, the rows are the
// plain product's; then the left factor changes in place and goes to the workers again.
{
  const p = programMemory(n);
  fill(p.memory, p.left, n, ordinary);
  fill(p.memory, p.right, n, (i, j) => ordinary(j, i));
  const expected = plainProduct(p, n);
  assert.deepEqual(expected.found, [0, -1, -1, -1]);
  const workers = fakeWorkers(new Set([2]));
  const host = new RowsHost(4, workers.spawn, { always: true });
  assert.equal(share(host, workers, p, n, (a) => a.reverse()), 1);
  assert.deepEqual(rowsOf(p.memory, p.out, n), expected.rows);
  const lefts = () => workers.sent.filter(({ message }) => message.type === 'factors' && message.left !== null).length;
  assert.equal(lefts(), 4, 'the left factor to every worker with its first product');
  assert.equal(share(host, workers, p, n, (a) => a), 1);
  assert.equal(lefts(), 4, 'the same left factor sent again');
  rowOf(p.memory, p.left, 17, n)[5] = -0;
  const changed = plainProduct(p, n);
  assert.equal(share(host, workers, p, n, (a) => a), 1);
  assert.equal(lefts(), 7, 'a changed left factor not sent to the three workers with memory');
  assert.deepEqual(rowsOf(p.memory, p.out, n), changed.rows);
}

// No worker with memory: the product is left to the module, `out` as it was (+0.0) where a
// worker had written rows before the others refused.
{
  const p = programMemory(n);
  fill(p.memory, p.left, n, ordinary);
  fill(p.memory, p.right, n, ordinary);
  fill(p.memory, p.out, n, () => 0);
  const workers = fakeWorkers(new Set([0, 1, 2]));
  const host = new RowsHost(3, workers.spawn, { always: true });
  assert.equal(share(host, workers, p, n, (a) => a), 0);
  assert.ok(rowsOf(p.memory, p.out, n).every((row) => row.every((v) => Object.is(v, 0))), 'out written');
  // A worker that formed a range before the last one refused.
  const late = fakeWorkers(new Set([1]));
  const lateHost = new RowsHost(2, late.spawn, { always: true });
  const product = lateHost.begin(p.memory, p.left, p.right, p.out, n, 0, n, 0, 2);
  late.work();
  const first = late.answers.find(({ w, message }) => w === 0 && message.type === 'rows');
  assert.equal(product.take(first.w, first.message), false);
  assert.ok(rowsOf(p.memory, p.out, n).some((row) => row.some((v) => v !== 0)), 'no rows written');
  assert.equal(product.abandon(), 0);
  assert.ok(rowsOf(p.memory, p.out, n).every((row) => row.every((v) => Object.is(v, 0))), 'out not cleared');
}

// Copies for two workers within the memory the host may take: two of four share the product;
// for one, the module forms it.
{
  const p = programMemory(n);
  fill(p.memory, p.left, n, ordinary);
  fill(p.memory, p.right, n, ordinary);
  const expected = plainProduct(p, n);
  const square = 8 * n * n;
  for (const [budget, sharing] of [[8 * square, 2], [5 * square - 1, 0]]) {
    const workers = fakeWorkers();
    const host = new RowsHost(4, workers.spawn, { memoryBudget: () => budget, always: true });
    assert.equal(share(host, workers, p, n, (a) => a), sharing === 0 ? 0 : 1, `${budget} bytes`);
    const sharedBy = new Set(workers.sent.map(({ w }) => w));
    assert.equal(sharedBy.size, sharing, `${budget} bytes: shared by ${[...sharedBy]}`);
    if (sharing !== 0) assert.deepEqual(rowsOf(p.memory, p.out, n), expected.rows);
  }
}

// The faster way forms the products: shared while that is faster than the module alone, the
// module alone while that is (a busy machine), each tried again every 16 products, after a
// first shared product, whose time is not looked at, and one of each way, timed. The clock
// advances by the time the test gives each way.
{
  const p = programMemory(n);
  fill(p.memory, p.left, n, ordinary);
  fill(p.memory, p.right, n, ordinary);
  const sequence = (faster, slower) => `SAS${faster.repeat(15)}${slower}${faster.repeat(3)}`;
  for (const [name, sharedMs, aloneMs, wanted] of [['sharing faster', 10, 30, sequence('S', 'A')],
                                                    ['alone faster', 30, 10, sequence('A', 'S')]]) {
    let now = 0;
    const workers = fakeWorkers();
    const host = new RowsHost(4, workers.spawn, { clock: () => now });
    // Not one product for workers that have not started.
    assert.equal(host.begin(p.memory, p.left, p.right, p.out, n, 0, n, 0, 64), null, `${name}: before they started`);
    for (const { w, message } of workers.answers.splice(0)) {
      assert.equal(message.type, 'ready');
      host.ready(w);
    }
    let ways = '';
    for (let product = 0; product < wanted.length; ++product) {
      const begun = host.begin(p.memory, p.left, p.right, p.out, n, 0, n, 0, 64);
      if (begun === null) {
        ways += 'A';
        now += aloneMs;
        continue;
      }
      ways += 'S';
      now += sharedMs * (product === 0 ? 5 : 1);
      for (let done = false; !done;) {
        workers.work();
        for (const { w, message } of workers.answers.splice(0)) done = begun.take(w, message) || done;
      }
      assert.equal(begun.finish(p.found), 1);
    }
    assert.equal(ways, wanted, name);
  }
}
