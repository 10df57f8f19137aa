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
  // replaced whole through a rename, as the core's own writers do, so a reader never sees half a file
  writeFileSync(`${desktop}.tmp`, [...kept, `foreground\t${handle}`, record.join('\t'), ''].join('\n'));
  renameSync(`${desktop}.tmp`, desktop);
  return handle;
}

// Frames the PresentMon stand-in reports for a process of the core's simulated system: `pattern`
// lists frame times in ms, e.g. "33.333,16.667*99" (one slow frame, then 99 at 60 fps, repeated).
export function addPresentedFrames(stateFolder: string, pid: number, application: string, pattern: string, swapChain = 0x2000): void {
  const file = join(stateFolder, 'presentmon.games');
  const kept = existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter((line) => line) : [];
  const record = [pid, application, swapChain, pattern].map((field) => escapeField(String(field)));
  writeFileSync(`${file}.tmp`, [...kept, record.join('\t'), ''].join('\n'));
  renameSync(`${file}.tmp`, file);
}
