// The web page's time for a pasted input, in headless chromium: by default the 200 × 200
// input of bench/make_input.py (p = 2), pasted at the first prompt as a browser pastes it,
// then read line by line at the program's prompts.
//
//   node bench/web_paste.mjs [WEB_DIR [N [P [LIMIT_S]]]]     (default: build/web 200 2 600)
//
// MATPOW_BENCH_SHORT=1 makes the defaults 3 2 60, one short paste (CI starts the script so, to
// show that it still runs; the figures then mean nothing), and a paste that has not ended by
// then a failure.
//
// Prints, every 5 s and at the end, how many of the pasted lines the page has handed to the
// program and the rate; a paste whose run has not ended after LIMIT_S seconds is stopped
// there and its rate reported.
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import process from 'node:process';
import {fileURLToPath} from 'node:url';

import {dispatchPaste, launchBrowser, startServer} from '../web/tests/browser_support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const short = Boolean(process.env.MATPOW_BENCH_SHORT);
const [webDir = join(here, '..', 'build', 'web'), n = short ? '3' : '200', p = '2',
       limit = short ? '60' : '600'] = process.argv.slice(2);

const folder = mkdtempSync(join(tmpdir(), 'matpow-web-paste-'));
const inputFile = join(folder, 'generated.txt');
const made = spawnSync('python3', [join(here, 'make_input.py'), n, p, inputFile], {stdio: 'inherit'});
if (made.status !== 0) process.exit(1);
const input = readFileSync(inputFile, 'latin1');
const lineCount = input.split('\n').length - 1;

const context = await launchBrowser(folder);
if (context === null) {
  console.error('no chromium on PATH (Debian package chromium)');
  process.exit(1);
}
const server = await startServer(resolve(webDir));
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.body.dataset.state === 'reading', null, {timeout: 60000});
  // The lines handed to the program so far, one at a time or with the lines typed ahead.
  await page.evaluate(() => {
    window.benchLines = 0;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function(message, ...rest) {
      if (message?.type === 'line') window.benchLines += 1 + (message.ahead?.length ?? 0);
      return post.call(this, message, ...rest);
    };
  });
  const started = performance.now();
  await dispatchPaste(page, input);
  const seconds = () => (performance.now() - started) / 1000;
  let read = 0;
  let ended = false;
  let lastReport = 0;
  while (seconds() < Number(limit)) {
    await new Promise((done) => setTimeout(done, 200));
    ({read, ended} = await page.evaluate(() => ({
      read: window.benchLines, ended: document.body.dataset.state === 'ended'})));
    if (ended) break;
    if (seconds() - lastReport >= 5) {
      lastReport = seconds();
      console.log(`${seconds().toFixed(1)} s: ${read} of ${lineCount} lines handed over, ${(read / seconds()).toFixed(1)} lines/s`);
    }
  }
  console.log(`n = ${n}: ${ended ? 'ended' : 'stopped'} after ${seconds().toFixed(2)} s, ${read} of ` +
              `${lineCount} lines handed over, ${(read / seconds()).toFixed(1)} lines/s`);
  if (short && !ended) process.exitCode = 1;
} finally {
  await context.close();
  server.close();
  rmSync(folder, {recursive: true, force: true});
}
