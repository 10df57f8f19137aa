// The stand-in games of the Windows program under wine: copies of the Windows build's stand-in
// game (tools/game_window) under the game's name, started in the program's own prefix, so under
// its wineserver, where its process list (Toolhelp) and window list (EnumWindows) show them. A
// case scripts a game's window through the game's control folder (game_window.cpp says how) and
// gets the window's real handle; the game's process id is the one wine gives it.
import { spawn, type ChildProcess } from 'node:child_process';
import { closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inject } from 'vitest';
import { programBuildFolder } from '../realCore';
import { wine, wineEnvironment, windowsPath } from './winePrefix';

interface WineGame {
  child: ChildProcess;
  folder: string;
  control: string;
}

const games: WineGame[] = [];

const pause = new Int32Array(new SharedArrayBuffer(4));

// The games are asked and answer through files: the case waits here, the test worker with it,
// until the game has answered (a start under a loaded wine takes its seconds).
function until<T>(game: WineGame, what: string, look: () => T | undefined, patience = 60_000): T {
  const deadline = Date.now() + patience;
  for (;;) {
    const found = look();
    if (found !== undefined) return found;
    const said = () => readFileSync(join(game.folder, 'stderr'), 'utf8').trim();
    if (game.child.exitCode !== null || game.child.signalCode !== null) {
      throw new Error(`the stand-in game ended (${game.child.exitCode ?? game.child.signalCode}) before ${what}: ${said()}`);
    }
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${patience / 1000} s: ${said()}`);
    Atomics.wait(pause, 0, 0, 20);
  }
}

const text = (path: string) => (existsSync(path) ? readFileSync(path, 'utf8') : undefined);

// `winePrefix`: the running program's.
export function startWineGame(winePrefix: string, name: string): ChildProcess {
  const folder = mkdtempSync(join(tmpdir(), 'pylarix-e2e-game-'));
  const control = join(folder, 'control');
  mkdirSync(control);
  const exe = join(folder, name);
  copyFileSync(join(programBuildFolder(), 'tools/game_window/game-window.exe'), exe);
  const stderr = openSync(join(folder, 'stderr'), 'w');
  const environment: NodeJS.ProcessEnv = { ...process.env, ...wineEnvironment(inject('loopbackGuard')), WINEPREFIX: winePrefix };
  for (const variable of Object.keys(environment)) if (variable.startsWith('PYLARIX_')) delete environment[variable];
  // the size of the window a case scripts in the simulated desktop; a few frames a second, as the
  // frames a case measures are the PresentMon stand-in's, not these
  const child = spawn(wine, [exe, '--width', '1920', '--height', '1080', '--fps', '5', '--control', windowsPath(control)], {
    env: environment,
    stdio: ['ignore', 'ignore', stderr],
  });
  closeSync(stderr);
  games.push({ child, folder, control });
  return child;
}

export function endWineGames(): void {
  for (const game of games.splice(0)) {
    game.child.kill('SIGKILL');
    rmSync(game.folder, { recursive: true, force: true });
  }
}

function gameOf(pid: number): WineGame {
  const game = games.find((each) => each.child.pid === pid);
  if (!game) throw new Error(`no stand-in game was started as process ${pid}`);
  return game;
}

// The process id the Windows program sees for the game started as `pid`.
export function wineProcessOf(pid: number): number {
  const game = gameOf(pid);
  return Number(until(game, 'the game telling its process id', () => text(join(game.control, 'process'))));
}

// The game's window, shown in front with that title; answers its handle once it is on the screen.
export function showWineGameWindow(pid: number, title: string): number {
  const game = gameOf(pid);
  const wanted = join(game.control, 'window');
  writeFileSync(`${wanted}.tmp`, title);
  renameSync(`${wanted}.tmp`, wanted);
  return Number(until(game, `the window "${title}" of the game`, () => text(join(game.control, 'handle'))));
}

// The window closed as its game would close it; returns once it has gone.
export function closeWineGameWindow(handle: number): void {
  const game = games.find((each) => text(join(each.control, 'handle')) === String(handle));
  if (!game) throw new Error(`no stand-in game has the window ${handle}`);
  rmSync(join(game.control, 'window'), { force: true });
  until(game, `the window ${handle} closing`, () => (existsSync(join(game.control, 'handle')) ? undefined : true));
}
