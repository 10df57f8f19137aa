import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach } from 'vitest';
import { currentCore } from './desktopHarness';
import { windowsExecutable } from './realCore';
import { closeWineGameWindow, endWineGames, showWineGameWindow, startWineGame, wineProcessOf } from './windows/wineGames';

// Games for the page tests: real processes of this machine named like a game (a copy of
// sleep(1) under that name), and their windows in the simulated desktop of a core. Against the
// Windows program under wine they are Windows programs in its prefix with real windows
// (windows/wineGames.ts).

const games: ChildProcess[] = [];
const gameFolders: string[] = [];

// A test file that starts games calls this once: each test's games are killed after it.
export function useGames(): void {
  afterEach(endGames);
}

export function endGames(): void {
  endWineGames();
  for (const game of games.splice(0)) game.kill('SIGKILL');
  for (const folder of gameFolders.splice(0)) rmSync(folder, { recursive: true, force: true });
}

export function startGame(name: string): ChildProcess {
  if (windowsExecutable()) return startWineGame(currentCore().winePrefix!, name);
  const folder = mkdtempSync(join(tmpdir(), 'pylarix-e2e-game-'));
  gameFolders.push(folder);
  const exe = join(folder, name);
  copyFileSync('/bin/sleep', exe);
  const game = spawn(exe, ['120'], { stdio: 'ignore' });
  games.push(game);
  return game;
}

// The state file's field escaping: percent, control characters and DEL as %XX.
const escapeField = (field: string) => field.replace(/[%\x00-\x1f\x7f]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));

// A state file changed as the core's own writers change it: under an flock of "<file>.lock",
// replaced whole through "<file>.tmp" and a rename, so neither side loses the other's change.
const editScript = `
const fs = require('node:fs');
const [file, change] = process.argv.slice(1);
const { drop, add } = JSON.parse(change);
const kept = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\\n').filter((line) => line && !drop.some((start) => line.startsWith(start))) : [];
fs.writeFileSync(file + '.tmp', [...kept, ...add, ''].join('\\n'));
fs.renameSync(file + '.tmp', file);`;

export function editStateFile(file: string, drop: string[], add: string[]): void {
  execFileSync('flock', [`${file}.lock`, process.execPath, '-e', editScript, file, JSON.stringify({ drop, add })]);
}

const editDesktop = (stateFolder: string, drop: string[], add: string[]) => editStateFile(join(stateFolder, 'desktop'), drop, add);

// A visible 1920 × 1080 top-level window of the process, put in front of the core's simulated
// desktop (its platform state folder); answers the window's handle.
export function addGameWindow(stateFolder: string, pid: number, title: string, handle = 0x20010): number {
  if (windowsExecutable()) return showWineGameWindow(pid, title);
  const record = ['window', handle, pid, 0, 0, 0, 1, 0, 0, 0, 1920, 1080, 0, 0, 'GameWindow', title].map((field) => escapeField(String(field)));
  editDesktop(stateFolder, ['foreground\t'], [`foreground\t${handle}`, record.join('\t')]);
  return handle;
}

// The window closed, as its game would close it: gone from the simulated desktop.
export function removeGameWindow(stateFolder: string, handle: number): void {
  if (windowsExecutable()) return closeWineGameWindow(handle);
  editDesktop(stateFolder, [`window\t${handle}\t`], []);
}

// The frames the game presents to the PresentMon stand-in: a frame-time pattern such as
// "16.667" (every frame 16.667 ms) or "16.667*99,33.333".
export function addPresentingGame(stateFolder: string, pid: number, application: string, pattern: string, swapChain = 0x2000): void {
  // the PresentMon stand-in names a game by the process id its system gives it
  if (windowsExecutable()) pid = wineProcessOf(pid);
  const record = [pid, application, swapChain, pattern].map((field) => escapeField(String(field))).join('\t');
  editStateFile(join(stateFolder, 'presentmon.games'), [], [record]);
}
