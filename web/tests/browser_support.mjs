// What the page's browser tests and its benchmark share: a static server of their own on
// 127.0.0.1, Debian's chromium found on PATH and started headless with a fresh profile, and
// the waits for a run's end.
import {execFileSync} from 'node:child_process';
import {accessSync, constants, readFileSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {delimiter, extname, join, normalize} from 'node:path';
import process from 'node:process';

// The exit status by which a test says it was skipped.
export const SKIP = 77;

export function findOnPath(names) {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// Serves the page's files with nothing special: no isolation headers, and the module as
// plain bytes rather than application/wasm, as any simple static server might.
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
};

// With {asWasm: true} the module goes out as application/wasm, cacheable, as a server that
// knows the type sends it (the benchmark's start times, with the browser's code cache).
export function startServer(root, {asWasm = false} = {}) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      const wasm = asWasm && extname(file) === '.wasm';
      response.writeHead(200, {
        'Content-Type': wasm
          ? 'application/wasm'
          : (CONTENT_TYPES[extname(file)] ?? 'application/octet-stream'),
        ...(wasm
          ? {'Cache-Control': 'max-age=3600', 'Last-Modified': new Date(0).toUTCString()}
          : {}),
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Whether V8 here uses the processor's fused multiply-add for relaxed_madd (FMA3 on x86-64,
// as node's V8 finds the processor; always on ARM64): where it does, the page's relaxed_madd
// rounds once, unless told otherwise (--js-flags=--no-enable-fma3).
export function v8HasFusedMultiplyAdd() {
  if (process.arch === 'arm64') return true;
  return /\bFMA3=1\b/.test(execFileSync(process.execPath, ['--v8-options'], {encoding: 'utf8'}));
}

// Chromium, headless, with a fresh profile in the folder and any further arguments given
// (the engine's flags, --js-flags=...); null when there is none on PATH. As root it runs
// without its sandbox, which needs an unprivileged user.
export async function launchBrowser(folder, further = []) {
  const browser = findOnPath(['chromium', 'chromium-browser']);
  if (browser === null) return null;
  const {chromium} = await import('playwright-core');
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    ...further,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // The clipboard as a page may use it after a key press, for the tests of paste and copy.
  return chromium.launchPersistentContext(join(folder, 'profile'), {
    executablePath: browser,
    headless: true,
    args,
    acceptDownloads: true,
    viewport: {width: 1000, height: 900},
    permissions: ['clipboard-read', 'clipboard-write'],
  });
}

// Until the page's run (the one with the given number, or any) has ended: its end as the
// page tells it. The terminal may not have drawn the run's last output yet: a test that reads
// the screen waits for the line it expects there.
export async function waitForEnd(page, timeout = 120000, number = null) {
  await page.waitForFunction(
    (number) =>
      document.body.dataset.state === 'ended' &&
      (number === null || window.matpowPage.lastRun().number === number),
    number,
    {timeout},
  );
  return page.evaluate(() => ({
    run: window.matpowPage.lastRun(),
    status: document.getElementById('status').textContent,
  }));
}

export async function openFile(page, folder, bytes) {
  const file = join(folder, 'input.txt');
  writeFileSync(file, bytes);
  await page.setInputFiles('#file', file);
}

// Pastes the text as a browser pastes: a paste event on the terminal's input.
export function dispatchPaste(page, text) {
  return page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document
      .querySelector('#terminal textarea')
      .dispatchEvent(
        new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}),
      );
  }, text);
}
