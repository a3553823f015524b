// The kernels' lane tests in headless chromium, in a worker as the page computes: the term
// without a fused multiply-add (matrix_test.wasm) and, where chromium's relaxed_madd rounds
// once, the fused term of relaxed SIMD (matrix_relaxed_test.wasm), each lane held to the
// software term bit for bit on many operands. The test modules are WASI programs; the worker
// gives them the few calls they make. Skipped (status 77), saying why, where there is no
// chromium.
//
// usage: node lanes.mjs MATRIX_TEST.wasm [MATRIX_RELAXED_TEST.wasm]
import assert from 'node:assert/strict';
import {copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import process from 'node:process';
import {fileURLToPath} from 'node:url';
import {launchBrowser, SKIP, startServer} from './browser_support.mjs';

const [errorFree, relaxed] = process.argv.slice(2);
// One lane set of each module's vectors over the operand kinds, and the single cases.
const FILTER = '--gtest_filter=Fused/LaneTest.*/Portable:Fused/SingleLane.*';

// The worker: runs the module named by the message with the arguments, answers with its exit
// status and what it wrote.
const WORKER = `
const ERRNO_BADF = 8, ERRNO_NOSYS = 52, ERRNO_SPIPE = 70;
class Exit { constructor(status) { this.status = status; } }
onmessage = async ({data: {url, args}}) => {
  const module = await WebAssembly.compileStreaming(fetch(url));
  let memory = null;
  let output = '';
  const text = new TextDecoder();
  const view = () => new DataView(memory.buffer);
  const argv = ['test.wasm', ...args].map((a) => new TextEncoder().encode(a + '\\0'));
  const wasi = {
    args_sizes_get: (count, size) => {
      view().setUint32(count, argv.length, true);
      view().setUint32(size, argv.reduce((s, a) => s + a.length, 0), true);
      return 0;
    },
    args_get: (pointers, buffer) => {
      for (const [i, a] of argv.entries()) {
        view().setUint32(pointers + 4 * i, buffer, true);
        new Uint8Array(memory.buffer, buffer, a.length).set(a);
        buffer += a.length;
      }
      return 0;
    },
    environ_sizes_get: (count, size) => {
      view().setUint32(count, 0, true);
      view().setUint32(size, 0, true);
      return 0;
    },
    environ_get: () => 0,
    clock_time_get: (id, precision, at) => {
      view().setBigUint64(at, BigInt(Math.round(performance.now() * 1e6)), true);
      return 0;
    },
    fd_write: (fd, iovs, count, written) => {
      if (fd !== 1 && fd !== 2) return ERRNO_BADF;
      let total = 0;
      for (let i = 0; i < count; ++i) {
        const base = view().getUint32(iovs + 8 * i, true);
        const length = view().getUint32(iovs + 8 * i + 4, true);
        output += text.decode(new Uint8Array(memory.buffer, base, length));
        total += length;
      }
      view().setUint32(written, total, true);
      return 0;
    },
    fd_fdstat_get: (fd, at) => {
      if (fd > 2) return ERRNO_BADF;
      for (let i = 0; i < 24; ++i) view().setUint8(at + i, 0);
      view().setUint8(at, 2);  // a character device
      return 0;
    },
    fd_seek: () => ERRNO_SPIPE,
    fd_prestat_get: () => ERRNO_BADF,
    proc_exit: (status) => { throw new Exit(status); },
  };
  const imports = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    imports[entry.module] ??= {};
    imports[entry.module][entry.name] =
        (entry.module === 'wasi_snapshot_preview1' && wasi[entry.name]) || (() => ERRNO_NOSYS);
  }
  const instance = await WebAssembly.instantiate(module, imports);
  memory = instance.exports.memory;
  let status = 0;
  try {
    instance.exports._start();
  } catch (error) {
    if (!(error instanceof Exit)) throw error;
    status = error.status;
  }
  postMessage({status, output});
};
`;

async function runModule(page, url, args) {
  return page.evaluate(
    async ({source, url, args}) => {
      const worker = new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
      const result = new Promise((resolve, reject) => {
        worker.onmessage = (event) => resolve(event.data);
        worker.onerror = (event) => reject(new Error(event.message ?? 'the worker failed'));
      });
      worker.postMessage({url: new URL(url, location.href).href, args});
      const answer = await result;
      worker.terminate();
      return answer;
    },
    {source: WORKER, url, args},
  );
}

async function main() {
  const folder = mkdtempSync(join(tmpdir(), 'matpow-lanes-'));
  const served = join(folder, 'served');
  const context = await launchBrowser(folder);
  if (context === null) {
    console.log('skipped: no chromium on PATH (Debian package chromium)');
    rmSync(folder, {recursive: true, force: true});
    process.exit(SKIP);
  }
  mkdirSync(served);
  writeFileSync(join(served, 'index.html'), '<!doctype html><title>lanes</title>');
  copyFileSync(
    fileURLToPath(new URL('../../platform/wasm/host/relaxed_madd.mjs', import.meta.url)),
    join(served, 'relaxed_madd.js'),
  );
  copyFileSync(errorFree, join(served, 'error_free.wasm'));
  if (relaxed) copyFileSync(relaxed, join(served, 'relaxed.wasm'));
  const server = await startServer(served, {asWasm: true});
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const rounding = await page.evaluate(async () =>
      (await import('./relaxed_madd.js')).relaxedMadd(),
    );
    const modules = [['the term without a fused multiply-add', 'error_free.wasm']];
    if (relaxed && rounding === 'once')
      modules.push(['the fused term of relaxed SIMD', 'relaxed.wasm']);
    else
      console.log(
        `the fused term not run: relaxed_madd here ${rounding}, module ${relaxed ?? 'none'}`,
      );
    for (const [what, url] of modules) {
      const {status, output} = await runModule(page, url, [FILTER]);
      process.stdout.write(
        output
          .split('\n')
          .filter((line) => / terms, |PASSED|FAILED/.test(line))
          .join('\n') + '\n',
      );
      assert.equal(status, 0, `${what} in chromium:\n${output}`);
      assert.match(output, /\[ {2}PASSED {2}\] [1-9][0-9]+ tests/, what);
      console.log(`chromium: ${what}: passed`);
    }
  } finally {
    await context.close();
    server.close();
    rmSync(folder, {recursive: true, force: true});
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error.stack || String(error));
    process.exit(1);
  },
);
