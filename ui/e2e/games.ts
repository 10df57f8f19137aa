import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach } from 'vitest';

// Games for the page tests: real processes of this machine named like a game (a copy of
// sleep(1) under that name), and their windows in the simulated desktop of a core.

const games: ChildProcess[] = [];
const gameFolders: string[] = [];

// A test file that starts games calls this once: each test's games are killed after it.
export function useGames(): void {
  afterEach(endGames);
}

export function endGames(): void {
  for (const game of games.splice(0)) game.kill('SIGKILL');
  for (const folder of gameFolders.splice(0)) rmSync(folder, { recursive: true, force: true });
}

export function startGame(name: string): ChildProcess {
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

// A visible 1920 × 1080 top-level window of the process, put in front of the core's simulated
// desktop (its platform state folder); answers the window's handle.
export function addGameWindow(stateFolder: string, pid: number, title: string, handle = 0x20010): number {
  const record = ['window', handle, pid, 0, 0, 0, 1, 0, 0, 0, 1920, 1080, 0, 0, 'GameWindow', title].map((field) => escapeField(String(field)));
  const desktop = join(stateFolder, 'desktop');
  const kept = existsSync(desktop) ? readFileSync(desktop, 'utf8').split('\n').filter((line) => line && !line.startsWith('foreground\t')) : [];
  replaceStateFile(desktop, [...kept, `foreground\t${handle}`, record.join('\t')]);
  return handle;
}

// The frames the game presents to the PresentMon stand-in: a frame-time pattern such as
// "16.667" (every frame 16.667 ms) or "16.667*99,33.333".
export function addPresentingGame(stateFolder: string, pid: number, application: string, pattern: string, swapChain = 0x2000): void {
  const games = join(stateFolder, 'presentmon.games');
  const kept = existsSync(games) ? readFileSync(games, 'utf8').split('\n').filter(Boolean) : [];
  const record = [pid, application, swapChain, pattern].map((field) => escapeField(String(field))).join('\t');
  replaceStateFile(games, [...kept, record]);
}

// Replaced whole through a rename, as the core's own writers do, so a reader never sees half a
// file; the temporary name is this process's own, never the one the core's writers use.
function replaceStateFile(path: string, lines: string[]): void {
  const temporary = `${path}.e2e-${process.pid}.tmp`;
  writeFileSync(temporary, [...lines, ''].join('\n'));
  renameSync(temporary, path);
}
