// Whether this engine's f64x2.relaxed_madd rounds once, found at start by a module of one
// function: the page's workers and the node runner (cmake/wasm-run) choose by it between the
// modules whose term is one fused multiply-add, kept where the bound of
// matrix/fused_term_bound.md proves it the extended term, and the modules whose term needs
// none. Relaxed SIMD lets an engine round a·b + c once or twice, as the processor has a fused
// multiply-add or not (and an engine without relaxed SIMD refuses the module), so nothing
// but a few operands can tell.

// What relaxedMadd() finds.
export const ABSENT = 'absent';      // the engine refuses relaxed SIMD (node 20 without its flag)
export const ONCE = 'once';          // one rounding, subnormal results kept: the fused term runs
export const NOT_ONCE = 'not once';  // any other rounding: the term without a fused multiply-add

// The module: (func (export "madd") (param a0 b0 c0 a1 b1 c1 f64) (result f64 f64)), the two
// lanes of f64x2.relaxed_madd of (a0, a1)·(b0, b1) + (c0, c1).
function section(id, content) {
  return [id, content.length, ...content];
}
const F64 = 0x7c;
const V128 = 0x7b;
const SIMD = 0xfd;
const F64X2_SPLAT = 0x14;
const F64X2_EXTRACT_LANE = 0x21;
const F64X2_REPLACE_LANE = 0x22;
const F64X2_RELAXED_MADD = [0x87, 0x02];  // 263, the final opcode
const LOCAL_GET = 0x20;
const LOCAL_TEE = 0x22;
const END = 0x0b;
function pair(first, second) {
  return [LOCAL_GET, first, SIMD, F64X2_SPLAT, LOCAL_GET, second, SIMD, F64X2_REPLACE_LANE, 1];
}
const body = [
  1, 1, V128,  // one local: the result
  ...pair(0, 3), ...pair(1, 4), ...pair(2, 5),
  SIMD, ...F64X2_RELAXED_MADD,
  LOCAL_TEE, 6, SIMD, F64X2_EXTRACT_LANE, 0,
  LOCAL_GET, 6, SIMD, F64X2_EXTRACT_LANE, 1,
  END,
];
const MODULE_BYTES = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  ...section(1, [1, 0x60, 6, F64, F64, F64, F64, F64, F64, 2, F64, F64]),
  ...section(3, [1, 0]),
  ...section(7, [1, 4, 0x6d, 0x61, 0x64, 0x64, 0x00, 0]),  // "madd", function 0
  ...section(10, [1, body.length, ...body]),
]);

// a·b + c and its value rounded once; each differs from the value of any other rounding the
// engine might use: two roundings (a plain product and sum), a sum rounded first to the
// extended format's 64 bits, or a subnormal result flushed to zero.
export const OPERANDS = [
  // (1 + 2^-30)(1 - 2^-30) - 1: -2^-60; rounded twice 0.
  {a: 1 + 2 ** -30, b: 1 - 2 ** -30, c: -1, once: -(2 ** -60)},
  // The same mirrored: 2^-60; rounded twice 0.
  {a: -(1 + 2 ** -30), b: 1 - 2 ** -30, c: 1, once: 2 ** -60},
  // 2^-53 (1 + 2^-27)^2 + 1 = 1 + 2^-53 + 2^-79 + 2^-107, above the midpoint: 1 + 2^-52; through
  // 64 bits the midpoint, 1.
  {a: 1 + 2 ** -27, b: 2 ** -53 * (1 + 2 ** -27), c: 1, once: 1 + 2 ** -52},
  // 2^-1000 (1 - 2^-60) - 2^-1000: the subnormal -2^-1060; rounded twice 0, flushed -0.
  {a: 1 + 2 ** -30, b: 2 ** -1000 * (1 - 2 ** -30), c: -(2 ** -1000), once: -(2 ** -1060)},
];

// The module compiled by this engine, or null where it is refused; for the tests.
export function relaxedMaddModule(engine = WebAssembly) {
  return engine.validate(MODULE_BYTES) ? new engine.Module(MODULE_BYTES) : null;
}

// ABSENT, ONCE or NOT_ONCE for this engine. Every operand goes through each lane, the
// results compared by Object.is (for these finite values the bits; it also tells -0 from 0).
export function relaxedMadd(engine = WebAssembly) {
  const module = relaxedMaddModule(engine);
  if (module === null) return ABSENT;
  const {madd} = new engine.Instance(module).exports;
  for (let first = 0; first < OPERANDS.length; ++first) {
    const p = OPERANDS[first];
    const q = OPERANDS[(first + 1) % OPERANDS.length];
    const [pResult, qResult] = madd(p.a, p.b, p.c, q.a, q.b, q.c);
    if (!Object.is(pResult, p.once) || !Object.is(qResult, q.once)) return NOT_ONCE;
  }
  return ONCE;
}
