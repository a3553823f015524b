// The page's own texts without a browser: node --test web/tests/texts.test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import * as texts from '../texts.js';

test('times in the Italian style, tenths only below 10 s', () => {
  const cases = [
    [0, '0,0 s'],
    [1349, '1,3 s'],
    [9999, '9,9 s'],
    [10000, '10 s'],
    [59999, '59 s'],
    [60000, '1 min 0 s'],
    [3599000, '59 min 59 s'],
    [3600000, '1 h 0 min'],
    [47 * 3600000 + 61000, '47 h 1 min'],
    [48 * 3600000, '2 giorni'],
    [25000 * 24 * 3600000, '25.000 giorni'],
  ];
  for (const [ms, text] of cases) assert.equal(texts.duration(ms), text, `${ms} ms`);
});

test("the end says the status and the run's time", () => {
  assert.equal(texts.endText(0, 1300), `Fine: stato di uscita 0, 1,3 s.${texts.RESTART_HINT}`);
  assert.equal(
    texts.endText(1, 250),
    `Fine con errore: stato di uscita 1, 0,2 s.${texts.RESTART_HINT}`,
  );
  assert.equal(
    texts.endText(texts.INTERRUPTED_STATUS, 61000),
    `Interrotto (Ctrl+C): stato di uscita 0xC000013A, 1 min 1 s.${texts.RESTART_HINT}`,
  );
  assert.equal(
    texts.endText(0xc0000005, null),
    `Fine con errore: stato di uscita 0xC0000005.${texts.RESTART_HINT}`,
  );
});

// Each case: the time so far, the progress as the program told it, and the status line.
const COMPUTING = [
  [400, null, 'Calcolo in corso…'],
  [5400, null, 'Calcolo in corso… 5 s'],
  [300, {done: 0, total: 199, sinceFirstMs: 0}, 'Calcolo in corso…: prodotto 1 di 199'],
  // Too early for an estimate: less than a second of products.
  [1200, {done: 3, total: 199, sinceFirstMs: 900}, 'Calcolo in corso… 1 s: prodotto 4 di 199'],
  [
    2500,
    {done: 10, total: 40, sinceFirstMs: 2000},
    'Calcolo in corso… 2 s: prodotto 11 di 40, ne mancano circa 6,0 s',
  ],
  [
    3e6,
    {done: 1234567, total: 2147483646, sinceFirstMs: 3e6},
    'Calcolo in corso… 50 min 0 s: prodotto 1.234.568 di 2.147.483.646, ne mancano circa 60 giorni',
  ],
  [
    9000,
    {done: 40, total: 40, sinceFirstMs: 8000},
    'Calcolo in corso… 9 s: prodotto 40 di 40, ne mancano circa 0,0 s',
  ],
];

test('while computing: the time, then the product being formed of how many, then the estimate', () => {
  for (const [elapsed, progress, text] of COMPUTING) {
    assert.equal(texts.computingText(elapsed, progress), text, JSON.stringify(progress));
  }
});

// The reports a typing person can cause, as the program writes them, each with its help.
const REPORTS = [
  ['EInOutError', 'Invalid numeric input.', /punto.*1\.5 \(non 1,5\)/],
  ['ERangeError', 'Range check error.', /Dimensione/],
  ['EOutOfMemory', 'Out of memory.', /Memoria esaurita/],
  ['EOverflow', 'Floating point overflow.', /troppo grande/],
  ['EZeroDivide', 'Floating point division by zero.', /singolare/],
  ['EInvalidOp', 'Invalid floating point operation.', /infinit/],
];

test('each report a typing person can cause gets one line of help', () => {
  for (const [kind, message, help] of REPORTS) {
    const report = `Exception ${kind} in module matpow.wasm at 00001BBB.\r\n${message}\r\n\r\n`;
    const text = texts.reportHelp(report);
    assert.match(text ?? '', help, kind);
    assert.ok(!text.includes('\n'), `${kind}: one line`);
  }
  assert.equal(texts.HELPED_MESSAGES.length, REPORTS.length);
});

test('no help for other reports, or for text that is no report', () => {
  assert.equal(
    texts.reportHelp(
      'Exception EAccessViolation in module matpow.wasm at 000004A1.\r\n' +
        "Access violation at address 000004A1 in module 'matpow.wasm'.\r\n",
    ),
    null,
  );
  assert.equal(
    texts.reportHelp(
      'Exception EInOutError in module matpow.wasm at 00000010.\r\nI/O error 232.\r\n',
    ),
    null,
  );
  assert.equal(texts.reportHelp(''), null);
});

test('what a screen reader is told: short output itself, a long one summed up', () => {
  const prompt = '\r\n\r\nElemento [1,1] : ';
  assert.equal(texts.spokenOutput({text: prompt, lines: 2, resultRows: null}), 'Elemento [1,1] :');
  const lines = texts.SPOKEN_LINES + 1;
  assert.equal(
    texts.spokenOutput({text: 'x\r\n'.repeat(lines), lines, resultRows: [200, 200]}),
    'Risultato: 200 righe di 200 elementi',
  );
  assert.equal(
    texts.spokenOutput({text: '', lines: 40003, resultRows: null}),
    '40.003 righe di output',
  );
  assert.equal(texts.endSpoken(0), 'stato di uscita 0');
  assert.equal(texts.endSpoken(texts.INTERRUPTED_STATUS), 'Interrotto (Ctrl+C)');
});
