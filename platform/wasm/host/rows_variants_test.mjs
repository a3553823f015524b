// The rows module's two variants on the same products: the one with the fused term of relaxed
// SIMD (matpow_rows_relaxed.wasm) gives the same bits and the same first fault as the one
// without (matpow_rows.wasm), for data where the fused result and the extended term often
// differ, odd dimensions (the columns after the last pair) and products that fault. Run by
// node with relaxed SIMD, where relaxed_madd rounds once:
//
//   node --experimental-wasm-relaxed-simd rows_variants_test.mjs MATPOW_ROWS.wasm MATPOW_ROWS_RELAXED.wasm
//
// exits 1 on a difference. Where relaxed_madd rounds twice (--no-enable-fma3 on x86-64) the
// variants differ, which is why the hosts check at start.
import assert from 'node:assert/strict';
import fs from 'node:fs';

const [plainFile, relaxedFile] = process.argv.slice(2);
const variants = [plainFile, relaxedFile].map((file) => new WebAssembly.Instance(
    new WebAssembly.Module(fs.readFileSync(file))).exports);

// A fast generator (splitmix64), as the kernels' tests use.
function generator(seed) {
  let state = BigInt(seed);
  const mask = (1n << 64n) - 1n;
  return () => {
    state = (state + 0x9e3779b97f4a7c15n) & mask;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & mask;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & mask;
    return z ^ (z >> 31n);
  };
}
const valueOf = (bits) => new Float64Array(new BigUint64Array([bits]).buffer)[0];

// Elements of the kinds the fused bound finds hard: uniform ones, ones near 1 + k·2^-52 beside
// half units of the last place, sums that cancel, subnormals, and an infinity or a huge value
// here and there (faults).
const KINDS = {
  uniform: (next) => Number(BigInt.asIntN(64, next()) >> 11n) * 2 ** -52,
  nearTies: (next, i, k) => (k % 2 === 0 ? 1 + Number(next() % 17n - 8n) * 2 ** -52
                                         : (next() % 2n ? 1 : -1) * 2 ** -53 * (next() % 4n ? 1 : 3)),
  wholeRange: (next) => valueOf((next() & 0x800fffffffffffffn) | ((300n + next() % 1400n) << 52n)),
  subnormal: (next) => valueOf((next() & 0x800fffffffffffffn) | ((next() % 40n) << 52n)),
  // Infinities at [30][7] (an invalid operation in row 30, where they meet with opposite signs
  // or the zero at [7][9]), 1e300 at [50][9] and [9][3] (an overflow at [50][3], later in the
  // plain order).
  faulting: (next, i, k) => {
    const uniform = Number(BigInt.asIntN(64, next()) >> 11n) * 2 ** -52;
    if (i === 30 && k === 7) return Infinity;
    if (i === 7 && k === 9) return 0;
    return (i === 50 && k === 9) || (i === 9 && k === 3) ? 1e300 : uniform;
  },
};

function formed(exports, n, left, right) {
  // Preparing may grow the memory, which gives it a new buffer.
  const at = exports.rows_prepare(n, n);
  const layout = new Uint32Array(exports.memory.buffer, at, 5);
  assert.notEqual(layout[0], 0, 'memory for the product');
  new Float64Array(exports.memory.buffer, layout[0], n * n).set(left);
  new Float64Array(exports.memory.buffer, layout[1], n * n).set(right);
  const answer = exports.rows_form(0, n, 0);
  const fault = Array.from(new Int32Array(exports.memory.buffer, answer, 4));
  const rows = new BigUint64Array(exports.memory.buffer, layout[2], n * n).slice();
  // The rows after a faulting one no longer matter.
  const kept = fault[0] === 0 ? n * n : fault[1] * n;
  return {fault, rows: rows.subarray(0, kept)};
}

let compared = 0;
for (const [name, kind] of Object.entries(KINDS)) {
  for (const n of [67, 96]) {
    const next = generator(n * 7 + name.length);
    const left = Float64Array.from({length: n * n}, (_, at) => kind(next, Math.floor(at / n), at % n));
    const right = Float64Array.from({length: n * n}, (_, at) => kind(next, Math.floor(at / n), at % n));
    const [plain, relaxed] = variants.map((exports) => formed(exports, n, left, right));
    assert.deepEqual(relaxed.fault, plain.fault, `${name}, n = ${n}: the first fault`);
    const differing = plain.rows.findIndex((bits, at) => bits !== relaxed.rows[at]);
    assert.equal(differing, -1, `${name}, n = ${n}: element ${differing} ` +
        `${valueOf(relaxed.rows[differing] ?? 0n)} against ${valueOf(plain.rows[differing] ?? 0n)}`);
    if (name === 'faulting') assert.deepEqual(plain.fault.slice(0, 2), [2, 30], 'the first fault');
    compared += plain.rows.length;
  }
}
console.log(`rows variants: ${compared} elements, the same bits`);
