// A desktop of its own for the Windows program's tray icon and keys: a fresh Xvfb server with the
// openbox window manager and an XEmbed system tray (Debian's trayer), and what a test sees and
// does there, through xwininfo, xdotool and ImageMagick's import. The tray has a fixed width at
// the bottom left, and is in place before any icon docks: wine keeps the size and place of the
// tray it docked an icon into, and an icon whose tray has grown or moved since is neither painted
// nor found under the pointer.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { dirname } from 'node:path';

const tools = ['Xvfb', 'openbox', 'trayer', 'xdotool', 'xwininfo', 'xprop', 'import'];

// The tool the desktop cannot do without that this machine lacks, if any.
export function missingDesktopTool(): string | undefined {
  return tools.find((tool) => spawnSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' }).status !== 0);
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}
export const centre = (box: Box) => ({ x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });

interface TreeWindow extends Box {
  id: string;
  name: string;
  program: string;  // the first part of WM_CLASS: the program's name
  depth: number;
}

export interface Desktop {
  display: string;
  // A tool of the desktop's, run to its end: what it printed.
  run(tool: string, args: string[]): string;
  // Where the tray shows the icon a program docked (wine docks every icon from explorer.exe).
  dockedIcon(): Box | undefined;
  // The program's windows that are on the screen now.
  shownWindowsOf(program: string): TreeWindow[];
  screenshot(path: string): void;
  stop(): Promise<void>;
}

const delay = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function until<T>(what: string, look: () => T | undefined, patience = 20_000): Promise<T> {
  const deadline = Date.now() + patience;
  for (;;) {
    const found = look();
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${patience / 1000} s`);
    await delay(50);
  }
}

// `xwininfo -root -tree`, each window with its absolute place
function tree(run: Desktop['run']): TreeWindow[] {
  const windows: TreeWindow[] = [];
  const line = /^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((?:"([^"]*)" "[^"]*")?\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)/;
  for (const text of run('xwininfo', ['-root', '-tree']).split('\n')) {
    const found = line.exec(text);
    if (!found) continue;
    windows.push({
      depth: found[1].length,
      id: found[2],
      name: found[3] ?? '',
      program: found[4] ?? '',
      width: Number(found[5]),
      height: Number(found[6]),
      x: Number(found[7]),
      y: Number(found[8]),
    });
  }
  return windows;
}

export async function startDesktop(): Promise<Desktop> {
  const children: ChildProcess[] = [];
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  children.push(server);
  const stop = async () => {
    for (const child of children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      child.kill('SIGTERM');
      await once(child, 'exit');
    }
  };
  try {
    let number = '';
    server.stdio[3]!.on('data', (chunk: Buffer) => (number += chunk.toString()));
    const display = `:${await until('the X server', () => (/^\d+\n/.test(number) ? number.trim() : undefined))}`;
    const environment = { ...process.env, DISPLAY: display };
    const run = (tool: string, args: string[]) => spawnSync(tool, args, { env: environment, encoding: 'utf8' }).stdout ?? '';

    children.push(spawn('openbox', [], { env: environment, stdio: 'ignore' }));
    await until('the window manager', () => (run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).includes('window id') ? true : undefined));
    const tray = spawn('trayer', ['--edge', 'bottom', '--align', 'left', '--widthtype', 'pixel', '--width', '160', '--height', '32', '--SetDockType', 'true'], {
      env: environment,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    children.push(tray);
    let said = '';
    tray.stderr!.on('data', (chunk: Buffer) => (said += chunk.toString()));
    // in place once the window manager has put it at the bottom: an icon docked before would be
    // out of place for wine. Now and then openbox takes the tray at the top left before trayer
    // has moved it, and keeps it there: then it is moved down from here.
    const started = Date.now();
    let moved = 0;
    await until('the tray at the bottom of the screen', () => {
      const panel = tree(run).find((w) => w.name === 'panel');
      if (panel && panel.x === 0 && panel.y + panel.height === 800) return true;
      if (panel && Date.now() - started > 3000 + moved * 2000) {
        moved++;
        run('xdotool', ['windowmove', panel.id, '0', String(800 - panel.height)]);
      }
      return undefined;
    }).catch((error: Error) => {
      const panels = tree(run).filter((w) => w.name === 'panel');
      const ended = tray.exitCode !== null || tray.signalCode !== null ? `trayer ended (${tray.exitCode ?? tray.signalCode})` : 'trayer runs';
      throw new Error(`${error.message}: ${ended}, its windows ${JSON.stringify(panels)}; it said: ${said.trim()}`);
    });

    return {
      display,
      run,
      dockedIcon() {
        const windows = tree(run);
        const panel = windows.findIndex((w) => w.name === 'panel');
        if (panel < 0) return undefined;
        for (const w of windows.slice(panel + 1)) {
          if (w.depth <= windows[panel].depth) break;
          if (w.program === 'explorer.exe' && w.width > 1 && w.height > 1) return w;
        }
        return undefined;
      },
      shownWindowsOf(program) {
        return tree(run).filter((w) => w.program === program && /Map State: IsViewable/.test(run('xwininfo', ['-id', w.id])));
      },
      screenshot(path) {
        mkdirSync(dirname(path), { recursive: true });
        spawnSync('import', ['-window', 'root', path], { env: environment, stdio: 'ignore' });
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

export { until };
