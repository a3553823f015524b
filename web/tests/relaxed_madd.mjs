// The page's finding whether relaxed_madd rounds once (relaxed_madd.js, from
// platform/wasm/host/relaxed_madd.mjs), in headless chromium on the page's thread and in a
// worker, as the page's workers run it: once where V8 uses the processor's fused
// multiply-add, not once where it is told not to. (Chromium has relaxed SIMD whatever its
// flags; an engine without it is node without its flag, platform/wasm/host/relaxed_madd_test.mjs.)
// Skipped (status 77), saying why, where there is no chromium.
//
// usage: node relaxed_madd.mjs WEB_DIR
import assert from 'node:assert/strict';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, normalize} from 'node:path';
import process from 'node:process';
import {launchBrowser, SKIP, startServer, v8HasFusedMultiplyAdd} from './browser_support.mjs';

const [webDir] = process.argv.slice(2);
const fusedInV8 = v8HasFusedMultiplyAdd();

const cases = [
  {flags: [], expected: fusedInV8 ? 'once' : 'not once'},
  ...(process.arch === 'x64'
    ? [{flags: ['--js-flags=--no-enable-fma3'], expected: 'not once'}]
    : []),
];

async function detected(page) {
  return page.evaluate(async () => {
    const url = new URL('relaxed_madd.js', location.href).href;
    const {relaxedMadd} = await import(url);
    const source = `import {relaxedMadd} from ${JSON.stringify(url)}; postMessage(relaxedMadd());`;
    const worker = new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})), {
      type: 'module',
    });
    const inWorker = await new Promise((resolve, reject) => {
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => reject(new Error(event.message ?? 'the worker failed'));
    });
    worker.terminate();
    return {page: relaxedMadd(), worker: inWorker};
  });
}

async function main() {
  const server = await startServer(normalize(webDir));
  try {
    for (const {flags, expected} of cases) {
      const folder = mkdtempSync(join(tmpdir(), 'matpow-relaxed-'));
      const context = await launchBrowser(folder, flags);
      if (context === null) {
        console.log('skipped: no chromium on PATH (Debian package chromium)');
        rmSync(folder, {recursive: true, force: true});
        process.exit(SKIP);
      }
      try {
        const page = context.pages()[0] ?? (await context.newPage());
        await page.goto(`http://127.0.0.1:${server.address().port}/`);
        const found = await detected(page);
        console.log(
          `chromium ${flags.join(' ') || '(no flags)'}: page ${found.page}, worker ${found.worker}`,
        );
        assert.deepEqual(found, {page: expected, worker: expected}, flags.join(' '));
      } finally {
        await context.close();
        rmSync(folder, {recursive: true, force: true});
      }
    }
  } finally {
    server.close();
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error.stack || String(error));
    process.exit(1);
  },
);
