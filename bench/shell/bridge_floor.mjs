// The bridge against its floor, a trivial WebSocket echo server (echo_server, one epoll loop in a
// process of its own), in one run: a small command of the real headless program from a Chromium page against the
// same page's round trip through the echo server (p50, rounds taking turns), then many clients
// calling at once on both servers (bridge_clients, rounds taking turns), in calls per second.
// Where taskset is there, the program has the last two cores, the echo server the one before them
// and the clients and the browser the rest, so the two servers do not share cores with the load.
//
//   node bench/shell/bridge_floor.mjs [build dir] [rounds] [clients]     (defaults: build, 10, 50)
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { availableParallelism, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const top = resolve(import.meta.dirname, '../..');
const build = resolve(process.argv[2] ?? join(top, 'build'));
const rounds = Number(process.argv[3] ?? 10);
const clients = Number(process.argv[4] ?? 50);
// The page's clock counts in steps of 100 µs, so a figure is the mean of a run of calls one after
// the other, and the p50 is taken over those runs.
const callsPerRun = 20;
const runsPerRound = 20;
const callsPerRound = callsPerRun * runsPerRound;
const { chromium } = createRequire(join(top, 'ui/package.json'))('playwright-core');

// A command of the table that runs on the main thread and answers at once.
const command = 'get_hud_edit_mode';

const cores = availableParallelism();
const taskset = ['/usr/bin/taskset', '/bin/taskset'].find((path) => existsSync(path)) && cores >= 6 ? 'taskset' : null;
// [file, args] run on the given cores, or as they are without taskset.
function pinned(list, file, args) {
  return taskset ? ['taskset', ['-c', list, file, ...args]] : [file, args];
}
const programCores = `${cores - 2},${cores - 1}`;
const echoCores = `${cores - 3}`;
const loadCores = `0-${cores - 4}`;
// This script and what it starts without taskset (the browser) stay off the servers' cores.
if (taskset) spawnSync('taskset', ['-a', '-p', '-c', loadCores, String(process.pid)], { stdio: 'ignore' });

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
  const [file, args] = pinned(programCores, join(build, 'src/app/pylarix'), []);
  const child = spawn(file, args, { env: environment, stdio: ['ignore', 'pipe', 'inherit'] });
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

function startEcho() {
  const [file, args] = pinned(echoCores, join(build, 'bench/shell/echo_server'), []);
  const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((ready, fail) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      out += text;
      const found = /echo server on (\d+)/.exec(out);
      if (found) ready({ child, port: Number(found[1]) });
    });
    child.once('exit', (code) => fail(new Error(`the echo server ended with ${code}`)));
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function run(program, programArgs) {
  const [file, args] = pinned(loadCores, program, programArgs);
  const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.setEncoding('utf8').on('data', (text) => { out += text; });
  return new Promise((done, fail) => child.once('exit', (code) => (code === 0 ? done(out) : fail(new Error(`${file} exited ${code}`)))));
}

const folder = mkdtempSync(join(tmpdir(), 'pylarix-floor-'));
let program;
let echo;
let browser;
try {
  for (const sub of ['home', 'data', 'state', 'profile']) mkdirSync(join(folder, sub));
  writeFileSync(join(folder, 'state/network-names'), '');  // nothing the program starts looks a name up
  program = await startProgram(folder);
  echo = await startEcho();
  browser = await chromium.launchPersistentContext(join(folder, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const ours = await browser.newPage();
  await ours.goto(program.url);
  await ours.waitForFunction(() => window.__PYLARIX__ !== undefined);
  await ours.waitForTimeout(3000);  // the page's own start-up calls answered
  // The echo page sends a text as long as the program's reply and parses what comes back.
  const reply = JSON.stringify({ t: 'r', id: 1000, ok: await ours.evaluate((c) => window.__PYLARIX__.invoke(c), command) });
  const floor = await browser.newPage();
  await floor.goto(`http://127.0.0.1:${echo.port}/`);
  await floor.evaluate(async () => {
    window.socket = new WebSocket(`ws://${location.host}/`);
    await new Promise((open) => window.socket.addEventListener('open', open, { once: true }));
  });

  const program_times = [];
  const echo_times = [];
  const measure = {
    ours: () => ours.evaluate(async ([c, runs, n]) => {
      const times = [];
      for (let r = 0; r < runs; ++r) {
        const start = performance.now();
        for (let i = 0; i < n; ++i) await window.__PYLARIX__.invoke(c);
        times.push((performance.now() - start) / n);
      }
      return times;
    }, [command, runsPerRound, callsPerRun]),
    floor: () => floor.evaluate(async ([text, runs, n]) => {
      const times = [];
      for (let r = 0; r < runs; ++r) {
        const start = performance.now();
        for (let i = 0; i < n; ++i) {
          const message = new Promise((heard) => window.socket.addEventListener('message', heard, { once: true }));
          window.socket.send(text);
          JSON.parse((await message).data);
        }
        times.push((performance.now() - start) / n);
      }
      return times;
    }, [reply, runsPerRound, callsPerRun]),
  };
  await measure.ours();  // both ends warm
  await measure.floor();
  for (let r = 0; r < rounds; ++r) {
    for (const side of r % 2 ? ['floor', 'ours'] : ['ours', 'floor']) {
      const times = await measure[side]();
      (side === 'ours' ? program_times : echo_times).push(...times);
    }
  }
  const a = median(program_times) * 1000;
  const b = median(echo_times) * 1000;
  console.log(`small command from Chromium, ${rounds} rounds of ${callsPerRound} calls each side, p50 of runs of ${callsPerRun}`);
  console.log(`program ${command} p50 ${a.toFixed(0)} µs`);
  console.log(`echo server p50 ${b.toFixed(0)} µs`);
  console.log(`ratio (program/echo) p50 ${(a / b).toFixed(2)}`);

  const token = /\/w\/([0-9a-f]{32})\//.exec(program.url)[1];
  const port = new URL(program.url).port;
  const text = `1 ${command.length} ${command}{}`;
  const out = await run(join(build, 'bench/shell/bridge_clients'),
                        [String(program.child.pid), port, `/w/${token}/__ipc`, String(echo.port), '/', text,
                         String(clients), String(Math.max(3, Math.floor(rounds / 2))), '2000']);
  const ourRates = [...out.matchAll(/program (\d+) calls\/s busiest thread (\d+) % main thread (\d+) %/g)];
  const echoRates = [...out.matchAll(/echo (\d+) calls\/s/g)].map((m) => Number(m[1]));
  const rate = median(ourRates.map((m) => Number(m[1])));
  const floorRate = median(echoRates);
  console.log(`${clients} clients, ${ourRates.length} rounds of 2 s each side`);
  console.log(`program ${rate.toFixed(0)} calls/s, busiest thread ${median(ourRates.map((m) => Number(m[2])))} %, main thread ${median(ourRates.map((m) => Number(m[3])))} %`);
  console.log(`echo server ${floorRate.toFixed(0)} calls/s`);
  console.log(`ratio (program/echo) calls ${(rate / floorRate).toFixed(2)}`);
} finally {
  if (browser) await browser.close();
  if (echo) echo.child.kill('SIGTERM');
  if (program) {
    const ended = new Promise((done) => program.child.once('exit', done));
    program.child.kill('SIGTERM');
    await ended;
  }
  rmSync(folder, { recursive: true, force: true });
}
