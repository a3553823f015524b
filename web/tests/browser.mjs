// The page in a real browser: Debian's chromium, headless, driven by playwright-core, on a
// static server of this script's own on 127.0.0.1.
//
//   node browser.mjs CASE WEB_DIR LINUX_PROGRAM [WASM_RUN]
//
// WEB_DIR is the built page (make web), LINUX_PROGRAM the Linux build's matpow, whose output
// for the same input the saved output must equal byte for byte. The case of the fault probe
// gets the page made with the probe's module, and the node runner to compare it with. Exits 77 (skipped) with the
// reason when there is no chromium on PATH.
import {spawnSync} from 'node:child_process';
import {accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, normalize} from 'node:path';
import process from 'node:process';

import {launchBrowser, openFile, SKIP, startServer, waitForEnd} from './browser_support.mjs';
const [caseName, webDir, linuxProgram, wasmRun] = process.argv.slice(2);

function fail(message) {
  throw new Error(message);
}

function check(condition, message) {
  if (!condition) fail(message);
}

function sameBytes(actual, expected, what) {
  const a = Buffer.from(actual);
  const b = Buffer.from(expected);
  if (a.equals(b)) return;
  let at = 0;
  while (at < a.length && at < b.length && a[at] === b[at]) ++at;
  fail(`${what}: ${a.length} bytes, expected ${b.length}; first difference at byte ${at}:\n` +
       `  got      ${JSON.stringify(a.subarray(at, at + 60).toString('latin1'))}\n` +
       `  expected ${JSON.stringify(b.subarray(at, at + 60).toString('latin1'))}`);
}

function sameLines(actual, expected, what) {
  const a = JSON.stringify(actual, null, 1);
  const b = JSON.stringify(expected, null, 1);
  if (a !== b) fail(`${what}:\n got      ${a}\n expected ${b}`);
}

// The Linux build on the same standard input, as a file: its stdout bytes and status.
function linuxRun(input, folder) {
  const inputFile = join(folder, 'linux-input');
  writeFileSync(inputFile, input);
  const result = spawnSync('/bin/sh', ['-c', '"$0" < "$1"', linuxProgram, inputFile],
                           {maxBuffer: 1 << 28, env: {...process.env, LC_ALL: 'C'}});
  check(result.error === undefined, `${linuxProgram}: ${result.error}`);
  return {stdout: result.stdout, stderr: result.stderr, status: result.status};
}

// --- Waiting on the page -------------------------------------------------------------------

function screen(page) {
  return page.evaluate(() => window.matpowPage.screen());
}

// Until the console's last line ends with the text (a prompt, trailing blanks aside) and the
// program waits for input: the prompt was on the screen before the read.
async function waitForPrompt(page, text) {
  const wanted = text.trimEnd();
  await page.waitForFunction((wanted) => {
    const lines = window.matpowPage.screen();
    return document.body.dataset.state === 'reading' && lines.length > 0 &&
        lines[lines.length - 1].endsWith(wanted);
  }, wanted, {timeout: 20000}).catch(async () => {
    fail(`no prompt "${wanted}" while reading; the screen ends with ` +
         JSON.stringify((await screen(page)).slice(-5)) + ` in state ` +
         await page.evaluate(() => document.body.dataset.state));
  });
}

async function savedOutput(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  check(download.suggestedFilename() === 'matpow-output.txt', `saved as ${download.suggestedFilename()}`);
  return readFileSync(await download.path());
}

async function typeLine(page, prompt, text) {
  await waitForPrompt(page, prompt);
  await page.keyboard.type(text, {delay: 5});
  await page.keyboard.press('Enter');
}

// --- What the runs show --------------------------------------------------------------------

const WORKED_INPUT = ['2', '2', '1', '2', '3', '4'];

// The lines of the Linux build's output for a run, CR LF taken as the line end.
function outputLines(bytes) {
  return Buffer.from(bytes).toString('latin1').split('\r\n');
}

// The screen of the worked example once the results are written and the program waits for
// Enter: the Linux build's banner, then each prompt followed by the echo of what was typed.
function workedExampleScreen(linuxOutput) {
  const banner = outputLines(linuxOutput).slice(0, 8);
  return [
    ...banner, '', '',
    'dimensione  : 2', 'elevato a   : 2', '',
    'Elemento [1,1] : 1', 'Elemento [1,2] : 2', '',
    'Elemento [2,1] : 3', 'Elemento [2,2] : 4', '',
    '', 'la matrice elevata a 2 risulta :', '',
    'Elemento [1,1] :    7.00', 'Elemento [1,2] :   10.00', '',
    'Elemento [2,1] :   15.00', 'Elemento [2,2] :   22.00',
  ];
}

const WORKED_PROMPTS = ['dimensione  : ', 'elevato a   : ', 'Elemento [1,1] : ',
                        'Elemento [1,2] : ', 'Elemento [2,1] : ', 'Elemento [2,2] : '];

function crlf(lines) {
  return Buffer.from(lines.map((line) => `${line}\r\n`).join(''), 'latin1');
}

async function finishWorkedExample(page, folder) {
  const linux = linuxRun(crlf([...WORKED_INPUT, '']), folder);
  await page.waitForFunction(() => document.body.dataset.state === 'reading');
  sameLines(await screen(page), workedExampleScreen(linux.stdout), 'the screen before the wait');
  await page.keyboard.press('Enter');
  const end = await waitForEnd(page);
  check(end.run.status === 0 && end.status === 'Fine: stato di uscita 0', `ended with ${end.status}`);
  sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
}

// A 40 × 40 matrix with negative, fractional and integer elements, to the power 3.
function fortyByForty() {
  const lines = ['40', '3'];
  for (let i = 0; i < 40; ++i) {
    for (let j = 0; j < 40; ++j) lines.push(String(((i * 7 + j * 13) % 23 - 11) / 8));
  }
  return crlf([...lines, '']);
}

const cases = {
  async worked_example(page, folder) {
    for (let i = 0; i < WORKED_INPUT.length; ++i) await typeLine(page, WORKED_PROMPTS[i], WORKED_INPUT[i]);
    await finishWorkedExample(page, folder);
  },

  async backspace(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await page.keyboard.type('37');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('x2');
    await page.keyboard.press('ArrowLeft');  // no cursor movement on the line: ignored
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');  // past the start of the line: nothing to erase
    await page.keyboard.type('2');
    await page.keyboard.press('Enter');
    for (let i = 1; i < WORKED_INPUT.length; ++i) {
      await waitForPrompt(page, WORKED_PROMPTS[i]);
      await page.keyboard.type(`9${WORKED_INPUT[i]}`);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Backspace');
      await page.keyboard.type(WORKED_INPUT[i]);
      await page.keyboard.press('Enter');
    }
    await finishWorkedExample(page, folder);
  },

  async forty_by_forty_from_a_file(page, folder) {
    const input = fortyByForty();
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await openFile(page, folder, input);
    const end = await waitForEnd(page);
    const linux = linuxRun(input, folder);
    check(end.run.status === linux.status, `status ${end.run.status}, the Linux build's ${linux.status}`);
    const saved = await savedOutput(page);
    sameBytes(saved, linux.stdout, 'the saved output');
    // The output stays on the console, and a file's content is not echoed.
    const shown = outputLines(linux.stdout).map((line) => line.trimEnd());
    while (shown[shown.length - 1] === '') shown.pop();
    sameLines(await screen(page), shown, 'the screen');
  },

  async letters_for_the_dimension(page, folder) {
    await typeLine(page, WORKED_PROMPTS[0], 'abc');
    const end = await waitForEnd(page);
    check(end.run.status === 1 && end.status === 'Fine: stato di uscita 1', `ended with ${end.status}`);
    const red = await page.evaluate(() => window.matpowPage.redText());
    const lines = await screen(page);
    const report = lines.slice(lines.indexOf('dimensione  : abc') + 1);
    check(report.length > 0, 'no report on the screen');
    sameLines(red, report, 'the red lines (the report) against the lines after the last answer');
    // The Linux build's report, but for the module's name and the failure point's offset.
    const linux = linuxRun(crlf(['abc']), folder);
    check(linux.status === 1, `the Linux build ended with ${linux.status}`);
    const masked = (line) => line.replace(/ in module \S+ at [0-9A-F]{8}\./, ' in module M at X.');
    check(/ in module matpow\.wasm at [0-9A-F]{8}\./.test(red[0]), `the report: ${red[0]}`);
    sameLines(red.map(masked), outputLines(linux.stderr).filter((line) => line !== '').map(masked),
              'the report against the Linux build\'s');
    sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
  },

  // The end of input holds for the rest of the run: the element is then read as 0 without
  // a wait, and so is the final wait for Enter.
  async ctrl_z_ends_the_input(page, folder) {
    await typeLine(page, WORKED_PROMPTS[0], '1');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    await page.keyboard.type('3');
    await page.keyboard.press('Control+z');
    await page.keyboard.type('7');  // after the end of input: never read
    await page.keyboard.press('Enter');
    const end = await waitForEnd(page);
    check(end.run.status === 0, `ended with ${end.status}`);
    const lines = await screen(page);
    const at = lines.indexOf('elevato a   : 3^Z7');
    sameLines(lines.slice(at), ['elevato a   : 3^Z7', '', 'Elemento [1,1] :', '',
                                'la matrice elevata a 3 risulta :', '', 'Elemento [1,1] :    0.00'],
              'the screen from the exponent on');
    const linux = linuxRun(Buffer.from('1\r\n3\x1a7\r\n', 'latin1'), folder);
    sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
  },

  async pasted_session(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    // Pasted as a browser pastes: a paste event on the terminal's input, lines ended by LF.
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      document.querySelector('#terminal textarea').dispatchEvent(
          new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
    }, WORKED_INPUT.join('\n') + '\n');
    await finishWorkedExample(page, folder);
  },

  // A rotation's powers neither repeat nor overflow, so this power takes hours: the page
  // says it computes, stays responsive, and Ctrl+C ends the computation.
  async long_power_keeps_the_page_responsive(page) {
    for (const [prompt, text] of [[WORKED_PROMPTS[0], '2'], [WORKED_PROMPTS[1], '2147483647'],
                                  [WORKED_PROMPTS[2], '0.6'], [WORKED_PROMPTS[3], '-0.8'],
                                  [WORKED_PROMPTS[4], '0.8'], [WORKED_PROMPTS[5], '0.6']])
      await typeLine(page, prompt, text);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Calcolo in corso…');
    // The page's thread answers while the worker computes.
    check(await page.evaluate(() => document.body.dataset.state) === 'computing', 'not computing');
    const lines = await screen(page);
    check(!lines.some((line) => line.includes('Calcolo')), 'the computing notice in the output');
    await page.keyboard.press('Control+c');
    const end = await waitForEnd(page);
    check(end.run.status === 0xC000013A, `status ${end.run.status}`);
  },

  // On the page of the fault probe (tests/fault_probe.cpp), each of its faults, as the page's
  // address asks: its output and its report, in red, are the node runner's for the same
  // module file, offsets included, and so is the status.
  async fault_probe_reports(page) {
    const origin = new URL(page.url()).origin;
    for (const fault of ['read', 'write', 'divide', 'stack', 'native_stack', 'illegal',
                         'overflow', 'raise']) {
      await page.goto(`${origin}/?arg=${fault}`);
      const end = await waitForEnd(page);
      const node = spawnSync(wasmRun, [join(webDir, 'matpow.wasm'), fault], {input: ''});
      check(end.run.status === node.status, `${fault}: status ${end.run.status}, under node ${node.status}`);
      sameBytes(await savedOutput(page), node.stdout, `${fault}: the output`);
      const red = await page.evaluate(() => window.matpowPage.redText());
      sameLines(red, outputLines(node.stderr).filter((line) => line !== ''), `${fault}: the report`);
    }
  },

  async ctrl_c_interrupts(page) {
    await typeLine(page, WORKED_PROMPTS[0], '2');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    await page.keyboard.type('5');
    await page.keyboard.press('Control+c');
    const end = await waitForEnd(page);
    check(end.run.status === 0xC000013A, `status ${end.run.status}`);
    check(end.status === 'Interrotto (Ctrl+C): stato di uscita 0xC000013A', end.status);
    const lines = await screen(page);
    check(lines[lines.length - 1] === 'elevato a   : 5^C', `the last line: ${lines[lines.length - 1]}`);
    check((await page.evaluate(() => window.matpowPage.redText())).length === 0, 'a report after Ctrl+C');
    // "Di nuovo" starts afresh.
    await page.click('#again');
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    check((await screen(page)).length === 11, 'the new run\'s screen holds more than its banner');
  },
};

async function main() {
  const run = cases[caseName];
  check(run !== undefined, `no case ${caseName}; the cases: ${Object.keys(cases).join(' ')}`);
  try {
    accessSync(linuxProgram, constants.X_OK);
  } catch {
    console.log(`skipped: no Linux build at ${linuxProgram} to compare with (make test builds it)`);
    process.exit(SKIP);
  }
  const folder = mkdtempSync(join(tmpdir(), 'matpow-web-'));
  const context = await launchBrowser(folder);
  if (context === null) {
    console.log('skipped: no chromium on PATH (Debian package chromium)');
    rmSync(folder, {recursive: true, force: true});
    process.exit(SKIP);
  }
  const server = await startServer(normalize(webDir));
  try {
    const page = context.pages()[0] ?? await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.click('#terminal');
    await run(page, folder);
    check(problems.length === 0, `errors on the page: ${problems.join('; ')}`);
    // The README's picture of a finished run: MATPOW_WEB_SCREENSHOT=web/screenshot.png.
    if (process.env.MATPOW_WEB_SCREENSHOT) {
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.activeElement.blur());
      await page.locator('main').screenshot({path: process.env.MATPOW_WEB_SCREENSHOT});
    }
  } finally {
    await context.close();
    server.close();
    rmSync(folder, {recursive: true, force: true});
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
