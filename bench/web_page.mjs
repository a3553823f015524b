// The web page's time for one whole run from a file, in headless chromium: by default n = 200,
// p = 10 (the input of bench/make_input.py), each run started by choosing the file, as a
// person would with "Apri file…", and its output written to the page's terminal.
//
//   node bench/web_page.mjs [WEB_DIR [N [P [RUNS]]]]     (default: build/web 200 10 3)
//
// MATPOW_BENCH_SHORT=1 makes the defaults 3 2 1, one short run (CI starts the script so, to
// show that it still runs; the figures then mean nothing).
//
// Prints first how soon the page is ready: from DOMContentLoaded to the first prompt (the
// program waiting for the dimension), on a first load and on a reload that finds the module
// in the browser's code cache, the module served as application/wasm. Then each run's time
// as the page measures it (from the worker's start to the exit status) and as seen from
// outside (from the file's choice to the status on the page), and the fastest.
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import process from 'node:process';
import {fileURLToPath} from 'node:url';

import {launchBrowser, openFile, startServer, waitForEnd} from '../web/tests/browser_support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const short = Boolean(process.env.MATPOW_BENCH_SHORT);
const [webDir = join(here, '..', 'build', 'web'), n = short ? '3' : '200', p = short ? '2' : '10',
       runs = short ? '1' : '3'] = process.argv.slice(2);

const folder = mkdtempSync(join(tmpdir(), 'matpow-web-bench-'));
const inputFile = join(folder, 'generated.txt');
const made = spawnSync('python3', [join(here, 'make_input.py'), n, p, inputFile], {stdio: 'inherit'});
if (made.status !== 0) process.exit(1);
const input = readFileSync(inputFile);

const context = await launchBrowser(folder);
if (context === null) {
  console.error('no chromium on PATH (Debian package chromium)');
  process.exit(1);
}
const server = await startServer(resolve(webDir), {asWasm: true});
try {
  const page = context.pages()[0] ?? await context.newPage();
  // The moment the page first says the program reads, taken in the page itself.
  await page.addInitScript(() => {
    new MutationObserver(() => {
      if (window.firstPromptAt === undefined && document.body?.dataset.state === 'reading') {
        window.firstPromptAt = performance.now();
      }
    }).observe(document, {attributes: true, subtree: true, attributeFilter: ['data-state']});
  });
  const url = `http://127.0.0.1:${server.address().port}/`;
  for (const load of ['first load', 'reload']) {
    await (load === 'reload' ? page.reload() : page.goto(url));
    await page.waitForFunction(() => window.firstPromptAt !== undefined, null, {timeout: 60000});
    const ms = await page.evaluate(() =>
        window.firstPromptAt - performance.getEntriesByType('navigation')[0].domContentLoadedEventStart);
    console.log(`${load}: first prompt ${(ms / 1000).toFixed(3)} s after DOMContentLoaded`);
    // Time for the browser to finish compiling and to write its code cache.
    if (load === 'first load') await new Promise((done) => setTimeout(done, 3000));
  }
  const page_ms = [];
  const outside_ms = [];
  for (let run = 0; run < Number(runs); ++run) {
    const number = await page.evaluate(() => window.matpowPage.lastRun().number) + 1;
    const started = performance.now();
    await openFile(page, folder, input);
    const end = await waitForEnd(page, 600000, number);
    outside_ms.push(performance.now() - started);
    if (end.run.status !== 0) throw new Error(`run ${run + 1} ended with ${end.status}`);
    page_ms.push(end.run.milliseconds);
    console.log(`run ${run + 1}: ${(end.run.milliseconds / 1000).toFixed(2)} s in the page, ` +
                `${(outside_ms[run] / 1000).toFixed(2)} s from the file's choice to the status`);
  }
  console.log(`n = ${n}, p = ${p}: fastest ${(Math.min(...page_ms) / 1000).toFixed(2)} s in the page, ` +
              `${(Math.min(...outside_ms) / 1000).toFixed(2)} s from outside`);
} finally {
  await context.close();
  server.close();
  rmSync(folder, {recursive: true, force: true});
}
