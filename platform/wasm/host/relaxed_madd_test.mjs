// The detection of a relaxed_madd that rounds once: its operands against exact arithmetic and
// against every other rounding an engine might use, the detection over engines that round
// each way, and node's own engine with and without relaxed SIMD and a fused multiply-add.
// Run by node: exits 1 on a difference.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {fileURLToPath} from 'node:url';
import {ABSENT, NOT_ONCE, ONCE, OPERANDS, relaxedMadd, relaxedMaddModule} from './relaxed_madd.mjs';

// Exact values as integers in units of 2^-2148, below which no product of doubles has a bit.
const UNIT_EXPONENT = 2148;
const SMALLEST_DOUBLE_UNITS = 2n ** BigInt(UNIT_EXPONENT - 1074);

function exact(value) {
  const words = new BigUint64Array(new Float64Array([value]).buffer);
  const bits = words[0];
  const field = Number((bits >> 52n) & 0x7ffn);
  const fraction = bits & ((1n << 52n) - 1n);
  const significand = field === 0 ? fraction : fraction | (1n << 52n);
  const shift = BigInt(UNIT_EXPONENT - 1074 + Math.max(field, 1) - 1);
  const magnitude = significand << shift;
  return bits >> 63n ? -magnitude : magnitude;
}

// The double of that many units, which must be one.
function double(units) {
  const negative = units < 0n;
  const magnitude = negative ? -units : units;
  let bits = 0n;
  if (magnitude < SMALLEST_DOUBLE_UNITS << 52n) {
    assert.equal(magnitude % SMALLEST_DOUBLE_UNITS, 0n, `${units} units`);
    bits = magnitude / SMALLEST_DOUBLE_UNITS;
  } else {
    const shift = BigInt(magnitude.toString(2).length - 53);
    assert.equal(magnitude % (1n << shift), 0n, `${units} units`);
    const field = shift - BigInt(UNIT_EXPONENT - 1074) + 1n;
    bits = (field << 52n) | ((magnitude >> shift) - (1n << 52n));
  }
  if (negative) bits |= 1n << 63n;
  return new Float64Array(new BigUint64Array([bits]).buffer)[0];
}

// units rounded to nearest, ties to even, to `bits` significant bits and a multiple of
// `smallest`.
function rounded(units, bits, smallest = 1n) {
  const negative = units < 0n;
  const magnitude = negative ? -units : units;
  let quantum = magnitude === 0n ? 1n : 2n ** BigInt(Math.max(magnitude.toString(2).length - bits, 0));
  if (quantum < smallest) quantum = smallest;
  const low = magnitude / quantum;
  const rest = magnitude - low * quantum;
  const up = 2n * rest > quantum || (2n * rest === quantum && low % 2n === 1n);
  const result = (up ? low + 1n : low) * quantum;
  return negative ? -result : result;
}

const exactSum = ({a, b, c}) => exact(a) * exact(b) / 2n ** BigInt(UNIT_EXPONENT) + exact(c);
// The engines' possible roundings of a·b + c.
const MODELS = {
  once: (p) => double(rounded(exactSum(p), 53, SMALLEST_DOUBLE_UNITS)),
  twice: ({a, b, c}) => a * b + c,
  through64Bits: (p) => double(rounded(rounded(exactSum(p), 64), 53, SMALLEST_DOUBLE_UNITS)),
  flushingSubnormals: (p) => {
    const value = MODELS.once(p);
    return Math.abs(value) < 2 ** -1022 ? (value < 0 ? -0 : 0) : value;
  },
};

// The products are exact in the units: every operand's product has no bit below 2^-2148.
for (const p of OPERANDS) {
  assert.equal(exact(p.a) * exact(p.b) % 2n ** BigInt(UNIT_EXPONENT), 0n, `${p.a} * ${p.b}`);
  assert.ok(Object.is(double(exact(p.once)), p.once), `${p.once} back from its units`);
}

// Each operand's value is a·b + c rounded once, and every other rounding gives another value
// for at least one operand.
for (const p of OPERANDS) {
  assert.ok(Object.is(MODELS.once(p), p.once), `${p.a} * ${p.b} + ${p.c}: ${MODELS.once(p)}`);
}
for (const [name, model] of Object.entries(MODELS)) {
  if (name === 'once') continue;
  assert.ok(OPERANDS.some((p) => !Object.is(model(p), p.once)), `${name} is not told apart`);
}

// The detection over engines that round by each model, in each lane, or lack relaxed SIMD.
function fakeEngine(model, {swapped = false, refused = false} = {}) {
  return {
    validate: () => !refused,
    Module: class {},
    Instance: class {
      constructor() {
        this.exports = {
          madd: (a0, b0, c0, a1, b1, c1) => {
            const lanes = [model({a: a0, b: b0, c: c0}), model({a: a1, b: b1, c: c1})];
            return swapped ? lanes.reverse() : lanes;
          },
        };
      }
    },
  };
}
assert.equal(relaxedMadd(fakeEngine(MODELS.once)), ONCE);
for (const name of ['twice', 'through64Bits', 'flushingSubnormals']) {
  assert.equal(relaxedMadd(fakeEngine(MODELS[name])), NOT_ONCE, name);
}
assert.equal(relaxedMadd(fakeEngine(MODELS.once, {swapped: true})), NOT_ONCE, 'lanes swapped');
// The second lane alone rounding twice.
const secondLaneTwice = {
  ...fakeEngine(MODELS.once),
  Instance: class {
    constructor() {
      this.exports = {
        madd: (a0, b0, c0, a1, b1, c1) => [MODELS.once({a: a0, b: b0, c: c0}), a1 * b1 + c1],
      };
    }
  },
};
assert.equal(relaxedMadd(secondLaneTwice), NOT_ONCE, 'second lane rounding twice');
assert.equal(relaxedMadd(fakeEngine(MODELS.once, {refused: true})), ABSENT);

// Node's engine: without the flag it has no relaxed SIMD; with it, relaxed_madd is the
// processor's fused multiply-add where V8 uses one (FMA3 on x86-64; always on ARM64), and
// two roundings where V8 is told not to use it.
const detector = fileURLToPath(new URL('./relaxed_madd.mjs', import.meta.url));
function detectedBy(flags) {
  return execFileSync(process.execPath, [...flags, '--input-type=module', '-e',
    `import {relaxedMadd} from ${JSON.stringify(detector)}; process.stdout.write(relaxedMadd());`],
  {encoding: 'utf8'});
}
const v8Options = execFileSync(process.execPath, ['--v8-options'], {encoding: 'utf8'});
const fusedInV8 = process.arch === 'arm64' || /\bFMA3=1\b/.test(v8Options);
// Node 20 has relaxed SIMD behind its flag; this test runs without it.
if (Number(process.versions.node.split('.')[0]) <= 20) {
  assert.equal(detectedBy([]), ABSENT, 'node without relaxed SIMD');
  assert.equal(relaxedMaddModule(), null, 'the module refused by this node');
}
assert.equal(detectedBy(['--experimental-wasm-relaxed-simd']), fusedInV8 ? ONCE : NOT_ONCE,
             'node with relaxed SIMD');
if (process.arch === 'x64') {
  assert.equal(detectedBy(['--experimental-wasm-relaxed-simd', '--no-enable-fma3']), NOT_ONCE,
               'node with relaxed SIMD and no FMA3');
}
console.log(`relaxed_madd: node ${process.version} with relaxed SIMD: ` +
            `${detectedBy(['--experimental-wasm-relaxed-simd'])}`);
