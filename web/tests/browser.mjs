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
import {pathToFileURL} from 'node:url';

import * as texts from '../texts.js';
import {
  dispatchPaste,
  launchBrowser,
  openFile,
  SKIP,
  startServer,
  v8HasFusedMultiplyAdd,
  waitForEnd,
} from './browser_support.mjs';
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
  fail(
    `${what}: ${a.length} bytes, expected ${b.length}; first difference at byte ${at}:\n` +
      `  got      ${JSON.stringify(a.subarray(at, at + 60).toString('latin1'))}\n` +
      `  expected ${JSON.stringify(b.subarray(at, at + 60).toString('latin1'))}`,
  );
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
  const result = spawnSync('/bin/sh', ['-c', '"$0" < "$1"', linuxProgram, inputFile], {
    maxBuffer: 1 << 28,
    env: {...process.env, LC_ALL: 'C'},
  });
  check(result.error === undefined, `${linuxProgram}: ${result.error}`);
  return {stdout: result.stdout, stderr: result.stderr, status: result.status};
}

// --- Waiting on the page -------------------------------------------------------------------

// How long a wait may take before the test fails: long enough for a machine whose processors
// are all busy with other work; a wait ends as soon as what it waits for is there.
const PATIENCE_MS = 120000;

function screen(page) {
  return page.evaluate(() => window.matpowPage.screen());
}

// Until the screen's last line is the given one, and the screen then. The terminal draws what
// the page gives it later, in pieces: a run has ended, and its output is all saved, before
// the last of that output is on the screen. What comes before the last line is drawn first.
async function screenEndingWith(page, last) {
  await page
    .waitForFunction((last) => window.matpowPage.screen().at(-1) === last, last, {
      timeout: PATIENCE_MS,
      polling: 100,
    })
    .catch(async () => {
      fail(
        `the screen never ended with ${JSON.stringify(last)}; it ends with ` +
          JSON.stringify((await screen(page)).slice(-5)),
      );
    });
  return screen(page);
}

// Until the page's own timers due within the time have fired: a timer of ours set after
// theirs, for as long or longer, fires after them, however slowly the page runs.
function pageTimersDue(page, milliseconds) {
  return page.evaluate(
    (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds)),
    milliseconds,
  );
}

// Until the last line drawn in red is the given one, and the red lines then.
async function redTextEndingWith(page, last) {
  await page
    .waitForFunction((last) => window.matpowPage.redText().at(-1) === last, last, {
      timeout: PATIENCE_MS,
      polling: 100,
    })
    .catch(async () => {
      fail(
        `the red text never ended with ${JSON.stringify(last)}; it ends with ` +
          JSON.stringify((await page.evaluate(() => window.matpowPage.redText())).slice(-5)),
      );
    });
  return page.evaluate(() => window.matpowPage.redText());
}

// The lines of a report on the standard error, as the page draws them.
function reportLines(stderr) {
  return outputLines(stderr).filter((line) => line !== '');
}

// Until the console's last line ends with the text (a prompt, trailing blanks aside) and the
// program waits for input: the prompt was on the screen before the read.
async function waitForPrompt(page, text) {
  const wanted = text.trimEnd();
  await page
    .waitForFunction(
      (wanted) => {
        const lines = window.matpowPage.screen();
        return (
          document.body.dataset.state === 'reading' &&
          lines.length > 0 &&
          lines[lines.length - 1].endsWith(wanted)
        );
      },
      wanted,
      {timeout: PATIENCE_MS},
    )
    .catch(async () => {
      fail(
        `no prompt "${wanted}" while reading; the screen ends with ` +
          JSON.stringify((await screen(page)).slice(-5)) +
          ` in state ` +
          (await page.evaluate(() => document.body.dataset.state)),
      );
    });
}

async function savedOutput(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  check(
    download.suggestedFilename() === 'matpow-output.txt',
    `saved as ${download.suggestedFilename()}`,
  );
  return readFileSync(await download.path());
}

async function typeLine(page, prompt, text) {
  await waitForPrompt(page, prompt);
  await page.keyboard.type(text, {delay: 5});
  await page.keyboard.press('Enter');
}

// The worked example's answers after the first, each typed after a wrong digit, which an
// arrow key (ignored) and two Backspaces take back with the last digit, and the digit again.
async function typeTheRestMended(page, wrong) {
  for (let i = 1; i < WORKED_INPUT.length; ++i) {
    await waitForPrompt(page, WORKED_PROMPTS[i]);
    await page.keyboard.type(`${wrong}${WORKED_INPUT[i]}`);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.type(WORKED_INPUT[i]);
    await page.keyboard.press('Enter');
  }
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
    ...banner,
    '',
    '',
    'dimensione  : 2',
    'elevato a   : 2',
    '',
    'Elemento [1,1] : 1',
    'Elemento [1,2] : 2',
    '',
    'Elemento [2,1] : 3',
    'Elemento [2,2] : 4',
    '',
    '',
    'la matrice elevata a 2 risulta :',
    '',
    'Elemento [1,1] :    7.00',
    'Elemento [1,2] :   10.00',
    '',
    'Elemento [2,1] :   15.00',
    'Elemento [2,2] :   22.00',
  ];
}

const WORKED_PROMPTS = [
  'dimensione  : ',
  'elevato a   : ',
  'Elemento [1,1] : ',
  'Elemento [1,2] : ',
  'Elemento [2,1] : ',
  'Elemento [2,2] : ',
];

function crlf(lines) {
  return Buffer.from(lines.map((line) => `${line}\r\n`).join(''), 'latin1');
}

// Whether the run ended with the status, and the status line says so with the run's time.
function endedAs(end, status) {
  return end.run.status === status && end.status === texts.endText(status, end.run.milliseconds);
}
const INTERRUPTED = texts.INTERRUPTED_STATUS;

function statusText(page) {
  return page.evaluate(() => document.getElementById('status').textContent);
}

async function finishWorkedExample(page, folder) {
  const linux = linuxRun(crlf([...WORKED_INPUT, '']), folder);
  await waitForPrompt(page, 'Elemento [2,2] :   22.00');
  sameLines(await screen(page), workedExampleScreen(linux.stdout), 'the screen before the wait');
  const waiting = await statusText(page);
  check(waiting === texts.READING_ENTER, `the status at the final wait: ${waiting}`);
  await page.keyboard.press('Enter');
  const end = await waitForEnd(page);
  check(endedAs(end, 0), `ended with ${end.status}`);
  sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
}

// An n × n matrix with negative, fractional and integer elements, to the power p, and the
// empty line for the final wait.
function squareInput(n, p) {
  const lines = [String(n), String(p)];
  for (let i = 0; i < n; ++i) {
    for (let j = 0; j < n; ++j) lines.push(String((((i * 7 + j * 13) % 23) - 11) / 8));
  }
  return crlf([...lines, '']);
}

function terminalHasFocus(page) {
  return page.evaluate(
    () => document.activeElement === document.querySelector('#terminal textarea'),
  );
}

function runNumber(page) {
  return page.evaluate(() => window.matpowPage.lastRun().number);
}

// The contrast of two CSS colours (rgb(...)), as WCAG defines it.
function contrast(first, second) {
  const luminance = (color) => {
    const [r, g, b] = color
      .match(/[\d.]+/g)
      .slice(0, 3)
      .map((c) => {
        const s = Number(c) / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// A dimension whose products the page shares among its workers (from 2^21 terms a product).
const SHARED_N = 160;

// How many rows workers the page's runs have made so far, as the browser tells the driver,
// and the rows modules fetched.
let rowsWorkersMade = 0;
const rowsModulesFetched = [];

// The browser's flags for the cases that need some: without the processor's fused
// multiply-add, relaxed_madd rounds twice.
const BROWSER_FLAGS = {shared_products_without_the_fused_term: ['--js-flags=--no-enable-fma3']};

// A power whose products are shared, from a file: the saved output the Linux build's, byte
// for byte, the workers there while it computes, and the rows module the page took: the one
// with the fused term where relaxed_madd rounds once, else the one without.
async function sharedProducts(page, folder, fused) {
  const rounding = await page.evaluate(async () =>
    (await import('./relaxed_madd.js')).relaxedMadd(),
  );
  check(rounding === (fused ? 'once' : 'not once'), `relaxed_madd here: ${rounding}`);
  // Products enough that some are shared once the workers have started (a product comes to
  // them only then, and only while sharing is the faster way).
  const input = squareInput(SHARED_N, 12);
  await waitForPrompt(page, WORKED_PROMPTS[0]);
  await openFile(page, folder, input);
  const end = await waitForEnd(page);
  const linux = linuxRun(input, folder);
  check(
    end.run.status === 0 && linux.status === 0,
    `status ${end.run.status}, the Linux build's ${linux.status}`,
  );
  sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
  const expected = fused ? 'matpow_rows_relaxed.wasm' : 'matpow_rows.wasm';
  // Each run's worker fetches it: the first run's at the page's load, the file's run's.
  sameLines([...new Set(rowsModulesFetched)], [expected], 'the rows modules fetched');
  // The workers start while the run computes; on a busy machine some are still starting when
  // it ends.
  const processors = await page.evaluate(() => navigator.hardwareConcurrency);
  // A worker that the run's end takes before the browser has told of it goes untold.
  check(
    rowsWorkersMade >= Math.min(2, processors),
    `${rowsWorkersMade} rows workers for ${processors} processors`,
  );
}

// A 256 × 256 matrix to the power 2 with two faults in its product: rows 0 to 7 hold
// subnormal elements, so that their terms are formed by the extended term throughout, and
// row 7 an infinity in column 40, which meets the zero at [40][9] (an invalid operation at
// [7][9], term 40); row 200 holds 1e300 in column 100, which meets the 1e300 at [100][3]
// (an overflow at [200][3], term 100, later in the plain order).
function twoFaultsInput() {
  const n = 256;
  const lines = [String(n), '2'];
  for (let i = 0; i < n; ++i) {
    for (let j = 0; j < n; ++j) {
      let value = String((((i * 7 + j * 13) % 23) + 1) / 16);
      if (i < 8) value = `${((i + j) % 9) + 1}e-310`;
      if (i === 7 && j === 40) value = '1e9999';
      if (i === 40 && j === 9) value = '0';
      if (i === 200 && j === 100) value = '1e300';
      if (i === 100 && j === 3) value = '1e300';
      lines.push(value);
    }
  }
  return crlf([...lines, '']);
}

// A rotation's powers neither repeat nor overflow, so its power to 2^31 - 1 takes hours.
const ROTATION = ['2', '2147483647', '0.6', '-0.8', '0.8', '0.6'];

const cases = {
  async worked_example(page, folder) {
    for (let i = 0; i < WORKED_INPUT.length; ++i)
      await typeLine(page, WORKED_PROMPTS[i], WORKED_INPUT[i]);
    await finishWorkedExample(page, folder);
  },

  async backspace(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await page.keyboard.type('37');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('x2');
    await page.keyboard.press('ArrowLeft'); // no cursor movement on the line: ignored
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace'); // past the start of the line: nothing to erase
    await page.keyboard.type('2');
    await page.keyboard.press('Enter');
    await typeTheRestMended(page, '9');
    await finishWorkedExample(page, folder);
  },

  async forty_by_forty_from_a_file(page, folder) {
    const input = squareInput(40, 3);
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await openFile(page, folder, input);
    const end = await waitForEnd(page);
    const linux = linuxRun(input, folder);
    check(
      end.run.status === linux.status,
      `status ${end.run.status}, the Linux build's ${linux.status}`,
    );
    const saved = await savedOutput(page);
    sameBytes(saved, linux.stdout, 'the saved output');
    // The output stays on the console, and a file's content is not echoed.
    const shown = outputLines(linux.stdout).map((line) => line.trimEnd());
    while (shown[shown.length - 1] === '') shown.pop();
    sameLines(await screenEndingWith(page, shown.at(-1)), shown, 'the screen');
  },

  // A matrix large enough for its products to be shared among the run's workers, from a
  // file, with the fused term where this processor has a fused multiply-add, and without it.
  async shared_products_from_a_file(page, folder) {
    await sharedProducts(page, folder, v8HasFusedMultiplyAdd());
  },

  async shared_products_without_the_fused_term(page, folder) {
    await sharedProducts(page, folder, false);
  },

  // Two faults of a shared product, the earlier one in the plain order in rows whose terms
  // fall into the subnormals (the extended term throughout, many times slower), the later one
  // in ordinary rows: the worker of the later rows meets its fault long before the first
  // worker is through, and the report is still that of the earlier fault, as the Linux build's
  // (an invalid operation, where the later one is an overflow).
  async shared_product_reports_the_first_fault_in_the_plain_order(page, folder) {
    const input = twoFaultsInput();
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await openFile(page, folder, input);
    const end = await waitForEnd(page);
    const linux = linuxRun(input, folder);
    check(
      linux.status === 1 && end.run.status === 1,
      `status ${end.run.status}, the Linux build's ${linux.status}`,
    );
    const linuxReport = reportLines(linux.stderr);
    check(
      linuxReport[0].startsWith('Exception EInvalidOp '),
      `the Linux build's report: ${linuxReport[0]}`,
    );
    const masked = (line) => line.replace(/ in module \S+ at [0-9A-F]{8}\./, ' in module M at X.');
    const red = await redTextEndingWith(page, linuxReport.at(-1));
    sameLines(red.map(masked), linuxReport.map(masked), "the report against the Linux build's");
    sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
  },

  // Ctrl+C while the workers form a long power's products: the run ends at once, every worker
  // with it, and "Di nuovo" starts a run of its own.
  async ctrl_c_ends_the_shared_products(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await openFile(page, folder, squareInput(SHARED_N, 2147483647));
    await page.waitForFunction(
      (computing) => document.getElementById('status').textContent.startsWith(computing),
      texts.COMPUTING,
      {timeout: PATIENCE_MS},
    );
    for (const until = Date.now() + PATIENCE_MS; page.workers().length < 3 && Date.now() < until;) {
      await new Promise((done) => setTimeout(done, 100));
    }
    check(
      page.workers().length >= 3,
      `${page.workers().length} workers of the page while it computes`,
    );
    await page.keyboard.press('Control+c');
    const end = await waitForEnd(page);
    check(end.run.status === 0xc000013a && endedAs(end, INTERRUPTED), `ended with ${end.status}`);
    // Every worker, the run's and the rows', goes with the run.
    for (const until = Date.now() + PATIENCE_MS; page.workers().length > 0 && Date.now() < until;) {
      await new Promise((done) => setTimeout(done, 100));
    }
    check(page.workers().length === 0, `${page.workers().length} workers left after Ctrl+C`);
    await page.click('#again');
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    check((await screen(page)).length === 11, "the new run's screen holds more than its banner");
  },

  async letters_for_the_dimension(page, folder) {
    await typeLine(page, WORKED_PROMPTS[0], 'abc');
    const end = await waitForEnd(page);
    check(endedAs(end, 1), `ended with ${end.status}`);
    const linux = linuxRun(crlf(['abc']), folder);
    check(linux.status === 1, `the Linux build ended with ${linux.status}`);
    const linuxReport = reportLines(linux.stderr);
    const red = await redTextEndingWith(page, linuxReport.at(-1));
    const lines = await screen(page);
    const report = lines.slice(lines.indexOf('dimensione  : abc') + 1);
    check(report.length > 0, 'no report on the screen');
    sameLines(red, report, 'the red lines (the report) against the lines after the last answer');
    // The Linux build's report, but for the module's name and the failure point's offset.
    const masked = (line) => line.replace(/ in module \S+ at [0-9A-F]{8}\./, ' in module M at X.');
    check(/ in module matpow\.wasm at [0-9A-F]{8}\./.test(red[0]), `the report: ${red[0]}`);
    sameLines(red.map(masked), linuxReport.map(masked), "the report against the Linux build's");
    sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
  },

  // The end of input holds for the rest of the run: the element is then read as 0 without
  // a wait, and so is the final wait for Enter.
  async ctrl_z_ends_the_input(page, folder) {
    await typeLine(page, WORKED_PROMPTS[0], '1');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    await page.keyboard.type('3');
    await page.keyboard.press('Control+z');
    await page.keyboard.type('7'); // after the end of input: never read
    await page.keyboard.press('Enter');
    const end = await waitForEnd(page);
    check(end.run.status === 0, `ended with ${end.status}`);
    const lines = await screenEndingWith(page, 'Elemento [1,1] :    0.00');
    const at = lines.indexOf('elevato a   : 3^Z7');
    sameLines(
      lines.slice(at),
      [
        'elevato a   : 3^Z7',
        '',
        'Elemento [1,1] :',
        '',
        'la matrice elevata a 3 risulta :',
        '',
        'Elemento [1,1] :    0.00',
      ],
      'the screen from the exponent on',
    );
    const linux = linuxRun(Buffer.from('1\r\n3\x1a7\r\n', 'latin1'), folder);
    sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
  },

  async pasted_session(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await dispatchPaste(page, WORKED_INPUT.join('\n') + '\n'); // lines ended by LF
    await finishWorkedExample(page, folder);
  },

  // A rotation's powers neither repeat nor overflow, so this power takes hours: the page
  // says it computes, stays responsive, and Ctrl+C ends the computation.
  async long_power_keeps_the_page_responsive(page) {
    for (let i = 0; i < ROTATION.length; ++i) await typeLine(page, WORKED_PROMPTS[i], ROTATION[i]);
    await page.waitForFunction(
      (computing) => document.getElementById('status').textContent.startsWith(computing),
      texts.COMPUTING,
      {timeout: PATIENCE_MS},
    );
    // The page's thread answers while the worker computes.
    check(
      (await page.evaluate(() => document.body.dataset.state)) === 'computing',
      'not computing',
    );
    const lines = await screenEndingWith(page, `Elemento [2,2] : ${ROTATION.at(-1)}`);
    check(!lines.some((line) => line.includes('Calcolo')), 'the computing notice in the output');
    await page.keyboard.press('Control+c');
    const end = await waitForEnd(page);
    check(end.run.status === 0xc000013a, `status ${end.run.status}`);
  },

  // On the page of the fault probe (tests/fault_probe.cpp), each of its faults, as the page's
  // address asks: its output and its report, in red, are the node runner's for the same
  // module file, offsets included, and so is the status.
  async fault_probe_reports(page) {
    const origin = new URL(page.url()).origin;
    for (const fault of [
      'read',
      'write',
      'divide',
      'stack',
      'native_stack',
      'illegal',
      'overflow',
      'raise',
    ]) {
      await page.goto(`${origin}/?arg=${fault}`);
      const end = await waitForEnd(page);
      const node = spawnSync(wasmRun, [join(webDir, 'matpow.wasm'), fault], {input: ''});
      check(
        end.run.status === node.status,
        `${fault}: status ${end.run.status}, under node ${node.status}`,
      );
      sameBytes(await savedOutput(page), node.stdout, `${fault}: the output`);
      const report = reportLines(node.stderr);
      check(report.length > 0, `${fault}: no report under node`);
      sameLines(await redTextEndingWith(page, report.at(-1)), report, `${fault}: the report`);
    }
  },

  async ctrl_c_interrupts(page) {
    await typeLine(page, WORKED_PROMPTS[0], '2');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    await page.keyboard.type('5');
    await page.keyboard.press('Control+c');
    const end = await waitForEnd(page);
    check(end.run.status === 0xc000013a, `status ${end.run.status}`);
    check(endedAs(end, INTERRUPTED), end.status);
    await screenEndingWith(page, 'elevato a   : 5^C');
    check(
      (await page.evaluate(() => window.matpowPage.redText())).length === 0,
      'a report after Ctrl+C',
    );
    // "Di nuovo" starts afresh.
    await page.click('#again');
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    check((await screen(page)).length === 11, "the new run's screen holds more than its banner");
  },

  // A line typed ahead is echoed when its read takes it, also when the report follows at once.
  async pasted_line_echoed_before_a_report(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await dispatchPaste(page, '2\nabc\n');
    const end = await waitForEnd(page);
    check(end.run.status === 1, `ended with ${end.status}`);
    const linux = linuxRun(crlf(['2', 'abc']), folder);
    const report = await redTextEndingWith(page, reportLines(linux.stderr).at(-1));
    const lines = await screen(page);
    sameLines(
      lines.slice(-report.length - 2),
      ['dimensione  : 2', 'elevato a   : abc', ...report],
      "the screen's last lines",
    );
    sameBytes(await savedOutput(page), linux.stdout, 'the saved output');
  },

  // Ctrl+V pastes what the clipboard holds, as any text field would.
  async ctrl_v_pastes(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await page.evaluate(
      (text) => navigator.clipboard.writeText(text),
      WORKED_INPUT.join('\n') + '\n',
    );
    await page.keyboard.press('Control+v');
    await finishWorkedExample(page, folder);
  },

  // Each pasted character costs the same however long the paste: ten times the lines take
  // at most fifteen times as long, and the long paste's output is the Linux build's.
  async paste_time_is_linear_in_its_length(page, folder) {
    const pasted = async (n) => {
      if ((await page.evaluate(() => document.body.dataset.state)) === 'ended')
        await page.click('#again');
      await waitForPrompt(page, WORKED_PROMPTS[0]);
      const number = await runNumber(page);
      const input = squareInput(n, 2);
      await page.evaluate(() => {
        window.pasteStarted = performance.now();
      });
      await dispatchPaste(page, input.toString('latin1'));
      await waitForEnd(page, 170000, number);
      return {
        input,
        milliseconds: await page.evaluate(() => performance.now() - window.pasteStarted),
      };
    };
    const short = await pasted(63); // 3,972 lines
    const long = await pasted(200); // 40,003 lines
    // Ten times the lines: a paste linear in its length takes about ten times as long, one
    // that costs in proportion to what is still queued about a hundred times. The bound
    // leaves room for a loaded machine slowing one paste and not the other.
    check(
      long.milliseconds <= 25 * short.milliseconds,
      `3,972 lines took ${short.milliseconds.toFixed(0)} ms, 40,003 lines ${long.milliseconds.toFixed(0)} ms`,
    );
    sameBytes(
      await savedOutput(page),
      linuxRun(long.input, folder).stdout,
      'the saved output of the long paste',
    );
  },

  // Ctrl+C copies a selection and leaves the program alone; without one it interrupts.
  async ctrl_c_copies_a_selection(page) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    const lines = await screen(page);
    const title = lines.findIndex((line) => line.includes('Borsalvendiquopelamusterio'));
    const box = await page.locator('#terminal .xterm-screen').boundingBox();
    const rows = await page.evaluate(() => window.matpowPage.rows());
    const y = box.y + ((title + 0.5) * box.height) / rows;
    await page.mouse.move(box.x + 1, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, y, {steps: 5});
    await page.mouse.up();
    await page.keyboard.press('Control+c');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    check(
      copied.trimEnd() === lines[title],
      `copied ${JSON.stringify(copied)}, selected ${JSON.stringify(lines[title])}`,
    );
    check(
      (await page.evaluate(() => document.body.dataset.state)) === 'reading',
      'the copy ended the run',
    );
    // The page drops the selection on a timer of 0 after the copy: until then a Ctrl+C copies.
    await pageTimersDue(page, 0);
    await page.keyboard.press('Control+c');
    const end = await waitForEnd(page);
    check(endedAs(end, INTERRUPTED), `after a Ctrl+C without a selection: ${end.status}`);
  },

  // From a file the program writes its prompts without a wait in between, then computes for
  // hours: everything it wrote is on the screen and in "Salva output" while it computes, and
  // the status line counts the time.
  async output_during_a_long_run(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await openFile(page, folder, crlf([...ROTATION, '']));
    // The Linux build's output up to the power: the same input but p = 1 until the header.
    const shortRun = linuxRun(crlf([ROTATION[0], '1', ...ROTATION.slice(2), '']), folder).stdout;
    const written = shortRun.subarray(0, shortRun.indexOf('\r\nla matrice elevata a'));
    await page
      .waitForFunction(
        (length) =>
          document.body.dataset.state === 'computing' &&
          window.matpowPage.outputLength() === length,
        written.length,
        {timeout: PATIENCE_MS},
      )
      .catch(async () => {
        fail(
          `while computing, ${await page.evaluate(() => window.matpowPage.outputLength())} bytes ` +
            `of the ${written.length} written are on the page`,
        );
      });
    sameBytes(await savedOutput(page), written, 'the output saved while the program computes');
    const shown = outputLines(written).map((line) => line.trimEnd());
    while (shown[shown.length - 1] === '') shown.pop();
    sameLines(
      await screenEndingWith(page, shown.at(-1)),
      shown,
      'the screen while the program computes',
    );
    await page.waitForFunction(
      (computing) =>
        new RegExp(`^${computing} [1-9]\\d* s`).test(document.getElementById('status').textContent),
      texts.COMPUTING,
      {timeout: PATIENCE_MS},
    );
    await page.keyboard.press('Control+c');
    check(endedAs(await waitForEnd(page), INTERRUPTED), 'Ctrl+C did not end the computation');
  },

  // On a phone's screen every column of the banner is in view, in a readable font, with
  // touch keys for what a phone's keyboard lacks.
  async phone_layout(page) {
    await page.setViewportSize({width: 390, height: 844});
    await page.reload();
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    const lines = await screen(page);
    const title = lines.findIndex((line) => line.includes('Borsalvendiquopelamusterio'));
    // The rows on the screen follow the terminal's lines at its next drawing.
    await page.waitForFunction(
      (title) => {
        const rows = document.querySelectorAll('#terminal .xterm-rows > div');
        return rows[title]?.textContent.includes('Borsalvendiquopelamusterio');
      },
      title,
      {timeout: PATIENCE_MS},
    );
    const layout = await page.evaluate((title) => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelectorAll('#terminal .xterm-rows > div')[title]);
      const banner = range.getBoundingClientRect();
      const buttons = [...document.querySelectorAll('button')].map((button) => {
        const box = button.getBoundingClientRect();
        return {text: button.textContent, width: box.width, height: box.height};
      });
      return {
        banner: {left: banner.left, right: banner.right},
        width: innerWidth,
        scrollWidth: document.documentElement.scrollWidth,
        fontSize: window.matpowPage.fontSize(),
        innerPadding: getComputedStyle(document.querySelector('#terminal .xterm')).paddingTop,
        buttons,
      };
    }, title);
    check(
      layout.banner.left >= 0 && layout.banner.right <= layout.width,
      `the banner spans ${layout.banner.left}..${layout.banner.right} px of ${layout.width}`,
    );
    check(layout.scrollWidth <= layout.width, `the page is ${layout.scrollWidth} px wide`);
    check(layout.fontSize >= 10, `a font of ${layout.fontSize} px`);
    check(
      layout.innerPadding === '0px',
      `the terminal's own element has a padding of ${layout.innerPadding}`,
    );
    for (const button of layout.buttons)
      check(
        button.width >= 44 && button.height >= 44,
        `${button.text}: ${button.width} × ${button.height} px`,
      );
    // The touch keys act as the keys and leave the focus on the terminal.
    await page.keyboard.type('1');
    await page.click('button[data-key=enter]');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    check(await terminalHasFocus(page), 'the focus left the terminal at a touch key');
    await page.keyboard.type('3');
    await page.click('button[data-key=end-of-input]');
    await page.click('button[data-key=enter]');
    check((await waitForEnd(page)).run.status === 0, 'the end of input by the touch keys');
    check(
      (await screenEndingWith(page, 'Elemento [1,1] :    0.00')).includes('elevato a   : 3^Z'),
      'no ^Z from the touch key',
    );
    await page.click('#again');
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await page.click('button[data-key=interrupt]');
    check(endedAs(await waitForEnd(page), INTERRUPTED), 'the touch key Ctrl+C');
  },

  // Opened from the disk, the page says in Italian that it must be served, and how.
  async file_url_says_how_to_serve_the_page(page) {
    await page.goto(pathToFileURL(join(webDir, 'index.html')).href);
    await page.waitForFunction(() => document.body.dataset.state === 'broken', null, {
      timeout: PATIENCE_MS,
    });
    const status = await statusText(page);
    check(
      status.includes('server web (HTTP)') &&
        status.includes('make serve') &&
        !/fetch/i.test(status),
      `the status: ${status}`,
    );
    // No module loads from a file: URL: the classic script's text stands in the console's place.
    check(
      (await page.locator('#terminal').textContent()).includes('make serve'),
      "nothing in the console's place",
    );
  },

  // After each button the next key goes to the program; throwing away a run that has been
  // given input, by "Di nuovo" or by leaving the page, asks first.
  async focus_and_questions_around_the_buttons(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await savedOutput(page);
    check(await terminalHasFocus(page), 'the focus after "Salva output"');
    await page.keyboard.type('2');
    await page.keyboard.press('Enter');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    const number = await runNumber(page);
    let asked = null;
    page.once('dialog', (dialog) => {
      asked = dialog.message();
      dialog.dismiss();
    });
    await page.click('#again');
    check(asked !== null, '"Di nuovo" threw the run away without asking');
    check(
      (await runNumber(page)) === number &&
        (await page.evaluate(() => document.body.dataset.state)) === 'reading',
      'the run did not go on after the question was refused',
    );
    check(await terminalHasFocus(page), 'the focus after the refused question');
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#again');
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    check(
      (await runNumber(page)) === number + 1 && (await terminalHasFocus(page)),
      'the focus after "Di nuovo"',
    );
    const file = join(folder, 'chosen.txt');
    writeFileSync(file, crlf(WORKED_INPUT));
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#open')]);
    await chooser.setFiles(file);
    await waitForEnd(page, PATIENCE_MS, number + 2);
    check(await terminalHasFocus(page), 'the focus after "Apri file…"');
    await page.click('#again');
    await typeLine(page, WORKED_PROMPTS[0], '2');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    const [leaving] = await Promise.all([
      page.waitForEvent('dialog'),
      page.close({runBeforeUnload: true}),
    ]);
    check(leaving.type() === 'beforeunload', `leaving asked with a ${leaving.type()} dialog`);
    await leaving.dismiss();
  },

  // Erasing a line longer than the terminal's width erases what the screen shows of it.
  async backspace_across_a_wrap(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    const columns = await page.evaluate(() => window.matpowPage.columns());
    const digits = columns + 10; // with the prompt, over two rows
    await page.keyboard.type('9'.repeat(digits));
    for (let i = 0; i < digits; ++i) await page.keyboard.press('Backspace');
    await page.keyboard.type('2');
    await page.keyboard.press('Enter');
    for (let i = 1; i < WORKED_INPUT.length; ++i)
      await typeLine(page, WORKED_PROMPTS[i], WORKED_INPUT[i]);
    await finishWorkedExample(page, folder);
  },

  // Before the program has shown anything the status says it starts, not that it computes;
  // at a prompt it says a number is awaited (the final wait and the ends: the cases above).
  async status_line_while_starting(page) {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/matpow.wasm', async (route) => {
      await held;
      await route.continue();
    });
    await page.reload();
    // Longer than the delay of the computing notice, which a page that started its timer at
    // once would have shown by then.
    const afterTheNotice = 500;
    await pageTimersDue(page, afterTheNotice);
    const starting = await statusText(page);
    check(starting === texts.STARTING, `the status while the module loads: ${starting}`);
    release();
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await pageTimersDue(page, afterTheNotice);
    const reading = await statusText(page);
    check(reading === texts.READING_NUMBER, `the status at the first prompt: ${reading}`);
  },

  // Tab moves the focus on instead of being typed, and Shift+Tab comes back.
  async tab_leaves_the_terminal(page, folder) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await page.keyboard.type('2');
    await page.keyboard.press('Tab');
    check(!(await terminalHasFocus(page)), 'Tab stayed in the terminal');
    await page.keyboard.press('Shift+Tab');
    check(await terminalHasFocus(page), 'Shift+Tab did not come back');
    await page.keyboard.press('Enter');
    for (let i = 1; i < WORKED_INPUT.length; ++i)
      await typeLine(page, WORKED_PROMPTS[i], WORKED_INPUT[i]);
    await finishWorkedExample(page, folder);
  },

  // The screen's text is there for a screen reader, the input's label is Italian, the
  // report's red is readable on black, and the page follows a dark colour scheme.
  async readable_by_everyone(page) {
    await typeLine(page, WORKED_PROMPTS[0], 'abc');
    await waitForEnd(page);
    // The rows for screen readers follow the screen after its next drawing.
    await page
      .waitForFunction(
        () =>
          document
            .querySelector('#terminal .xterm-accessibility-tree')
            ?.textContent.includes('Invalid numeric input') &&
          document.querySelector('#terminal .xterm-rows .xterm-fg-1') !== null,
        null,
        {timeout: PATIENCE_MS},
      )
      .catch(() => {}); // the checks below say what is missing
    const seen = await page.evaluate(() => {
      const red = document.querySelector('#terminal .xterm-rows .xterm-fg-1');
      return {
        tree: document.querySelector('#terminal .xterm-accessibility-tree')?.textContent ?? '',
        label: document.querySelector('#terminal textarea').getAttribute('aria-label'),
        red: red && getComputedStyle(red).color,
        black: getComputedStyle(document.querySelector('#terminal .xterm-viewport'))
          .backgroundColor,
      };
    });
    check(
      seen.tree.includes('Borsalvendiquopelamusterio') &&
        seen.tree.includes('Invalid numeric input'),
      `the screen reader's text: ${seen.tree.slice(0, 200)}`,
    );
    check(
      seen.label !== null && seen.label !== 'Terminal input' && seen.label.includes('console'),
      `the input's label: ${seen.label}`,
    );
    check(
      seen.red !== null && contrast(seen.red, seen.black) >= 4.5,
      `the report's red ${seen.red} on ${seen.black}: ${seen.red && contrast(seen.red, seen.black).toFixed(2)}:1`,
    );
    const page_colors = () =>
      page.evaluate(() => {
        const body = getComputedStyle(document.body);
        return {background: body.backgroundColor, text: body.color};
      });
    await page.emulateMedia({colorScheme: 'dark'});
    const dark = await page_colors();
    await page.emulateMedia({colorScheme: 'light'});
    const light = await page_colors();
    check(
      contrast(dark.background, 'rgb(0, 0, 0)') < 1.5 && contrast(dark.text, dark.background) >= 7,
      `dark: ${dark.text} on ${dark.background}`,
    );
    check(
      contrast(light.background, 'rgb(255, 255, 255)') < 1.5 &&
        contrast(light.text, light.background) >= 7,
      `light: ${light.text} on ${light.background}`,
    );
  },
};

// --- The page that guides: phones, progress, help, transcript, screen readers, touch --------

const PHONES = [
  [320, 568],
  [360, 640],
  [390, 844],
];

async function savedTranscript(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('#save-transcript'),
  ]);
  check(
    download.suggestedFilename() === 'matpow-trascrizione.txt',
    `saved as ${download.suggestedFilename()}`,
  );
  return readFileSync(await download.path());
}

// The rotation's block three times down the diagonal: a 6 × 6 matrix, formed by the products
// of the matrices, whose powers neither repeat nor overflow.
function rotations(p) {
  const lines = ['6', String(p)];
  for (let i = 0; i < 6; ++i) {
    for (let j = 0; j < 6; ++j) {
      const block = Math.floor(i / 2) === Math.floor(j / 2);
      const value = !block ? '0' : i === j ? '0.6' : i % 2 === 0 ? '-0.8' : '0.8';
      lines.push(value);
    }
  }
  return crlf([...lines, '']);
}

// The products counted in the status line, or null.
function productInStatus(status) {
  const match = status.match(/prodotto ([\d.]+) di ([\d.]+)/);
  return (
    match && {k: Number(match[1].replaceAll('.', '')), n: Number(match[2].replaceAll('.', ''))}
  );
}

// The inputs a typing person may get a report for, each with the report's message.
const TYPED_MISTAKES = [
  {lines: ['1,5'], message: 'Invalid numeric input.'},
  {lines: ['-1', '2'], message: 'Range check error.'},
  {lines: ['60000', '2'], message: 'Out of memory.'},
  {lines: ['1', '2', '1e309'], message: 'Floating point overflow.'},
  {lines: ['1', '-1', '0'], message: 'Floating point division by zero.'},
  {lines: ['2', '2', '1e9999', '0', '0', '1'], message: 'Invalid floating point operation.'},
];

// Until the rows for screen readers show the screen's text, then: no blank row among them is
// an item to stop at or to focus.
async function noBlankItems(page, when) {
  await page.waitForFunction(
    () =>
      document
        .querySelector('#terminal .xterm-accessibility-tree')
        ?.textContent.includes('Borsalvendiquopelamusterio') ||
      document.body.dataset.state === 'ended',
    null,
    {timeout: PATIENCE_MS},
  );
  const blank = await page.evaluate(
    () =>
      [...document.querySelectorAll('#terminal .xterm-accessibility-tree > *')].filter(
        (row) =>
          row.textContent.trim() === '' &&
          (row.hasAttribute('tabindex') || row.getAttribute('aria-hidden') !== 'true'),
      ).length,
  );
  check(blank === 0, `${when}: ${blank} blank rows a screen reader stops at`);
}

Object.assign(cases, {
  // At each phone size the banner (the widest line) lies inside the terminal's box and the
  // viewport, the page is no wider than the viewport, and at the first prompt Invio and the
  // status line are in view without scrolling.
  async every_phone_from_320_px(page) {
    for (const [width, height] of PHONES) {
      await page.setViewportSize({width, height});
      await page.reload();
      await waitForPrompt(page, WORKED_PROMPTS[0]);
      const lines = await screen(page);
      const title = lines.findIndex((line) => line.includes('Borsalvendiquopelamusterio'));
      const layout = await page.evaluate((title) => {
        const box = (element) => {
          const r = element.getBoundingClientRect();
          return {left: r.left, right: r.right, top: r.top, bottom: r.bottom};
        };
        const rows = document.querySelectorAll('#terminal .xterm-rows > div');
        const range = document.createRange();
        range.selectNodeContents(rows[title]);
        return {
          banner: box(range),
          screen: box(document.querySelector('#terminal')),
          enter: box(document.querySelector('button[data-key=enter]')),
          status: box(document.getElementById('status')),
          scrollWidth: document.documentElement.scrollWidth,
          scrollY,
          columns: window.matpowPage.columns(),
        };
      }, title);
      const at = `${width} × ${height}`;
      check(layout.columns >= 58, `${at}: ${layout.columns} columns`);
      check(
        layout.banner.left >= layout.screen.left &&
          layout.banner.right <= layout.screen.right &&
          layout.screen.right <= width,
        `${at}: the banner spans ${layout.banner.left}..${layout.banner.right} px, the box ` +
          `${layout.screen.left}..${layout.screen.right}`,
      );
      check(layout.scrollWidth <= width, `${at}: the page is ${layout.scrollWidth} px wide`);
      check(
        layout.scrollY === 0 && layout.enter.bottom <= height && layout.status.bottom <= height,
        `${at}: Invio ends at ${layout.enter.bottom} px, the status line at ${layout.status.bottom}`,
      );
    }
  },

  // A long power from a file: the status line counts the product being formed of how many,
  // the count grows, an estimate follows, and a progress bar says the same.
  async progress_during_a_long_run(page, folder) {
    const p = 2000000000;
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await openFile(page, folder, rotations(p));
    const first = await page
      .waitForFunction(
        () => {
          const text = document.getElementById('status').textContent;
          return /prodotto [1-9]/.test(text) && text;
        },
        null,
        {timeout: PATIENCE_MS},
      )
      .then((handle) => handle.jsonValue());
    const counted = productInStatus(first);
    check(first.startsWith(texts.COMPUTING) && counted.n === p - 1, `the status: ${first}`);
    const later = await page
      .waitForFunction(
        (k) => {
          const text = document.getElementById('status').textContent;
          const match = text.match(/prodotto ([\d.]+) di/);
          return (
            match &&
            Number(match[1].replaceAll('.', '')) > k &&
            / ne mancano circa \d/.test(text) &&
            text
          );
        },
        counted.k,
        {timeout: PATIENCE_MS},
      )
      .then((handle) => handle.jsonValue());
    const bar = await page.evaluate(() => {
      const bar = document.getElementById('progress');
      return {
        hidden: bar.hidden,
        role: bar.matches('progress'),
        value: bar.value,
        max: bar.max,
        label: bar.getAttribute('aria-label'),
        text: bar.getAttribute('aria-valuetext'),
      };
    });
    check(
      !bar.hidden &&
        bar.role &&
        bar.max === p - 1 &&
        bar.value > 0 &&
        bar.label &&
        bar.text.includes(' di '),
      `the progress bar: ${JSON.stringify(bar)} beside ${later}`,
    );
    // Nothing of the progress in the program's output.
    check(
      !(await screen(page)).some((line) => line.includes('prodotto')),
      'the progress on the screen',
    );
    await page.keyboard.press('Control+c');
    check(endedAs(await waitForEnd(page), INTERRUPTED), 'Ctrl+C did not end the computation');
    check(
      await page.evaluate(() => document.getElementById('progress').hidden),
      'the bar after the end',
    );
  },

  // Each report a typing person can cause: the report in the box under the console as the
  // red text has it, marked English, and the page's line of help in Italian.
  async help_under_each_report(page) {
    for (const mistake of TYPED_MISTAKES) {
      await page.click('#again');
      for (let i = 0; i < mistake.lines.length; ++i) {
        await typeLine(page, i < 2 ? WORKED_PROMPTS[i] : '] :', mistake.lines[i]);
      }
      const end = await waitForEnd(page);
      check(endedAs(end, 1), `${mistake.lines}: ${end.status}`);
      const red = await redTextEndingWith(page, mistake.message);
      const box = await page.evaluate(() => {
        const report = document.getElementById('report');
        const pre = report.querySelector('pre');
        const help = report.querySelector('.report-help');
        return {
          hidden: report.hidden,
          text: pre.textContent,
          lang: pre.lang,
          help: help.textContent,
          helpLang: help.closest('[lang]').lang,
          spoken: document.getElementById('announce').textContent,
          spokenLang: [...document.querySelectorAll('#announce [lang=en]')].map(
            (e) => e.textContent,
          ),
        };
      });
      const help = texts.reportHelp(box.text);
      check(!box.hidden && box.lang === 'en', `${mistake.message}: the box ${JSON.stringify(box)}`);
      sameLines(box.text.split(/\r?\n/), red, `${mistake.message}: the box against the red text`);
      check(
        help !== null && box.help === help && box.helpLang === 'it',
        `${mistake.message}: the help ${box.help}`,
      );
      check(
        box.spoken.includes(help) && box.spokenLang.join('').includes(mistake.message),
        `${mistake.message}: announced ${box.spoken}`,
      );
    }
    // A run that ends well has no report box.
    await page.click('#again');
    await typeLine(page, WORKED_PROMPTS[0], '0');
    await typeLine(page, WORKED_PROMPTS[1], '1');
    await page.keyboard.press('Enter');
    await waitForEnd(page);
    check(
      await page.evaluate(() => document.getElementById('report').hidden),
      'a report box after a good run',
    );
  },

  // "Salva trascrizione" after a typed run: the screen's text as it was shown, each prompt
  // with the line typed after it (as edited), and the Enter of the final wait; "Salva output"
  // stays the program's bytes.
  async transcript_of_a_typed_run(page, folder) {
    await typeLine(page, WORKED_PROMPTS[0], WORKED_INPUT[0]);
    await typeTheRestMended(page, '7');
    await waitForPrompt(page, 'Elemento [2,2] :   22.00');
    const linux = linuxRun(crlf([...WORKED_INPUT, '']), folder);
    // The program's output with each prompt's line, as typed and edited, after the prompt.
    const output = Buffer.from(linux.stdout).toString('latin1');
    let expected = '';
    let at = 0;
    WORKED_PROMPTS.forEach((prompt, i) => {
      const end = output.indexOf(prompt, at) + prompt.length;
      expected += `${output.slice(at, end)}${WORKED_INPUT[i]}\r\n`;
      at = end;
    });
    expected += output.slice(at);
    const waiting = Buffer.from(await savedTranscript(page)).toString('utf8');
    check(
      waiting === expected,
      `the transcript at the final wait:\n${waiting}\nexpected\n${expected}`,
    );
    await page.keyboard.press('Enter');
    await waitForEnd(page);
    const saved = await savedTranscript(page);
    sameBytes(saved, Buffer.from(`${expected}\r\n`, 'latin1'), 'the saved transcript');
    sameBytes(await savedOutput(page), linux.stdout, 'the saved output beside it');
    if (process.env.MATPOW_WEB_TRANSCRIPT) writeFileSync(process.env.MATPOW_WEB_TRANSCRIPT, saved);
  },

  // A screen reader hears the banner and the prompt at the first read, each prompt after it,
  // and of a 200 × 200 file run a summary: no announcement floods the live regions, and no
  // blank row is an item to stop at.
  async screen_reader_follows_the_run(page, folder) {
    await page.evaluate(() => {
      window.largestAnnouncement = 0;
      const measure = () => {
        for (const region of document.querySelectorAll(
          '[aria-live], [role=status], [role=log], [role=alert]',
        )) {
          if (region.getAttribute('aria-live') === 'off') continue;
          window.largestAnnouncement = Math.max(
            window.largestAnnouncement,
            region.textContent.length,
          );
        }
      };
      new MutationObserver(measure).observe(document.body, {
        childList: true,
        subtree: true,
        characterData: true,
      });
    });
    const spoken = () => page.evaluate(() => document.getElementById('announce').textContent);
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    await page
      .waitForFunction(
        () =>
          /Borsalvendiquopelamusterio[^]*dimensione {2}:$/.test(
            document.getElementById('announce').textContent.trim(),
          ),
        null,
        {timeout: PATIENCE_MS},
      )
      .catch(async () => {
        fail(`at the first prompt the live region says ${JSON.stringify(await spoken())}`);
      });
    await noBlankItems(page, 'at the first prompt');
    await typeLine(page, WORKED_PROMPTS[0], '2');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    await page
      .waitForFunction(
        () => document.getElementById('announce').textContent.trim() === 'elevato a   :',
        null,
        {timeout: PATIENCE_MS},
      )
      .catch(async () => {
        fail(`at the second prompt the live region says ${JSON.stringify(await spoken())}`);
      });
    const xtermRegions = await page.locator('#terminal .live-region').count();
    check(xtermRegions === 0, "the terminal's own live region is there");
    page.once('dialog', (dialog) => dialog.accept());
    const number = await runNumber(page);
    await openFile(page, folder, squareInput(200, 2));
    await waitForEnd(page, PATIENCE_MS, number + 1);
    const wanted = `Risultato: 200 righe di 200 elementi ${texts.endSpoken(0)}.`;
    await page
      .waitForFunction(
        (wanted) => document.getElementById('announce').textContent.trim() === wanted,
        wanted,
        {timeout: PATIENCE_MS},
      )
      .catch(async () => {
        fail(`after the run the live region says ${JSON.stringify(await spoken())}`);
      });
    const largest = await page.evaluate(() => window.largestAnnouncement);
    console.log(`the largest announcement: ${largest} characters`);
    check(largest <= 1000, `an announcement of ${largest} characters`);
    await noBlankItems(page, 'after the run');
  },

  // Text that comes with no key event (an on-screen keyboard, an emoji picker: CDP's
  // Input.insertText) reaches the program, once; the touch keys type the characters of a
  // number that a keyboard for numbers lacks; the input asks for that keyboard.
  async text_without_key_events(page) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    const hints = await page.evaluate(() => {
      const input = document.querySelector('#terminal textarea');
      return {mode: input.getAttribute('inputmode'), enter: input.getAttribute('enterkeyhint')};
    });
    check(
      hints.mode === 'decimal' && hints.enter !== null,
      `the input's hints: ${JSON.stringify(hints)}`,
    );
    await page.keyboard.insertText('1');
    await page.keyboard.press('Enter');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    check((await screen(page)).includes('dimensione  : 1'), 'the inserted 1');
    await page.keyboard.insertText('2');
    await page.click('button[data-key=enter]');
    await waitForPrompt(page, WORKED_PROMPTS[2]);
    for (const text of ['-', '.', '$', 'e']) await page.click(`button[data-text="${text}"]`);
    await screenEndingWith(page, 'Elemento [1,1] : -.$e');
    for (let i = 0; i < 4; ++i) await page.keyboard.press('Backspace');
    await page.click('button[data-text="-"]');
    await page.keyboard.insertText('1.5');
    await page.click('button[data-text="e"]');
    await page.keyboard.insertText('1');
    await page.keyboard.press('Enter');
    await waitForPrompt(page, 'Elemento [1,1] :  225.00');
    check(await terminalHasFocus(page), 'the focus after the touch keys');
    await page.keyboard.press('Enter');
    check(endedAs(await waitForEnd(page), 0), 'the run of inserted text');
    // After the end the touch keys are off, and the status says how to start again.
    const keys = await page.evaluate(() =>
      [...document.querySelectorAll('.keys button')].map((b) => b.disabled),
    );
    check(
      keys.every((disabled) => disabled),
      `the touch keys after the end: ${keys}`,
    );
    check((await statusText(page)).endsWith(texts.RESTART_HINT), 'the status after the end');
    await page.click('#again');
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    check(
      await page.evaluate(() =>
        [...document.querySelectorAll('.keys button')].every((b) => !b.disabled),
      ),
      'the touch keys of a new run',
    );
  },

  // The console shows its focus as a ring around its box, which goes with the focus.
  async focus_ring(page) {
    await waitForPrompt(page, WORKED_PROMPTS[0]);
    const ring = () =>
      page.evaluate(() => {
        const style = getComputedStyle(document.getElementById('terminal'));
        return {
          style: style.outlineStyle,
          width: parseFloat(style.outlineWidth),
          color: style.outlineColor,
          background: getComputedStyle(document.body).backgroundColor,
        };
      });
    check(await terminalHasFocus(page), 'the terminal has no focus');
    const focused = await ring();
    check(
      focused.style === 'solid' &&
        focused.width >= 2 &&
        contrast(focused.color, focused.background) >= 3,
      `the ring: ${JSON.stringify(focused)}`,
    );
    await page.keyboard.press('Tab');
    check((await ring()).style === 'none', 'the ring without the focus');
  },

  // Back while a run is going asks; refused, the run goes on where it was.
  async back_keeps_the_run(page) {
    await typeLine(page, WORKED_PROMPTS[0], '2');
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    const number = await runNumber(page);
    const origin = new URL(page.url()).origin;
    const asked = new Promise((resolve) =>
      page.once('dialog', (dialog) => {
        resolve(dialog.message());
        dialog.dismiss();
      }),
    );
    const left = page
      .waitForURL((url) => url.origin !== origin, {timeout: PATIENCE_MS})
      .then(() => 'left the page');
    await page.goBack();
    const outcome = await Promise.race([asked, left]);
    check(outcome === texts.ASK_LEAVE, `Back: ${outcome}`);
    await waitForPrompt(page, WORKED_PROMPTS[1]);
    check((await runNumber(page)) === number, 'the run was lost');
    await typeLine(page, WORKED_PROMPTS[1], '1');
    await waitForPrompt(page, WORKED_PROMPTS[2]);
  },
});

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
  const context = await launchBrowser(folder, BROWSER_FLAGS[caseName] ?? []);
  if (context === null) {
    console.log('skipped: no chromium on PATH (Debian package chromium)');
    rmSync(folder, {recursive: true, force: true});
    process.exit(SKIP);
  }
  const server = await startServer(normalize(webDir));
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(PATIENCE_MS);
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('worker', (worker) => {
      if (worker.url().endsWith('/rows_worker.js')) ++rowsWorkersMade;
    });
    context.on('request', (request) => {
      const file = new URL(request.url()).pathname.split('/').pop();
      if (file.startsWith('matpow_rows')) rowsModulesFetched.push(file);
    });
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

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error.stack || String(error));
    process.exit(1);
  },
);
