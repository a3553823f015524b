// The console's logic without a browser: node --test web/tests/console.test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {
  END_OF_INPUT,
  editLine,
  hasKeys,
  lineBytes,
  linesAhead,
  newKeyQueue,
  queueKeys,
  readLine,
  takeKey,
  toBytes,
  typedKeys,
  withEchoes,
} from '../console.js';

function drain(queue) {
  let taken = '';
  while (hasKeys(queue)) taken += takeKey(queue);
  return taken;
}

test('the key queue gives back what was queued, in order, whole code points', () => {
  const queue = newKeyQueue();
  for (const piece of ['12', '', '\r3', '😀x', 'y']) queueKeys(queue, piece);
  assert.equal(takeKey(queue), '1');
  assert.equal(takeKey(queue), '2');
  queueKeys(queue, 'z');
  assert.equal(drain(queue), '\r3😀xyz');
  assert.equal(takeKey(queue), undefined);
});

test('the key queue drops taken pieces, so it does not grow with what was taken', () => {
  const queue = newKeyQueue();
  for (let i = 0; i < 1000; ++i) {
    queueKeys(queue, 'ab');
    assert.equal(takeKey(queue) + takeKey(queue), 'ab');
  }
  assert.ok(queue.pieces.length <= 2, `${queue.pieces.length} pieces kept`);
});

// Each case: the keys typed at a read, the bytes handed over and the echo on the screen.
const EDITS = [
  {name: 'a number and Enter', keys: '12\r', bytes: '12\r\n', echo: '12\r\n'},
  {
    name: 'backspace erases one character',
    keys: '37\x7f\x7f2\r',
    bytes: '2\r\n',
    echo: '37\b \b\b \b2\r\n',
  },
  {
    name: 'backspace past the start erases nothing',
    keys: '\x7f\b5\r',
    bytes: '5\r\n',
    echo: '5\r\n',
  },
  {
    name: 'Ctrl+Z is byte 26, shown ^Z, erased whole',
    keys: '\x1a\x7f\x1a\r',
    bytes: '\x1a\r\n',
    echo: '^Z\b \b\b \b^Z\r\n',
  },
  {name: 'tab is kept and shown as a blank', keys: '1\t2\r', bytes: '1\t2\r\n', echo: '1 2\r\n'},
  {
    name: 'other control characters are nothing',
    keys: '\x01\x024\r',
    bytes: '4\r\n',
    echo: '4\r\n',
  },
  {
    name: 'a character outside the code page is ?',
    keys: 'è😀\r',
    bytes: '\xe8?\r\n',
    echo: 'è😀\r\n',
  },
  {name: 'an empty line', keys: '\r', bytes: '\r\n', echo: '\r\n'},
];

for (const edit of EDITS) {
  test(`a read's line: ${edit.name}`, () => {
    const queue = newKeyQueue();
    queueKeys(queue, edit.keys);
    const line = [];
    const {echo, handed} = readLine(queue, line);
    assert.equal(echo, edit.echo);
    assert.deepEqual([...handed.bytes], [...Buffer.from(edit.bytes, 'latin1')]);
    assert.deepEqual(line, [], 'the edited line is empty again');
  });
}

test('a read without Enter keeps its line for the keys to come', () => {
  const queue = newKeyQueue();
  const line = [];
  queueKeys(queue, '4');
  assert.deepEqual(readLine(queue, line), {echo: '4', handed: null});
  queueKeys(queue, '\x7f7\r');
  const {echo, handed} = readLine(queue, line);
  assert.equal(echo, '\b \b7\r\n');
  assert.equal(Buffer.from(handed.bytes).toString('latin1'), '7\r\n');
});

test('lines typed ahead go with the read, each edited and echoed; the rest stays queued', () => {
  const queue = newKeyQueue();
  queueKeys(queue, '2\r3\r1x\x7f\r\x1a\r9');
  const {echo, handed} = readLine(queue, []);
  assert.equal(echo, '2\r\n', "only the read's own line is echoed at once");
  assert.equal(Buffer.from(handed.bytes).toString('latin1'), '2\r\n');
  assert.deepEqual(
    handed.ahead.map((line) => [Buffer.from(line.bytes).toString('latin1'), line.echo]),
    [
      ['3\r\n', '3\r\n'],
      ['1\r\n', '1\r\n'],
      ['\x1a\r\n', '^Z\r\n'],
    ],
  );
  assert.equal(drain(queue), '9', 'the unfinished line waits, unedited');
});

test('lines ahead keep an unfinished line raw, for its editing when it is typed on', () => {
  const queue = newKeyQueue();
  queueKeys(queue, '12\x7f');
  assert.deepEqual(linesAhead(queue), []);
  assert.equal(drain(queue), '12\x7f');
});

test('typed text: line ends become Enter, Ctrl+C cuts it, escape sequences are nothing', () => {
  assert.deepEqual(typedKeys('1\r\n2\n3\r'), {text: '1\r2\r3\r', interrupted: false});
  assert.deepEqual(typedKeys('12\x0334'), {text: '12', interrupted: true});
  assert.deepEqual(typedKeys('\x03'), {text: '', interrupted: true});
  assert.deepEqual(typedKeys('\x1b[D'), {text: '', interrupted: false});
});

test('echoes of lines typed ahead go before the byte at their offset', () => {
  const prompts = 'a : b : c';
  assert.equal(withEchoes(prompts, []), prompts);
  assert.equal(
    withEchoes(prompts, [
      [4, '1\r\n'],
      [8, '2\r\n'],
    ]),
    'a : 1\r\nb : 2\r\nc',
  );
  assert.equal(withEchoes('x', [[1, '3\r\n']]), 'x3\r\n');
  assert.equal(withEchoes('', [[0, '3\r\n']]), '3\r\n');
});

test('the code page: each of its 256 characters is its byte, others are ?', () => {
  const decoder = new TextDecoder('windows-1252');
  for (let byte = 0; byte < 256; ++byte) {
    const character = decoder.decode(Uint8Array.of(byte));
    // (node's decoder takes windows-1252 as Latin-1, a browser's gives € for 0x80 and so on:
    // either way each character stands for its own byte)
    assert.deepEqual([...toBytes(character)], [byte], `byte ${byte}`);
  }
  assert.deepEqual([...toBytes('Ωé')], [63, 0xe9]);
  assert.equal(END_OF_INPUT, 26);
});

test('editLine reports the end of the line only for Enter', () => {
  const line = [];
  const shown = [];
  for (const key of '1\x1a\t')
    assert.equal(
      editLine(line, key, (s) => shown.push(s)),
      false,
    );
  assert.equal(
    editLine(line, '\r', () => {}),
    true,
  );
  assert.deepEqual(shown, ['1', '^Z', ' ']);
  assert.equal(Buffer.from(lineBytes(line)).toString('latin1'), '1\x1a\t\r\n');
});
