// The Windows program (PYLARIX_WINDOWS_EXE) under wine, each test in a fresh prefix: it prints its
// address, serves its documents under the policy, refuses what is not its own, answers the page's
// commands over the loopback bridge with its real Win32 facilities behind them, and a second start
// beside it hands over to it.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { describe, expect, inject, it, onTestFinished } from 'vitest';
import { currentCore, dist, invoke, openWindow, useRealCore, type BridgeInPage, type Outcome } from '../desktopHarness';
import type { RunningCore } from '../realCore';
import { pageScriptHashSource, pageScriptPath } from '../staticServer';
import { wine, wineEnvironment } from './winePrefix';

useRealCore();

interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

// A plain request: only the headers given, the body as it came.
function get(url: string, headers: Record<string, string> = {}): Promise<Answer> {
  return new Promise((done, fail) => {
    const sent = request(url, { headers }, (answer) => {
      const parts: Buffer[] = [];
      answer.on('data', (part: Buffer) => parts.push(part));
      answer.on('end', () => done({ status: answer.statusCode ?? 0, headers: answer.headers, body: Buffer.concat(parts) }));
      answer.on('error', fail);
    });
    sent.on('error', fail);
    sent.end();
  });
}

const decoded = (answer: Answer) =>
  (answer.headers['content-encoding'] === 'br' ? brotliDecompressSync(answer.body) : answer.body).toString('utf8');

const staleAddressText =
  'Этот адрес не относится ни к одному окну запущенного Pylarix: откройте адрес, который Pylarix вывел при запуске.\n';
const startupMessage = 'Запуск в трей после входа в Windows. Разрешение также можно отключить в «Автозагрузке» Windows.';

// Another pylarix.exe in the running one's prefix, so under its wine server and in its session:
// its exit code and what it printed, its lines ended as on this machine. Killed by its id when the
// case ends first (the prefix's wine server ends with the running one, and takes it along too).
async function startAgain(core: RunningCore, args: string[]): Promise<{ code: number | null; stdout: string }> {
  const home = mkdtempSync(join(tmpdir(), 'pylarix-second-'));
  const environment: NodeJS.ProcessEnv = {};
  for (const [name, value] of Object.entries(process.env)) if (!name.startsWith('PYLARIX_')) environment[name] = value;
  Object.assign(environment, {
    HOME: home,
    WINEPREFIX: core.winePrefix,
    ...wineEnvironment(inject('loopbackGuard')),
    PYLARIX_DATA_DIR: core.dataFolder,
    PYLARIX_HOST: 'headless',
    PYLARIX_PORT: '0',
  });
  const second = spawn(wine, [process.env.PYLARIX_WINDOWS_EXE!, ...args], { env: environment, stdio: ['ignore', 'pipe', 'ignore'] });
  onTestFinished(() => {
    if (second.exitCode === null && second.signalCode === null) second.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  });
  let stdout = '';
  second.stdout.setEncoding('utf8').on('data', (text: string) => (stdout += text));
  const code = await new Promise<number | null>((done, fail) => {
    second.once('error', fail);
    second.once('close', (exitCode) => done(exitCode));
  });
  return { code, stdout: stdout.replace(/\r\n/g, '\n') };
}

describe('pylarix.exe under wine', () => {
  it('serves its documents with the bridge and the policy, Brotli only to a client that takes it, and refuses foreign requests', async () => {
    const core = currentCore();
    const main = new URL(core.mainUrl);

    const page = await get(core.mainUrl);
    expect(page.status).toBe(200);
    expect(page.headers['content-encoding']).toBeUndefined();
    expect(page.headers['content-type']).toBe('text/html; charset=utf-8');
    expect(page.headers['content-security-policy']).toContain(`script-src 'self' ${pageScriptHashSource(dist)};`);
    expect(page.body.toString('utf8')).toContain('<script src="__bridge.js"></script>');
    // to a client that takes Brotli the page reads the same, however it is sent
    expect(decoded(await get(core.mainUrl, { 'accept-encoding': 'gzip, br' }))).toBe(page.body.toString('utf8'));

    const script = new URL(`./${pageScriptPath(dist)}`, core.mainUrl).toString();
    const plain = await get(script);
    expect(plain.status).toBe(200);
    expect(plain.headers['content-encoding']).toBeUndefined();
    const compressed = await get(script, { 'accept-encoding': 'br' });
    expect(compressed.headers['content-encoding']).toBe('br');
    expect(brotliDecompressSync(compressed.body).equals(plain.body)).toBe(true);
    expect((await get(script, { 'accept-encoding': 'br;q=0' })).headers['content-encoding']).toBeUndefined();

    // a token of no window of this run: refused with the one sentence that says what to do
    const foreign = await get(`${main.origin}/w/${randomBytes(16).toString('hex')}/index.html`);
    expect([foreign.status, foreign.body.toString('utf8')]).toEqual([403, staleAddressText]);
    // a foreign Host: refused with nothing in the body
    const host = await get(core.mainUrl, { host: `evil.example:${core.port}` });
    expect([host.status, host.body.length]).toEqual([403, 0]);
  });

  it('answers the page commands over the bridge, with the Run key in the registry behind them', async () => {
    const { page, errors } = await openWindow('main');
    expect(await page.evaluate(() => (window as unknown as { __PYLARIX__?: BridgeInPage }).__PYLARIX__?.inDesktopApp)).toBe(true);
    const cases: [string, Record<string, unknown>, Outcome][] = [
      ['plugin:app|name', {}, { ok: 'Pylarix' }],
      ['plugin:app|version', {}, { ok: '1.4.1' }],
      ['no_such_command', {}, { err: 'Command no_such_command not found' }],
      ['plugin:global-shortcut|register', { shortcut: 'Ctrl+K' }, { err: 'Command plugin:global-shortcut|register not allowed by ACL' }],
      ['startup_status', {}, { ok: { enabled: false, message: startupMessage } }],
      ['startup_set', { enabled: true }, { ok: { enabled: true, message: startupMessage } }],
      ['startup_status', {}, { ok: { enabled: true, message: startupMessage } }],
      ['startup_set', { enabled: false }, { ok: { enabled: false, message: startupMessage } }],
      ['startup_status', {}, { ok: { enabled: false, message: startupMessage } }],
    ];
    for (const [cmd, args, outcome] of cases) expect([cmd, await invoke(page, cmd, args)]).toEqual([cmd, outcome]);
    // the application's commands check their caller: another window is refused
    const { page: overlay } = await openWindow('overlay');
    expect(await invoke(overlay, 'startup_set', { enabled: true })).toEqual({ err: 'Откройте настройки Pylarix' });
    expect(errors).toEqual([]);
  });

  // The Windows build's powercfg.exe stand-in in the prefix's system folder (it keeps its plans in
  // the state folder, as on Linux): the boost switches to the high-performance plan through it, and
  // switching the boost off puts the plan it found back.
  it("switches the power plan through the system's powercfg in the prefix's system folder", async () => {
    const calls = () => readFileSync(join(currentCore().stateFolder, 'powercfg-calls'), 'utf8').split('\n');
    const { page, errors } = await openWindow('main');
    const plans = async () => {
      const status = (await invoke(page, 'optimizer_status', {})) as { ok?: { activePowerPlan: string; savedPowerPlan: string | null } };
      return [status.ok?.activePowerPlan, status.ok?.savedPowerPlan];
    };
    expect(await plans()).toEqual(['Сбалансированный', null]);
    expect(calls()).toContain('/getactivescheme');
    expect(await invoke(page, 'optimizer_toggle_boost', { enabled: true })).toHaveProperty('ok');
    expect(await plans()).toEqual(['Высокая произв.', 'Сбалансированный']);
    expect(calls()).toContain('/setactive\t8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c');
    expect(await invoke(page, 'optimizer_toggle_boost', { enabled: false })).toHaveProperty('ok');
    expect(await plans()).toEqual(['Сбалансированный', null]);
    expect(calls().at(-2)).toBe('/setactive\t381b4222-f694-41f0-9685-ff5bb260df2e');
    expect(errors).toEqual([]);
  });

  it('quits through its tray menu with code 0, and its pages see the channel closed', async () => {
    const { page } = await openWindow('main');
    expect(await invoke(page, 'plugin:app|name')).toEqual({ ok: 'Pylarix' });
    expect(await currentCore().stop()).toBe(0);
    await expect.poll(() => invoke(page, 'plugin:app|name')).toEqual({ err: 'IPC connection closed' });
  });

  it('a second start in its prefix prints the running one\'s address and ends; with "--tray" it ends silently', async () => {
    const core = currentCore();
    expect(core.winePrefix).toBeDefined();
    expect(await startAgain(core, [])).toEqual({ code: 0, stdout: `Pylarix is already running: ${core.mainUrl}\n` });
    expect(await startAgain(core, ['--tray'])).toEqual({ code: 0, stdout: '' });
    // the running one goes on serving its windows
    const { page } = await openWindow('main');
    expect(await invoke(page, 'plugin:app|name')).toEqual({ ok: 'Pylarix' });
  });
});
