// The console's own logic, without the terminal that shows it: the queue of typed keys, the
// editing of the line a read waits for, the lines typed ahead, and where their echoes go.
//
// The console works as a Windows console in line mode: keys typed while the program reads
// are echoed and edited on the line, Enter hands the line over ending in CR LF, Ctrl+Z puts
// the end-of-input byte 26 on the line, and Ctrl+C ends the process at once. Keys typed
// while the program is not reading wait in the queue and are echoed when the next read
// takes them, so pasted lines come out one per read, each after its prompt.

export const END_OF_INPUT = 26;
export const INTERRUPT = '\x03';

// The program's bytes are text in its code page; every byte is one character.
export const decoder = new TextDecoder('windows-1252');

// Typed text in the same code page, byte by byte; a character it lacks becomes "?".
const CODE_PAGE = new Map(
  Array.from({length: 256}, (_, byte) => [decoder.decode(Uint8Array.of(byte)), byte]),
);
const MISSING_CHARACTER = 63;

export function toBytes(characters) {
  return Uint8Array.from(characters, (c) => CODE_PAGE.get(c) ?? MISSING_CHARACTER);
}

// Typed and pasted text not yet taken by a read: the pieces as they came and where the next
// character is, so that taking one costs the same however much is queued (a pasted 200 × 200
// input is some 400,000 characters).
export function newKeyQueue() {
  return {pieces: [], piece: 0, at: 0};
}

export function queueKeys(queue, text) {
  if (text.length > 0) queue.pieces.push(text);
}

export function hasKeys(queue) {
  return queue.piece < queue.pieces.length;
}

// The next character (a whole code point), or undefined when none is queued.
export function takeKey(queue) {
  if (!hasKeys(queue)) return undefined;
  const text = queue.pieces[queue.piece];
  const character = String.fromCodePoint(text.codePointAt(queue.at));
  queue.at += character.length;
  if (queue.at >= text.length) {
    queue.pieces[queue.piece] = '';
    ++queue.piece;
    queue.at = 0;
    // The taken pieces go once they are half the list, which keeps the cost per piece fixed.
    if (queue.piece * 2 >= queue.pieces.length) {
      queue.pieces.splice(0, queue.piece);
      queue.piece = 0;
    }
  }
  return character;
}

// What the terminal hands over for typed or pasted text, as the console takes it: line ends
// as Enter, and the text before a Ctrl+C, which ends the process. A cursor or function key
// (an escape sequence) is nothing: the line has no such keys.
export function typedKeys(data) {
  if (data.startsWith('\x1b')) return {text: '', interrupted: false};
  const text = data.replace(/\r?\n/g, '\r');
  const interruptAt = text.indexOf(INTERRUPT);
  if (interruptAt < 0) return {text, interrupted: false};
  return {text: text.slice(0, interruptAt), interrupted: true};
}

// One key's edit of the line (an array of {character, shown}): true when it ends the line.
// Gives the key's echo to `show`.
export function editLine(line, character, show) {
  if (character === '\r') return true;
  if (character === '\x7f' || character === '\b') {
    // Reverse wraparound is on, so a backspace at a row's start goes back to the row above.
    const removed = line.pop();
    if (removed) show('\b \b'.repeat(removed.shown.length));
  } else if (character === '\x1a') {
    line.push({character: String.fromCharCode(END_OF_INPUT), shown: '^Z'});
    show('^Z');
  } else if (character === '\t' || character >= ' ') {
    const shown = character === '\t' ? ' ' : character;
    line.push({character, shown});
    show(shown);
  }
  return false;
}

export function lineBytes(line) {
  return Uint8Array.from([...toBytes(line.map((entry) => entry.character).join('')), 13, 10]);
}

// The line as the screen shows it once Enter has ended it.
export function lineEcho(line) {
  return `${line.map((entry) => entry.shown).join('')}\r\n`;
}

// The whole lines after the first that are queued already, edited, each with its echo: the
// worker hands them to the reads to come and echoes each as its read takes it. What follows
// the last whole line stays queued, for editing as it is typed.
export function linesAhead(keys) {
  const ahead = [];
  let line = [];
  let raw = '';
  while (hasKeys(keys)) {
    const character = takeKey(keys);
    raw += character;
    if (editLine(line, character, () => {})) {
      ahead.push({bytes: lineBytes(line), echo: lineEcho(line)});
      line = [];
      raw = '';
    }
  }
  queueKeys(keys, raw);
  return ahead;
}

// The console's line editing for a read that waits, over the queued keys: the echo of every
// key taken, in one piece for the terminal, and once Enter has ended the line, the line's
// bytes, its echo, and the whole lines queued after it. `line` is the edited line so far,
// which the edit changes; null for `handed` while the read still waits.
export function readLine(keys, line) {
  let echo = '';
  while (hasKeys(keys)) {
    if (!editLine(line, takeKey(keys), (shown) => (echo += shown))) continue;
    const handed = {bytes: lineBytes(line), echo: lineEcho(line), ahead: linesAhead(keys)};
    line.length = 0;
    return {echo: `${echo}\r\n`, handed};
  }
  return {echo, handed: null};
}

// The program's text with the console's echoes of lines typed ahead put in their places.
export function withEchoes(text, echoes) {
  if (echoes.length === 0) return text;
  const parts = [];
  let at = 0;
  for (const [offset, echo] of echoes) {
    parts.push(text.slice(at, offset), echo);
    at = offset;
  }
  parts.push(text.slice(at));
  return parts.join('');
}
