// A 1 MB reply reaching a Chromium page: `load_config` of a 1 MB crosshair document from the real
// headless program, against the same bytes sent by a trivial WebSocket server (Node's http module
// and a hand-made frame) to a blank page, in one run. Everything stays on loopback.
//
//   node bench/shell/browser_reply.mjs [build dir] [rounds]      (defaults: build, 40)
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const top = resolve(import.meta.dirname, '../..');
const build = resolve(process.argv[2] ?? join(top, 'build'));
const rounds = Number(process.argv[3] ?? 40);
const { chromium } = createRequire(join(top, 'ui/package.json'))('playwright-core');

// Crosshair presets, indented on disk as the program writes them, about 1 MB in the reply.
function crosshairDocument() {
  const presets = [];
  let compact = 0;
  for (let i = 0; compact < 1 << 20; ++i) {
    const preset = {
      name: `Preset ${i}`,
      color: '#00ff88',
      opacity: 0.85,
      size: 24 + (i % 8),
      thickness: 2,
      gap: 4,
      outline: { enabled: true, color: '#000000', width: 1 },
      shape: ['cross', 'dot', 'circle', 'chevron'][i % 4],
      notes: 'x'.repeat(120),
    };
    presets.push(preset);
    compact += JSON.stringify(preset).length + 1;
  }
  return { version: 1, presets, active: 'Preset 0' };
}

// The program stores its documents with every object's keys in ascending order.
function sortedKeys(value) {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedKeys(value[key])]));
}

function startProgram(folder) {
  const environment = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!name.startsWith('PYLARIX_') && name !== 'HOME' && !name.startsWith('XDG_')) environment[name] = value;
  }
  Object.assign(environment, {
    HOME: join(folder, 'home'),
    XDG_CONFIG_HOME: join(folder, 'home'),
    PYLARIX_DATA_DIR: join(folder, 'data'),
    PYLARIX_PLATFORM_STATE: join(folder, 'state'),
    PYLARIX_HOST: 'headless',
    PYLARIX_PORT: '0',
  });
  const child = spawn(join(build, 'src/app/pylarix'), [], { env: environment, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((ready, fail) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      out += text;
      const found = /^Pylarix main window: (\S+)$/m.exec(out);
      if (found) ready({ child, url: found[1] });
    });
    child.once('exit', (code) => fail(new Error(`the program ended with ${code} before its main window`)));
  });
}

// Answers every message on its socket with the payload, as one unmasked text frame.
function startTrivialServer(payload) {
  const body = Buffer.from(payload);
  const header =
    body.length < 65536
      ? Buffer.from([0x81, 126, body.length >> 8, body.length & 0xff])
      : Buffer.concat([Buffer.from([0x81, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(body.length)); return b; })()]);
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><title>trivial</title>');
  });
  server.on('upgrade', (request, socket) => {
    const accept = createHash('sha1')
      .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
      .digest('base64');
    socket.setNoDelay(true);
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    // The page's requests are a few bytes each: one client frame per read is enough here.
    socket.on('data', (frame) => {
      if ((frame[0] & 0x0f) === 0x8) return socket.end();
      socket.write(Buffer.concat([header, body]));
    });
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0] };
}

const folder = mkdtempSync(join(tmpdir(), 'pylarix-reply-'));
let program;
let server;
let browser;
try {
  for (const sub of ['home', 'data', 'state', 'profile']) mkdirSync(join(folder, sub));
  const document = crosshairDocument();
  writeFileSync(join(folder, 'data/pylar-crosshair.json'), JSON.stringify(sortedKeys(document), null, 2));
  program = await startProgram(folder);
  browser = await chromium.launchPersistentContext(join(folder, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });

  const page = await browser.newPage();
  await page.goto(program.url);
  await page.waitForFunction(() => window.__PYLARIX__ !== undefined);
  await page.waitForTimeout(3000);  // the page's own start-up calls answered
  const real = await page.evaluate(async (rounds) => {
    const times = [];
    let bytes = 0;
    for (let i = 0; i < rounds + 3; ++i) {
      const start = performance.now();
      const value = await window.__PYLARIX__.invoke('load_config');
      const took = performance.now() - start;
      if (i >= 3) times.push(took);  // the first rounds warm both ends
      bytes = JSON.stringify(value).length;
    }
    return { times, bytes, text: '' };
  }, rounds);

  // The same bytes the program's reply carries: its compact JSON of the document.
  const payload = await page.evaluate(async () => JSON.stringify(await window.__PYLARIX__.invoke('load_config')));
  server = await startTrivialServer(payload);
  const plain = await browser.newPage();
  await plain.goto(`http://127.0.0.1:${server.address().port}/`);
  const trivial = await plain.evaluate(async (rounds) => {
    const socket = new WebSocket(`ws://${location.host}/`);
    await new Promise((open) => socket.addEventListener('open', open, { once: true }));
    const times = [];
    for (let i = 0; i < rounds + 3; ++i) {
      const start = performance.now();
      const message = new Promise((heard) => socket.addEventListener('message', heard, { once: true }));
      socket.send('again');
      JSON.parse((await message).data);
      const took = performance.now() - start;
      if (i >= 3) times.push(took);
    }
    socket.close();
    return { times };
  }, rounds);

  const a = summary(real.times);
  const b = summary(trivial.times);
  console.log(`reply of ${real.bytes} bytes, ${rounds} rounds each`);
  console.log(`program load_config     median ${a.median.toFixed(2)} ms   fastest ${a.min.toFixed(2)} ms`);
  console.log(`trivial server          median ${b.median.toFixed(2)} ms   fastest ${b.min.toFixed(2)} ms`);
  console.log(`ratio (program/trivial) median ${(a.median / b.median).toFixed(2)}   fastest ${(a.min / b.min).toFixed(2)}`);
} finally {
  if (browser) await browser.close();
  if (server) server.close();
  if (program) program.child.kill('SIGTERM');
  rmSync(folder, { recursive: true, force: true });
}
