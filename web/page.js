// The page: a console in a terminal, and runs of matpow.wasm in a worker (worker.js).
//
// The console works as a Windows console in line mode: keys typed while the program reads
// are echoed and edited on the line, Enter hands the line over ending in CR LF, Ctrl+Z puts
// the end-of-input byte 26 on the line, and Ctrl+C ends the process at once. Keys typed
// while the program is not reading wait in the console's queue and are echoed when the next
// read takes them, so pasted lines come out one per read, each after its prompt.
'use strict';

// The status a process ended by the console interrupt gets on Windows, STATUS_CONTROL_C_EXIT.
const INTERRUPTED_STATUS = 0xC000013A;
const END_OF_INPUT = 26;
const MIN_COLUMNS = 80;
const MIN_ROWS = 24;
// How long a run goes without asking for input before the page says it is computing.
const COMPUTING_DELAY_MS = 150;

const terminal = new Terminal({
  cols: MIN_COLUMNS,
  rows: 30,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
  fontSize: 15,
  // A long run writes tens of thousands of lines (all of them in "Salva output"); the
  // terminal keeps the last 5000, since each kept line costs time as it is written.
  scrollback: 5000,
  convertEol: false,
  cursorBlink: true,
  theme: {background: '#000000', foreground: '#c0c0c0'},
});
const fit = new FitAddon.FitAddon();
terminal.loadAddon(fit);
terminal.open(document.getElementById('terminal'));

function fitTerminal() {
  const proposed = fit.proposeDimensions();
  if (!proposed) return;
  terminal.resize(Math.max(MIN_COLUMNS, proposed.cols), Math.max(MIN_ROWS, proposed.rows));
}
fitTerminal();
addEventListener('resize', fitTerminal);

const statusLine = document.getElementById('status');
// The program's bytes are text in its code page; every byte is one character.
const decoder = new TextDecoder('windows-1252');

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

function showStatus(status) {
  if (status === INTERRUPTED_STATUS)
    return 'Interrotto (Ctrl+C): stato di uscita 0xC000013A';
  if (status > 0x7fffffff) return `Fine: stato di uscita 0x${status.toString(16).toUpperCase()}`;
  return `Fine: stato di uscita ${status}`;
}

// Typed text in the same code page, byte by byte; a character it lacks becomes "?".
const CODE_PAGE = new Map(Array.from({length: 256}, (_, byte) => [decoder.decode(Uint8Array.of(byte)), byte]));
const MISSING_CHARACTER = 63;

function toBytes(characters) {
  return Uint8Array.from(characters, (c) => CODE_PAGE.get(c) ?? MISSING_CHARACTER);
}

function newRun(stdin) {
  return {
    number: ++runsStarted,
    worker: null,
    stdin,
    output: [],  // the bytes of standard output, in order
    keys: [],  // typed characters not yet taken by a read
    line: [],  // the line being edited: {character, shown}
    reading: false,
    ended: false,
    status: null,
    started: performance.now(),
    milliseconds: null,
    computingTimer: null,
  };
}

function computingSoon(current) {
  clearTimeout(current.computingTimer);
  current.computingTimer = setTimeout(() => {
    if (run === current && !current.ended && !current.reading) setState('computing', 'Calcolo in corso…');
  }, COMPUTING_DELAY_MS);
}

function end(current, status) {
  current.ended = true;
  current.reading = false;
  current.status = status;
  current.milliseconds = performance.now() - current.started;
  clearTimeout(current.computingTimer);
  if (current.worker !== null) current.worker.terminate();
  setState('ended', showStatus(status));
}

function interrupt(current) {
  terminal.write('^C');
  end(current, INTERRUPTED_STATUS);
}

// The console's line editing, for as long as a read waits and typed characters are queued.
function takeKeys(current) {
  while (current.reading && current.keys.length > 0) {
    const character = current.keys.shift();
    if (character === '\r') {
      const bytes = [...toBytes(current.line.map((entry) => entry.character).join('')), 13, 10];
      current.line = [];
      current.reading = false;
      terminal.write('\r\n');
      current.worker.postMessage({type: 'line', bytes: Uint8Array.from(bytes)});
      setState('running', '');
      computingSoon(current);
    } else if (character === '\x7f' || character === '\b') {
      const removed = current.line.pop();
      if (removed) terminal.write('\b \b'.repeat(removed.shown.length));
    } else if (character === '\x1a') {
      current.line.push({character: String.fromCharCode(END_OF_INPUT), shown: '^Z'});
      terminal.write('^Z');
    } else if (character === '\t' || character >= ' ') {
      current.line.push({character, shown: character === '\t' ? ' ' : character});
      terminal.write(character === '\t' ? ' ' : character);
    }
  }
}

terminal.onData((data) => {
  if (run === null || run.ended) return;
  if (data.startsWith('\x1b')) return;  // a cursor or function key: the line has no such keys
  for (const character of data.replace(/\r?\n/g, '\r')) {
    if (character === '\x03') {
      interrupt(run);
      return;
    }
    // The program reads a file, not the console: what is typed is never read.
    if (run.stdin === null) run.keys.push(character);
  }
  takeKeys(run);
});

function onWorkerMessage(current, message) {
  if (run !== current || current.ended) return;
  if (message.type === 'out') {
    current.output.push(message.bytes);
    terminal.write(decoder.decode(message.bytes));
  } else if (message.type === 'err') {
    terminal.write(`\x1b[31m${decoder.decode(message.bytes)}\x1b[0m`);
  } else if (message.type === 'read') {
    current.reading = true;
    clearTimeout(current.computingTimer);
    setState('reading', '');
    takeKeys(current);
  } else if (message.type === 'exit') {
    end(current, message.status);
  } else if (message.type === 'broken') {
    console.error(message.text);
    current.ended = true;
    current.worker.terminate();
    setState('broken', `Errore della pagina: ${message.text.split('\n')[0]}`);
  }
}

async function start(stdin) {
  if (run !== null && !run.ended) {
    run.ended = true;
    run.worker?.terminate();
    clearTimeout(run.computingTimer);
  }
  const current = newRun(stdin);
  run = current;
  terminal.reset();
  setState('starting', 'Avvio…');
  let module;
  try {
    module = await modulePromise;
  } catch (error) {
    setState('broken', `Errore della pagina: ${error.message}`);
    return;
  }
  if (run !== current) return;
  current.started = performance.now();
  current.worker = new Worker('worker.js', {type: 'module'});
  current.worker.onmessage = (event) => onWorkerMessage(current, event.data);
  current.worker.onerror = (event) => {
    if (run === current && !current.ended) setState('broken', `Errore della pagina: ${event.message ?? 'il worker non parte'}`);
  };
  setState('running', '');
  computingSoon(current);
  current.worker.postMessage({type: 'start', module, stdin, args: PROGRAM_ARGUMENTS});
  terminal.focus();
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
  if (file) start(new Uint8Array(await file.arrayBuffer()));
});
document.getElementById('save').addEventListener('click', saveOutput);
document.getElementById('again').addEventListener('click', () => start(null));

// For the page's tests: the last run's end, its time and its output bytes.
window.matpowPage = {
  lastRun: () => run && {number: run.number, ended: run.ended, status: run.status,
                         milliseconds: run.milliseconds},
  output: () => Array.from(new Uint8Array(run ? run.output.flatMap((piece) => [...piece]) : [])),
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
