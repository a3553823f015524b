// The web page's time for one whole run from a file, in headless chromium: by default n = 200,
// p = 10 (the input of bench/make_input.py), each run started by choosing the file, as a
// person would with "Apri file…", and its output written to the page's terminal.
//
//   node bench/web_page.mjs [WEB_DIR [N [P [RUNS]]]]     (default: build/web 200 10 3)
//   node bench/web_page.mjs --processors [WEB_DIR [N [P [RUNS]]]]
//
// MATPOW_BENCH_SHORT=1 makes the defaults 3 2 1, one short run (CI starts the script so, to
// show that it still runs; the figures then mean nothing).
// N may also be an input file (P is then not looked at), as bench/make_cycle_input.py makes.
//
// Prints first how soon the page is ready: from DOMContentLoaded to the first prompt (the
// program waiting for the dimension), on a first load and on a reload that finds the module
// in the browser's code cache, the module served as application/wasm. Then each run's time
// as the page measures it (from the worker's start to the exit status) and as seen from
// outside (from the file's choice to the status on the page), and the fastest.
//
// With --processors, for the same input in turn, RUNS times: the page on all processors, the
// page on one (the same page without its rows modules, matpow_rows.wasm and
// matpow_rows_relaxed.wasm, so that the run's one worker forms every product), and the Linux
// release build (MATPOW_LINUX_PROGRAM, default build/release/dialogue/matpow) on all
// processors and on one (taskset -c 0); each run's times, the medians, and their ratios taken
// run by run: the page against the Linux build on all, the page's speed-up on all over one
// against the processors. The page's saved output
// on all processors is compared with the Linux build's, byte for byte.
import {spawnSync} from 'node:child_process';
import {cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import process from 'node:process';
import {fileURLToPath} from 'node:url';

import {launchBrowser, openFile, startServer, waitForEnd} from '../web/tests/browser_support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const short = Boolean(process.env.MATPOW_BENCH_SHORT);
const processorsMode = process.argv[2] === '--processors';
const [webDir = join(here, '..', 'build', 'web'), n = short ? '3' : '200', p = short ? '2' : '10',
       runs = short ? '1' : '3'] = process.argv.slice(processorsMode ? 3 : 2);
const linuxProgram = process.env.MATPOW_LINUX_PROGRAM ?? join(here, '..', 'build', 'release', 'dialogue', 'matpow');

const folder = mkdtempSync(join(tmpdir(), 'matpow-web-bench-'));
// N may instead name an input file of its own (as the ones of bench/make_cycle_input.py).
const inputFile = Number.isInteger(Number(n)) ? join(folder, 'generated.txt') : resolve(n);
if (inputFile !== resolve(n)) {
  const made = spawnSync('python3', [join(here, 'make_input.py'), n, p, inputFile], {stdio: 'inherit'});
  if (made.status !== 0) process.exit(1);
}
const input = readFileSync(inputFile);

const context = await launchBrowser(folder);
if (context === null) {
  console.error('no chromium on PATH (Debian package chromium)');
  process.exit(1);
}
if (processorsMode) {
  try {
    await onAllAndOnOne();
  } finally {
    await context.close();
    rmSync(folder, {recursive: true, force: true});
  }
  process.exit(0);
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

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// One run of the Linux build on the input, its output into a file: the wall time in ms.
function linuxRun(onOne, outputFile) {
  const command = onOne ? ['taskset', '-c', '0', linuxProgram] : [linuxProgram];
  const started = performance.now();
  const result = spawnSync('/bin/sh', ['-c', 'in=$1 out=$2; shift 2; "$@" < "$in" > "$out"', 'sh', inputFile, outputFile,
                                          ...command]);
  const ms = performance.now() - started;
  if (result.status !== 0) throw new Error(`${command.join(' ')}: status ${result.status} ${result.stderr}`);
  return ms;
}

// One run in the page at `url`, from the file: the page's time in ms, and the saved output.
async function pageRun(page, url, save) {
  await page.goto(url);
  await page.waitForFunction(() => document.body?.dataset.state === 'reading', null, {timeout: 60000});
  await openFile(page, folder, input);
  const end = await waitForEnd(page, 3600000, 2);
  if (end.run.status !== 0) throw new Error(`the page's run ended with ${end.status}`);
  let saved = null;
  if (save) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    saved = readFileSync(await download.path());
  }
  return {ms: end.run.milliseconds, saved};
}

async function onAllAndOnOne() {
  const onOneDir = join(folder, 'page-on-one');
  cpSync(resolve(webDir), onOneDir, {recursive: true});
  for (const rows of ['matpow_rows.wasm', 'matpow_rows_relaxed.wasm']) rmSync(join(onOneDir, rows), {force: true});
  const servers = [await startServer(resolve(webDir), {asWasm: true}), await startServer(onOneDir, {asWasm: true})];
  const [allUrl, oneUrl] = servers.map((server) => `http://127.0.0.1:${server.address().port}/`);
  const page = context.pages()[0] ?? await context.newPage();
  const processors = await (async () => {
    await page.goto(allUrl);
    return page.evaluate(() => navigator.hardwareConcurrency);
  })();
  const linuxOutput = join(folder, 'linux-output.txt');
  const times = {pageAll: [], pageOne: [], linuxAll: [], linuxOne: []};
  const seconds = (ms) => (ms / 1000).toFixed(2);
  try {
    for (let run = 0; run < Number(runs); ++run) {
      const all = await pageRun(page, allUrl, run === 0);
      times.linuxAll.push(linuxRun(false, linuxOutput));
      if (all.saved !== null) {
        const same = Buffer.compare(all.saved, readFileSync(linuxOutput)) === 0;
        console.log(`the page's saved output ${same ? 'equals' : 'DIFFERS FROM'} the Linux build's (${all.saved.length} bytes)`);
        if (!same) writeFileSync(join(here, '..', 'build', 'web-page-output.txt'), all.saved);
      }
      times.pageAll.push(all.ms);
      times.pageOne.push((await pageRun(page, oneUrl, false)).ms);
      times.linuxOne.push(linuxRun(true, linuxOutput));
      console.log(`run ${run + 1}: page on all ${seconds(times.pageAll[run])} s, on one ${seconds(times.pageOne[run])} s; ` +
                  `Linux on all ${seconds(times.linuxAll[run])} s, on one ${seconds(times.linuxOne[run])} s`);
    }
  } finally {
    for (const server of servers) server.close();
  }
  const ratios = (a, b) => times[a].map((value, i) => value / times[b][i]);
  const pageOverLinux = median(ratios('pageAll', 'linuxAll'));
  const speedUp = median(ratios('pageOne', 'pageAll'));
  console.log(`n = ${n}, p = ${p}, ${processors} processors; medians: page on all ${seconds(median(times.pageAll))} s, ` +
              `on one ${seconds(median(times.pageOne))} s; Linux on all ${seconds(median(times.linuxAll))} s, ` +
              `on one ${seconds(median(times.linuxOne))} s`);
  console.log(`page on all / Linux on all: ${pageOverLinux.toFixed(2)}; page on one / Linux on one: ` +
              `${median(ratios('pageOne', 'linuxOne')).toFixed(2)}`);
  console.log(`page on one / page on all: ${speedUp.toFixed(2)} = ${(speedUp / processors).toFixed(2)} x the processors ` +
              `(Linux on one / on all: ${median(ratios('linuxOne', 'linuxAll')).toFixed(2)})`);
}
