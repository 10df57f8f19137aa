import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { constants, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { inject } from 'vitest';
import { copyPrefix, installSystemPrograms, removeServerFolder, trustInPrefix, useNullDisplay, wine, wineEnvironment } from './windows/winePrefix';
import { serviceRoots } from './webService';

// The program as the C++ build leaves it: PYLARIX_BUILD_DIR (taken from the folder the tests run
// in), else the build folder beside ui/.
export function buildFolder(): string {
  return process.env.PYLARIX_BUILD_DIR ? resolve(process.env.PYLARIX_BUILD_DIR) : resolve(import.meta.dirname, '../../build');
}

// `name`: another program of the build's folder beside it (a test-only variant).
export function coreExecutable(name = 'pylarix'): string {
  const executable = join(buildFolder(), 'src/app', name);
  if (!existsSync(executable)) {
    throw new Error(
      `no Pylarix executable at ${executable}: build it first (cmake --build build), or point PYLARIX_BUILD_DIR at the build folder`,
    );
  }
  return executable;
}

// The Windows program (PYLARIX_WINDOWS_EXE, the path of a pylarix.exe) runs under wine instead,
// each start in a fresh wine prefix of its own that goes with it.
export function windowsExecutable(): string | undefined {
  const exe = process.env.PYLARIX_WINDOWS_EXE;
  if (!exe) return undefined;
  if (!existsSync(exe)) throw new Error(`no Windows program at ${exe}`);
  return resolve(exe);
}

// The build folder of the program under test, where its stand-ins are: the Windows build's when
// PYLARIX_WINDOWS_EXE names one (PYLARIX_WINDOWS_BUILD_DIR, else the folder whose src/app/ holds it).
export function programBuildFolder(): string {
  const exe = windowsExecutable();
  if (!exe) return buildFolder();
  return process.env.PYLARIX_WINDOWS_BUILD_DIR ? resolve(process.env.PYLARIX_WINDOWS_BUILD_DIR) : resolve(dirname(exe), '../..');
}

// wine's server and services of a prefix end with its program, then the server's folder goes;
// -w waits for the server to be gone.
function endWine(prefix: string): void {
  const environment = { ...process.env, WINEPREFIX: prefix };
  spawnSync('wineserver', ['-k'], { env: environment });
  spawnSync('wineserver', ['-w'], { env: environment, timeout: 30_000 });
  removeServerFolder(prefix);
}

export interface WindowState {
  label: string;
  url: string;
  title: string;
  visible: boolean;
  size: { width: number; height: number };
}

export interface RunningCore {
  pid: number;
  port: number;
  origin: string;
  mainUrl: string;
  // PYLARIX_DATA_DIR of the process: where its settings files go
  dataFolder: string;
  // PYLARIX_PLATFORM_STATE of the process: the simulated system a test may script
  stateFolder: string;
  // WINEPREFIX of the Windows program: another start there meets this one
  winePrefix?: string;
  // One request of the control channel; a refusal (400) throws with its text.
  control(request: Record<string, unknown>): Promise<unknown>;
  windows(): Promise<WindowState[]>;
  output(): { stdout: string; stderr: string };
  // The exit code once the process has ended by itself (128 + signal for a killed one).
  exited(): Promise<number>;
  // Quits through the tray menu as a user would; the process is killed by its id when it has not
  // ended in time. Answers the exit code (128 + signal for a killed one). Safe to call twice.
  stop(): Promise<number>;
}

// a Windows program's console lines end in CR LF
const mainWindowLine = /^Pylarix main window: (http:\/\/127\.0\.0\.1:(\d+)\/\S+?)\r?$/m;

// Killed by id when the test process ends without having stopped them.
const running = new Set<number>();
process.once('exit', () => {
  for (const pid of running) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

// Starts the real executable the way the C++ process tests do: a fresh data folder, home and
// platform state folder, a free loopback port and the control channel under a fresh token.
export interface CoreOptions {
  // the program of the build folder to start, "pylarix" when not given
  program?: string;
  // more variables of its environment
  environment?: Record<string, string>;
  // run with the program's environment (its wine prefix ready) just before it starts
  beforeStart?: (environment: NodeJS.ProcessEnv) => Promise<void>;
}

export async function startCore(args: string[] = [], options: CoreOptions = {}): Promise<RunningCore> {
  // A test-only variant of the Windows program sits beside the build's pylarix.exe, as in the Linux
  // build.
  let windowsProgram = windowsExecutable();
  if (windowsProgram && options.program) {
    const variant = join(programBuildFolder(), 'src/app', `${options.program}.exe`);
    if (!existsSync(variant)) throw new Error(`the Windows build has no test program ${variant}: build it first`);
    windowsProgram = variant;
  }
  const executable = windowsProgram ?? coreExecutable(options.program);
  const folder = mkdtempSync(join(tmpdir(), 'pylarix-e2e-'));
  const home = join(folder, 'home');
  mkdirSync(join(home, '.config'), { recursive: true });
  mkdirSync(join(folder, 'state'));
  const token = randomBytes(16).toString('hex');
  const dataFolder = join(folder, 'data');
  const stateFolder = join(folder, 'state');

  const environment: NodeJS.ProcessEnv = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (name.startsWith('PYLARIX_') || name === 'HOME' || name.startsWith('XDG_')) continue;
    environment[name] = value;
  }
  Object.assign(environment, {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    PYLARIX_DATA_DIR: dataFolder,
    PYLARIX_PLATFORM_STATE: stateFolder,
    // The page runs in the test's browser, whatever display the tests run on.
    PYLARIX_HOST: 'headless',
    PYLARIX_PORT: '0',
    PYLARIX_CONTROL_TOKEN: token,
    ...options.environment,
  });
  const prefix = join(folder, 'wine');
  if (windowsProgram) {
    // The program reads the data folder's Unix path on wine's drive of the Unix root (Z:), the
    // current drive of a program started from this machine's folders.
    Object.assign(environment, { WINEPREFIX: prefix, ...wineEnvironment(inject('loopbackGuard')) });
    // a copy of the prefix the run built once, where it did; else wine builds this one
    const template = inject('winePrefix');
    if (template) {
      copyPrefix(template, prefix);
      // the test services' CAs in the user's root store before the program starts
      for (const root of serviceRoots()) trustInPrefix(prefix, root);
      // the system programs' stand-ins of the Windows build in the system folder
      installSystemPrograms(prefix, join(programBuildFolder(), 'system32'));
      if (!environment.DISPLAY) useNullDisplay(prefix);
    }
  }

  if (options.beforeStart) {
    try {
      await options.beforeStart(environment);
    } catch (error) {
      if (windowsProgram) endWine(prefix);
      rmSync(folder, { recursive: true, force: true });
      throw error;
    }
  }
  const child = windowsProgram
    ? spawn(wine, [windowsProgram, ...args], { env: environment, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(executable, args, { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text: string) => (stdout += text));
  child.stderr.setEncoding('utf8').on('data', (text: string) => (stderr += text));
  const exited = new Promise<number>((done) => {
    child.once('exit', (code, signal) => done(code ?? 128 + (signal ? constants.signals[signal] : 0)));
    child.once('error', () => done(-1));
  });
  let exitCode: number | undefined;
  void exited.then((code) => {
    exitCode = code;
    if (child.pid !== undefined) running.delete(child.pid);
  });
  if (child.pid !== undefined) running.add(child.pid);

  const kill = async () => {
    if (exitCode === undefined && child.pid !== undefined) {
      try {
        process.kill(child.pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    return exited;
  };
  const cleanUp = () => {
    if (windowsProgram) endWine(prefix);
    rmSync(folder, { recursive: true, force: true });
  };

  let mainUrl: string;
  let port: number;
  try {
    [mainUrl, port] = await new Promise<[string, number]>((ready, fail) => {
      // a fresh wine prefix is built on the first start: that takes its own while
      const patience = windowsProgram ? 90_000 : 20_000;
      const deadline = setTimeout(
        () => fail(new Error(`the main window address did not appear within ${patience / 1000} s`)),
        patience,
      );
      const look = () => {
        const found = mainWindowLine.exec(stdout);
        if (!found) return;
        clearTimeout(deadline);
        child.stdout.off('data', look);
        ready([found[1], Number(found[2])]);
      };
      child.stdout.on('data', look);
      void exited.then((code) => {
        clearTimeout(deadline);
        fail(new Error(`Pylarix ended with ${code} before showing its main window`));
      });
    });
  } catch (error) {
    await kill();
    cleanUp();
    throw new Error(`${(error as Error).message}\nstdout: ${stdout}\nstderr: ${stderr}`);
  }

  const origin = `http://127.0.0.1:${port}`;
  const control = async (request: Record<string, unknown>) => {
    const answer = await fetch(`${origin}/__control/${token}`, {
      method: 'POST',
      body: JSON.stringify(request),
      signal: AbortSignal.timeout(10_000),
    });
    const body: unknown = await answer.json();
    if (answer.status !== 200) throw new Error(`control ${JSON.stringify(request)}: ${String(body)}`);
    return body;
  };
  const windows = async () => (await control({ op: 'windows' })) as WindowState[];
  let stopped: Promise<number> | undefined;

  return {
    pid: child.pid!,
    port,
    origin,
    mainUrl,
    dataFolder,
    stateFolder,
    winePrefix: windowsProgram ? prefix : undefined,
    control,
    windows,
    output: () => ({ stdout, stderr }),
    exited: () => exited,
    stop: () =>
      (stopped ??= (async () => {
        if (exitCode === undefined) {
          try {
            await control({ op: 'tray_menu', id: 'pylar-main', item: 'velk-quit' });
          } catch {
            // the process is killed below
          }
          let timedOut = () => {};
          const timeOut = new Promise<undefined>((done) => (timedOut = () => done(undefined)));
          const timer = setTimeout(timedOut, 10_000);
          if ((await Promise.race([exited, timeOut])) === undefined) await kill();
          clearTimeout(timer);
        }
        const code = await exited;
        cleanUp();
        return code;
      })()),
  };
}
