// The page: a console in a terminal (its logic in console.js), and runs of matpow.wasm in a
// worker (worker.js), which speaks to the page in the messages of messages.js. The page's
// own texts are those of texts.js.
import {decoder, newKeyQueue, queueKeys, readLine, typedKeys, withEchoes} from './console.js';
import * as messages from './messages.js';
import * as texts from './texts.js';

const MIN_COLUMNS = 80;
// The program's widest line, the banner's box: a window too narrow for 80 columns still
// shows this many, in a smaller font, so that no line of the dialogue needs a sideways scroll.
const WIDEST_LINE = 58;
const MIN_ROWS = 12;
// The terminal's font sizes in px, the largest first. Down to 10 px for 80 columns or the
// banner; below that only where the banner would otherwise be cut (a phone 320 px wide),
// which pinching the page enlarges.
const READABLE_SIZES = [15, 14, 13, 12, 11, 10];
const NARROW_SIZES = [9.5, 9, 8.5, 8];
// How long a run goes without asking for input before the page says it is computing.
const COMPUTING_DELAY_MS = 150;
// How often the status line of a long computation is brought up to date.
const ELAPSED_STEP_MS = 1000;
// The header the program writes once the power is formed: the read that follows it is the
// final wait for Enter.
const RESULT_HEADER_END = ' risulta :';
// How much of the output between two reads is kept for a screen reader: more than a summary
// needs (the output is then summed up, not read).
const HEARD_CHARACTERS = 4000;
const HEARD_TAIL = 200;

Terminal.strings.promptLabel = texts.PROMPT_LABEL;

const terminal = new Terminal({
  cols: MIN_COLUMNS,
  rows: 30,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
  fontSize: READABLE_SIZES[0],
  // A long run writes tens of thousands of lines (all of them in "Salva output"); the
  // terminal keeps the last 5000, since each kept line costs time as it is written.
  scrollback: 5000,
  convertEol: false,
  cursorBlink: true,
  // The rows as text for screen readers (the page announces the output itself, below).
  screenReaderMode: true,
  // The report's red on black at 6.7:1 (the default red is 3.6:1).
  theme: {background: '#000000', foreground: '#c0c0c0', red: '#ff5f5f', brightRed: '#ff8787'},
});
const fit = new FitAddon.FitAddon();
terminal.loadAddon(fit);
const screenElement = document.getElementById('terminal');
terminal.open(screenElement);

// The terminal's own live region reads out every character written, up to a cut that comes
// long before a result: the page's announcements (announce, below) take its place.
screenElement.querySelector('.live-region')?.remove();

// The rows for screen readers: a blank row is no item to stop at.
const rowsForReaders = screenElement.querySelector('.xterm-accessibility-tree');
function markBlankRows() {
  for (const row of rowsForReaders.children) {
    const blank = row.textContent.trim() === '';
    if (blank) {
      row.setAttribute('aria-hidden', 'true');
      row.removeAttribute('tabindex');
    } else if (row.hasAttribute('aria-hidden')) {
      row.removeAttribute('aria-hidden');
      row.tabIndex = -1;
    }
  }
}
if (rowsForReaders) {
  new MutationObserver(markBlankRows).observe(rowsForReaders, {
    childList: true,
    characterData: true,
    subtree: true,
  });
  markBlankRows();
}

// A phone's keyboard: the one for numbers (the rest of a number's characters are touch keys
// below), and Enter as "send on".
const input = terminal.textarea;
input.setAttribute('inputmode', 'decimal');
input.setAttribute('enterkeyhint', 'enter');

// The largest font that shows 80 columns, else the largest that shows the widest line, else
// the smallest.
function chooseLayout(propose) {
  let last = null;
  for (const [wanted, sizes] of [
    [MIN_COLUMNS, READABLE_SIZES],
    [WIDEST_LINE, [...READABLE_SIZES, ...NARROW_SIZES]],
  ]) {
    for (const fontSize of sizes) {
      last = {fontSize, proposed: propose(fontSize)};
      if (!last.proposed) return null;
      if (last.proposed.cols >= wanted) return last;
    }
  }
  return last;
}

function fitTerminal() {
  const layout = chooseLayout((fontSize) => {
    terminal.options.fontSize = fontSize;
    return fit.proposeDimensions();
  });
  if (layout === null) return;
  terminal.options.fontSize = layout.fontSize;
  terminal.resize(
    Math.max(WIDEST_LINE, layout.proposed.cols),
    Math.max(MIN_ROWS, layout.proposed.rows),
  );
}
fitTerminal();
addEventListener('resize', fitTerminal);

const statusLine = document.getElementById('status');
const progressBar = document.getElementById('progress');
const announcer = document.getElementById('announce');
const reportBox = document.getElementById('report');
const touchKeys = [...document.querySelectorAll('.keys button')];
reportBox.querySelector('p').textContent = texts.REPORT_INTRO;

// The module, compiled once per page load while it downloads, for every run's worker. Sent as
// application/wasm, the response goes to the browser as it is, which then also keeps the
// compiled code in its cache for the next load; a server that sends another type (any simple
// static server may) has its bytes streamed all the same, under that type.
const WASM_TYPE = 'application/wasm';
const modulePromise = fetch('matpow.wasm').then((response) => {
  if (!response.ok) throw new Error(`matpow.wasm: ${response.status}`);
  const type = (response.headers.get('Content-Type') ?? '').split(';')[0].trim().toLowerCase();
  if (type === WASM_TYPE) return WebAssembly.compileStreaming(response);
  return WebAssembly.compileStreaming(
    new Response(response.body, {headers: {'Content-Type': WASM_TYPE}}),
  );
});

// Arguments for the program, from the page's address (?arg=…&arg=…): matpow takes none, and
// the page passes them only for the modules of its tests.
const PROGRAM_ARGUMENTS = new URLSearchParams(location.search).getAll('arg');

// The run going on or ended last; null before the first.
let run = null;
let runsStarted = 0;

function setState(state, text) {
  document.body.dataset.state = state;
  statusLine.textContent = text;
}

function newHeard() {
  return {text: '', lines: 0, tail: ''};
}

function newRun(stdin) {
  return {
    number: ++runsStarted,
    worker: null,
    stdin,
    output: [], // the bytes of standard output, in order
    outputEnd: '', // the last characters of standard output
    resultWritten: false, // the header of the result is out: the next read is the final wait
    transcript: [], // the screen's text as it was shown, typed lines included
    report: '', // standard error
    heard: newHeard(), // the output since the last announcement
    keys: newKeyQueue(),
    line: [], // the line being edited: {character, shown}
    linesHanded: 0,
    reading: false,
    ended: false,
    status: null,
    started: performance.now(),
    busySince: performance.now(),
    milliseconds: null,
    progress: null, // {done, total, firstAt, lastAt}: the power's, as the program tells it
    computingTimer: null,
    elapsedTimer: null,
  };
}

// A run someone would lose something by: one that has been given input and has not ended.
function runGoing(current) {
  return current !== null && !current.ended && (current.stdin !== null || current.linesHanded > 0);
}

// --- What a screen reader is told ----------------------------------------------------------

// The announcement replaces the last one; the report's words are English, the rest Italian.
function announce(parts) {
  announcer.replaceChildren(
    ...parts
      .filter((part) => part.text !== '')
      .map((part) => {
        const span = document.createElement('span');
        span.textContent = `${part.text} `;
        if (part.lang) span.lang = part.lang;
        return span;
      }),
  );
}

function hear(current, text) {
  const heard = current.heard;
  if (heard.text.length < HEARD_CHARACTERS) heard.text += text.slice(0, HEARD_CHARACTERS);
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) ++heard.lines;
  heard.tail = (heard.tail + text).slice(-HEARD_TAIL);
}

// The result's rows and columns, from its last line, once the result is being written.
function resultRows(current) {
  if (!current.resultWritten) return null;
  const last = [...current.heard.tail.matchAll(/Elemento \[(\d+),(\d+)\] : /g)].at(-1);
  return last ? [Number(last[1]), Number(last[2])] : null;
}

function spoken(current) {
  const heard = current.heard;
  const text = texts.spokenOutput({
    text: heard.text,
    lines: heard.text.length >= HEARD_CHARACTERS ? Infinity : heard.lines,
    resultRows: resultRows(current),
  });
  current.heard = newHeard();
  return text;
}

// --- The status line and the progress ------------------------------------------------------

function stopTimers(current) {
  clearTimeout(current.computingTimer);
  clearInterval(current.elapsedTimer);
  current.computingTimer = null;
  current.elapsedTimer = null;
}

function progressView(current) {
  const progress = current.progress;
  if (progress === null) return null;
  return {
    done: progress.done,
    total: progress.total,
    sinceFirstMs: progress.lastAt - progress.firstAt,
  };
}

function showProgress(current) {
  const view = progressView(current);
  const shown = view !== null && document.body.dataset.state === 'computing';
  progressBar.hidden = !shown;
  if (!shown) return;
  progressBar.max = view.total;
  progressBar.value = view.done;
  progressBar.setAttribute(
    'aria-valuetext',
    `${texts.italianInteger(view.done)} di ${texts.italianInteger(view.total)}`,
  );
}

function showComputing(current) {
  if (run !== current || document.body.dataset.state !== 'computing') return;
  statusLine.textContent = texts.computingText(
    performance.now() - current.busySince,
    progressView(current),
  );
  showProgress(current);
}

// The computing notice, once the program has shown its first output (before that it is
// still starting) and has gone a while without asking for input.
function computingSoon(current) {
  stopTimers(current);
  current.busySince = performance.now();
  current.progress = null;
  if (current.output.length === 0) return;
  current.computingTimer = setTimeout(() => {
    if (run !== current || current.ended || current.reading) return;
    setState('computing', '');
    showComputing(current);
    current.elapsedTimer = setInterval(() => showComputing(current), ELAPSED_STEP_MS);
  }, COMPUTING_DELAY_MS);
}

function onProgress(current, done, total) {
  const now = performance.now();
  if (current.progress === null || done === 0) {
    current.progress = {done, total, firstAt: now, lastAt: now};
  } else {
    Object.assign(current.progress, {done, total, lastAt: now});
  }
  showProgress(current);
}

function setTouchKeys(enabled) {
  for (const button of touchKeys) button.disabled = !enabled;
}

function showReport(current) {
  if (current.report === '') return null;
  const help = texts.reportHelp(current.report);
  reportBox.querySelector('pre').textContent = current.report.trimEnd();
  const helpLine = reportBox.querySelector('.report-help');
  helpLine.textContent = help ?? '';
  helpLine.hidden = help === null;
  reportBox.hidden = false;
  return help;
}

function end(current, status) {
  current.ended = true;
  current.reading = false;
  current.status = status;
  current.milliseconds = performance.now() - current.started;
  stopTimers(current);
  if (current.worker !== null) current.worker.terminate();
  // A console whose process has gone takes no more keys: no cursor to suggest otherwise, and
  // no touch keys.
  terminal.options.cursorBlink = false;
  terminal.write('\x1b[?25l');
  setTouchKeys(false);
  progressBar.hidden = true;
  setState('ended', texts.endText(status, current.milliseconds));
  const output = spoken(current);
  const help = showReport(current);
  announce([
    {text: output},
    {text: current.report === '' ? '' : texts.REPORT_INTRO},
    {text: current.report.replace(/\s+/g, ' ').trim(), lang: 'en'},
    {text: help ?? ''},
    {text: `${texts.endSpoken(status)}.`},
  ]);
}

function interrupt(current) {
  const partial = current.line.map((entry) => entry.shown).join('');
  current.transcript.push(`${partial}^C`);
  terminal.write('^C');
  end(current, texts.INTERRUPTED_STATUS);
}

function readingText(current) {
  return current.resultWritten ? texts.READING_ENTER : texts.READING_NUMBER;
}

// --- The console ---------------------------------------------------------------------------

// The console's line editing, for as long as a read waits and typed characters are queued.
// The echo goes to the terminal in one write.
function takeKeys(current) {
  if (!current.reading) return;
  const {echo, handed} = readLine(current.keys, current.line);
  if (handed !== null) {
    current.reading = false;
    current.linesHanded += 1 + handed.ahead.length;
    current.transcript.push(handed.echo);
    current.worker.postMessage(messages.lineMessage(handed.bytes, handed.ahead));
    guardBack();
    setState('running', '');
    computingSoon(current);
  }
  if (echo !== '') terminal.write(echo);
}

// What the console does with typed or pasted text: Ctrl+C at once, the rest queued for the
// reads. After the end no key is read; the status line says how to start again.
function typed(current, data) {
  if (current === null) return;
  if (current.ended) {
    // Taken off, a layout in between, and put on again: the animation runs at every key.
    statusLine.classList.remove('nudge');
    void statusLine.offsetWidth;
    statusLine.classList.add('nudge');
    return;
  }
  const {text, interrupted} = typedKeys(data);
  // The program reads a file, not the console: what is typed is never read.
  if (current.stdin === null) queueKeys(current.keys, text);
  if (interrupted) {
    interrupt(current);
    return;
  }
  takeKeys(current);
}

terminal.onData((data) => typed(run, data));

// Text that comes without a key of its own (an emoji picker, dictation, an on-screen keyboard
// that sends no key events): the terminal in its screen-reader mode leaves it to the page. A
// key's text, an on-screen keyboard's key too (key code 229, whose text the terminal takes
// from the input's value), comes in the input event after the key's own event, and is not
// taken twice.
let keyTyping = false;
input.addEventListener('keydown', () => {
  keyTyping = true;
});
input.addEventListener('keyup', () => {
  keyTyping = false;
});
input.addEventListener('input', (event) => {
  if (event.inputType === 'insertText' && event.data && !keyTyping) typed(run, event.data);
  keyTyping = false;
});

// Keys the terminal would otherwise turn into control characters: Ctrl+V (Cmd+V) pastes and
// Ctrl+C (Cmd+C) with text selected copies, as the browser does, and Tab moves the focus on.
terminal.attachCustomKeyEventHandler((event) => {
  if (event.key === 'Tab') return false;
  const shortcut = (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
  if (!shortcut || event.type !== 'keydown') return true;
  const key = event.key.toLowerCase();
  if (key === 'v') return false;
  if (key === 'c' && terminal.hasSelection()) {
    // The copy is the browser's, from the selection; afterwards a Ctrl+C interrupts again.
    setTimeout(() => terminal.clearSelection(), 0);
    return false;
  }
  return true;
});

function onWorkerMessage(current, message) {
  if (run !== current || current.ended) return;
  if (message.type === messages.OUT) {
    const text = decoder.decode(message.bytes);
    const first = current.output.length === 0;
    current.output.push(message.bytes);
    // The header may come split between two posts: the end of the last is looked at too.
    current.resultWritten ||= (current.outputEnd + text).includes(RESULT_HEADER_END);
    current.outputEnd = text.slice(-RESULT_HEADER_END.length);
    const shown = withEchoes(text, message.echoes);
    current.transcript.push(shown);
    hear(current, text);
    terminal.write(shown);
    if (first && !current.reading) computingSoon(current);
  } else if (message.type === messages.ERR) {
    const text = decoder.decode(message.bytes);
    current.report += text;
    current.transcript.push(text);
    terminal.write(`\x1b[31m${text}\x1b[0m`);
  } else if (message.type === messages.PROGRESS) {
    onProgress(current, message.done, message.total);
  } else if (message.type === messages.READ) {
    current.reading = true;
    stopTimers(current);
    progressBar.hidden = true;
    setState('reading', readingText(current));
    input.setAttribute('enterkeyhint', current.resultWritten ? 'done' : 'enter');
    announce([{text: spoken(current)}]);
    takeKeys(current);
  } else if (message.type === messages.EXIT) {
    end(current, message.status);
  } else if (message.type === messages.BROKEN) {
    console.error(message.text);
    current.ended = true;
    stopTimers(current);
    current.worker.terminate();
    setState('broken', `${texts.BROKEN}${message.text.split('\n')[0]}`);
  }
}

async function start(stdin) {
  if (run !== null && !run.ended) {
    run.ended = true;
    run.worker?.terminate();
    stopTimers(run);
  }
  const current = newRun(stdin);
  run = current;
  // The reset goes through the terminal's queue of writes (ESC c), after whatever the last
  // run handed it that it has not drawn yet: a reset at once would have that drawn on the new
  // run's screen.
  terminal.write('\x1bc');
  terminal.options.cursorBlink = true;
  reportBox.hidden = true;
  progressBar.hidden = true;
  announcer.replaceChildren();
  setTouchKeys(true);
  // A backspace at the start of a wrapped row goes back to the end of the row above, so that
  // erasing a long line erases what it shows.
  terminal.write('\x1b[?45h');
  setState('starting', texts.STARTING);
  // The worker's script loads and starts while the module is still being compiled.
  const worker = new Worker('worker.js', {type: 'module'});
  worker.onmessage = (event) => onWorkerMessage(current, event.data);
  worker.onerror = (event) => {
    if (run === current && !current.ended) {
      setState('broken', `${texts.BROKEN}${event.message ?? 'il worker non parte'}`);
    }
  };
  let module;
  try {
    module = await modulePromise;
  } catch (error) {
    worker.terminate();
    if (run === current) setState('broken', `${texts.BROKEN}${error.message}`);
    return;
  }
  if (run !== current || current.ended) {
    worker.terminate();
    return;
  }
  current.started = performance.now();
  current.worker = worker;
  worker.postMessage(messages.startMessage(module, stdin, PROGRAM_ARGUMENTS));
  if (stdin !== null) guardBack();
  terminal.focus();
}

// Starts afresh, asking first when that would throw away a run that is going.
function startAfresh(stdin) {
  if (runGoing(run) && !confirm(texts.ASK_FIRST)) {
    terminal.focus();
    return;
  }
  start(stdin);
}

// --- Saving --------------------------------------------------------------------------------

function download(parts, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(parts, {type: 'application/octet-stream'}));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// The screen's text as the user saw it: the program's output, the typed lines as they were
// echoed, the report; the line being typed too.
function transcriptText(current) {
  if (current === null) return '';
  const typing = current.ended ? '' : current.line.map((entry) => entry.shown).join('');
  return current.transcript.join('') + typing;
}

const fileInput = document.getElementById('file');
document.getElementById('open').addEventListener('click', () => fileInput.click());
fileInput.addEventListener('change', async () => {
  const file = fileInput.files[0];
  fileInput.value = '';
  if (file) startAfresh(new Uint8Array(await file.arrayBuffer()));
  else terminal.focus();
});
fileInput.addEventListener('cancel', () => terminal.focus());
document.getElementById('save').addEventListener('click', () => {
  download(run === null ? [] : run.output, 'matpow-output.txt');
  terminal.focus();
});
document.getElementById('save-transcript').addEventListener('click', () => {
  download([new TextEncoder().encode(transcriptText(run))], 'matpow-trascrizione.txt');
  terminal.focus();
});
document.getElementById('again').addEventListener('click', () => startAfresh(null));

// The touch keys: the keys a phone's keyboard lacks, and the characters of a number that a
// keyboard for numbers may lack. They leave the focus (and the phone's keyboard) on the
// terminal.
const TOUCH_KEYS = {enter: '\r', interrupt: '\x03', 'end-of-input': '\x1a'};
for (const button of touchKeys) {
  button.addEventListener('pointerdown', (event) => event.preventDefault());
  button.addEventListener('click', () => {
    typed(run, TOUCH_KEYS[button.dataset.key] ?? button.dataset.text);
    terminal.focus();
  });
}

// --- Leaving -------------------------------------------------------------------------------

// Back, while a run is going, comes first to an entry of the page's own, so that the page can
// ask before the run is lost; refused, the run goes on.
let backGuarded = false;
let leaving = false;

function guardBack() {
  if (backGuarded) return;
  history.pushState({matpow: 'run'}, '');
  backGuarded = true;
}

addEventListener('popstate', () => {
  if (!backGuarded) return;
  backGuarded = false;
  if (runGoing(run) && !confirm(texts.ASK_LEAVE)) {
    guardBack();
    terminal.focus();
    return;
  }
  leaving = true;
  history.back();
});

addEventListener('beforeunload', (event) => {
  if (runGoing(run) && !leaving) event.preventDefault();
});
addEventListener('pageshow', () => {
  leaving = false;
});

// For the page's tests: the last run's end, its time and its output bytes.
window.matpowPage = {
  lastRun: () =>
    run && {
      number: run.number,
      ended: run.ended,
      status: run.status,
      milliseconds: run.milliseconds,
    },
  output: () => Array.from(new Uint8Array(run ? run.output.flatMap((piece) => [...piece]) : [])),
  outputLength: () => (run ? run.output.reduce((length, piece) => length + piece.length, 0) : 0),
  transcript: () => transcriptText(run),
  columns: () => terminal.cols,
  rows: () => terminal.rows,
  fontSize: () => terminal.options.fontSize,
  screen: () => {
    const buffer = terminal.buffer.active;
    const lines = [];
    // A line longer than the terminal is wide goes on in the rows marked as wrapped.
    for (let i = 0; i < buffer.length; ++i) {
      const row = buffer.getLine(i);
      if (row.isWrapped && lines.length > 0)
        lines[lines.length - 1] += row.translateToString(false);
      else lines.push(row.translateToString(false));
    }
    for (let i = 0; i < lines.length; ++i) lines[i] = lines[i].trimEnd();
    while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
    return lines;
  },
  // The characters drawn in red, line by line, with the lines that have none left out.
  redText: () => {
    const buffer = terminal.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; ++i) {
      const line = buffer.getLine(i);
      let red = '';
      for (let j = 0; j < line.length; ++j) {
        const cell = line.getCell(j);
        if (cell.isFgPalette() && cell.getFgColor() === 1) red += cell.getChars() || ' ';
      }
      if (red !== '') lines.push(red);
    }
    return lines;
  },
};

start(null);
