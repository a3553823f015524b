// The page: a console in a terminal (its logic in console.js), and runs of matpow.wasm in a
// worker (worker.js), which speaks to the page in the messages of messages.js.
import {
  decoder,
  hasKeys,
  newKeyQueue,
  queueKeys,
  readLine,
  typedKeys,
  withEchoes,
} from './console.js';
import * as messages from './messages.js';
import * as texts from './texts.js';

const MIN_COLUMNS = 80;
// The program's widest line, the banner's box: a window too narrow for 80 columns still
// shows this many, in a smaller font, so that no line of the dialogue needs a sideways scroll.
const WIDEST_LINE = 58;
const MIN_ROWS = 24;
// The terminal's font sizes in px, the largest first; below 10 px it is no longer readable.
const FONT_SIZES = [15, 14, 13, 12, 11, 10];
// How long a run goes without asking for input before the page says it is computing.
const COMPUTING_DELAY_MS = 150;
// How often the time of a long computation is brought up to date.
const ELAPSED_STEP_MS = 1000;
// The header the program writes once the power is formed: the read that follows it is the
// final wait for Enter.
const RESULT_HEADER_END = ' risulta :';

Terminal.strings.promptLabel = texts.PROMPT_LABEL;
Terminal.strings.tooMuchOutput = 'Troppe righe da leggere: la console ne mostra le ultime';

const terminal = new Terminal({
  cols: MIN_COLUMNS,
  rows: 30,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
  fontSize: FONT_SIZES[0],
  // A long run writes tens of thousands of lines (all of them in "Salva output"); the
  // terminal keeps the last 5000, since each kept line costs time as it is written.
  scrollback: 5000,
  convertEol: false,
  cursorBlink: true,
  // The rows as text for screen readers, with new output announced.
  screenReaderMode: true,
  // The report's red on black at 6.7:1 (the default red is 3.6:1).
  theme: {background: '#000000', foreground: '#c0c0c0', red: '#ff5f5f', brightRed: '#ff8787'},
});
const fit = new FitAddon.FitAddon();
terminal.loadAddon(fit);
terminal.open(document.getElementById('terminal'));

// The largest font that shows 80 columns, else the largest that shows the widest line, else
// the smallest readable one.
function chooseLayout(propose) {
  let last = null;
  for (const wanted of [MIN_COLUMNS, WIDEST_LINE]) {
    for (const fontSize of FONT_SIZES) {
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
  terminal.resize(Math.max(WIDEST_LINE, layout.proposed.cols), Math.max(MIN_ROWS, layout.proposed.rows));
}
fitTerminal();
addEventListener('resize', fitTerminal);

const statusLine = document.getElementById('status');
// The module, compiled once per page load while it downloads, for every run's worker. Sent as
// application/wasm, the response goes to the browser as it is, which then also keeps the
// compiled code in its cache for the next load; a server that sends another type (any simple
// static server may) has its bytes streamed all the same, under that type.
const WASM_TYPE = 'application/wasm';
const modulePromise = fetch('matpow.wasm').then((response) => {
  if (!response.ok) throw new Error(`matpow.wasm: ${response.status}`);
  const type = (response.headers.get('Content-Type') ?? '').split(';')[0].trim().toLowerCase();
  if (type === WASM_TYPE) return WebAssembly.compileStreaming(response);
  return WebAssembly.compileStreaming(new Response(response.body, {headers: {'Content-Type': WASM_TYPE}}));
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


function newRun(stdin) {
  return {
    number: ++runsStarted,
    worker: null,
    stdin,
    output: [],  // the bytes of standard output, in order
    outputEnd: '',  // the last characters of standard output
    resultWritten: false,  // the header of the result is out: the next read is the final wait
    keys: newKeyQueue(),
    line: [],  // the line being edited: {character, shown}
    linesHanded: 0,
    reading: false,
    ended: false,
    status: null,
    started: performance.now(),
    busySince: performance.now(),
    milliseconds: null,
    computingTimer: null,
    elapsedTimer: null,
  };
}

// A run someone would lose something by: one that has been given input and has not ended.
function runGoing(current) {
  return current !== null && !current.ended && (current.stdin !== null || current.linesHanded > 0);
}

function stopTimers(current) {
  clearTimeout(current.computingTimer);
  clearInterval(current.elapsedTimer);
  current.computingTimer = null;
  current.elapsedTimer = null;
}

function computingText(current) {
  return texts.computingText(performance.now() - current.busySince, null);
}

// The computing notice, once the program has shown its first output (before that it is
// still starting) and has gone a while without asking for input.
function computingSoon(current) {
  stopTimers(current);
  current.busySince = performance.now();
  if (current.output.length === 0) return;
  current.computingTimer = setTimeout(() => {
    if (run !== current || current.ended || current.reading) return;
    setState('computing', computingText(current));
    current.elapsedTimer = setInterval(() => {
      if (run === current && document.body.dataset.state === 'computing') statusLine.textContent = computingText(current);
    }, ELAPSED_STEP_MS);
  }, COMPUTING_DELAY_MS);
}

function end(current, status) {
  current.ended = true;
  current.reading = false;
  current.status = status;
  current.milliseconds = performance.now() - current.started;
  stopTimers(current);
  if (current.worker !== null) current.worker.terminate();
  // A console whose process has gone takes no more keys: no cursor to suggest otherwise.
  terminal.options.cursorBlink = false;
  terminal.write('\x1b[?25l');
  setState('ended', texts.endText(status, null));
}

function interrupt(current) {
  terminal.write('^C');
  end(current, texts.INTERRUPTED_STATUS);
}

function readingText(current) {
  return current.resultWritten ? texts.READING_ENTER : texts.READING_NUMBER;
}

// The console's line editing, for as long as a read waits and typed characters are queued.
// The echo goes to the terminal in one write.
function takeKeys(current) {
  if (!current.reading) return;
  const {echo, handed} = readLine(current.keys, current.line);
  if (handed !== null) {
    current.reading = false;
    current.linesHanded += 1 + handed.ahead.length;
    current.worker.postMessage(messages.lineMessage(handed.bytes, handed.ahead));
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
    terminal.write(withEchoes(text, message.echoes));
    if (first && !current.reading) computingSoon(current);
  } else if (message.type === messages.ERR) {
    terminal.write(`\x1b[31m${decoder.decode(message.bytes)}\x1b[0m`);
  } else if (message.type === messages.READ) {
    current.reading = true;
    stopTimers(current);
    setState('reading', readingText(current));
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

function notServed() {
  modulePromise.catch(() => {});
  terminal.write(`\x1b[31m${texts.NOT_SERVED}\x1b[0m\r\n`);
  setState('broken', texts.NOT_SERVED);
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
  // A backspace at the start of a wrapped row goes back to the end of the row above, so that
  // erasing a long line erases what it shows.
  terminal.write('\x1b[?45h');
  if (location.protocol === 'file:') {
    notServed();
    return;
  }
  setState('starting', texts.STARTING);
  // The worker's script loads and starts while the module is still being compiled.
  const worker = new Worker('worker.js', {type: 'module'});
  worker.onmessage = (event) => onWorkerMessage(current, event.data);
  worker.onerror = (event) => {
    if (run === current && !current.ended) setState('broken', `${texts.BROKEN}${event.message ?? 'il worker non parte'}`);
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

function saveOutput() {
  const bytes = run === null ? [] : run.output;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(bytes, {type: 'application/octet-stream'}));
  link.download = 'matpow-output.txt';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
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
  saveOutput();
  terminal.focus();
});
document.getElementById('again').addEventListener('click', () => startAfresh(null));

// The touch keys: the keys a phone's keyboard lacks. They leave the focus (and the phone's
// keyboard) on the terminal.
const TOUCH_KEYS = {enter: '\r', interrupt: '\x03', 'end-of-input': '\x1a'};
for (const button of document.querySelectorAll('.keys button')) {
  button.addEventListener('pointerdown', (event) => event.preventDefault());
  button.addEventListener('click', () => {
    typed(run, TOUCH_KEYS[button.dataset.key]);
    terminal.focus();
  });
}

addEventListener('beforeunload', (event) => {
  if (runGoing(run)) event.preventDefault();
});

// For the page's tests: the last run's end, its time and its output bytes.
window.matpowPage = {
  lastRun: () => run && {number: run.number, ended: run.ended, status: run.status,
                         milliseconds: run.milliseconds},
  output: () => Array.from(new Uint8Array(run ? run.output.flatMap((piece) => [...piece]) : [])),
  outputLength: () => (run ? run.output.reduce((length, piece) => length + piece.length, 0) : 0),
  columns: () => terminal.cols,
  rows: () => terminal.rows,
  fontSize: () => terminal.options.fontSize,
  screen: () => {
    const buffer = terminal.buffer.active;
    const lines = [];
    // A line longer than the terminal is wide goes on in the rows marked as wrapped.
    for (let i = 0; i < buffer.length; ++i) {
      const row = buffer.getLine(i);
      if (row.isWrapped && lines.length > 0) lines[lines.length - 1] += row.translateToString(false);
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
