// The Windows program (PYLARIX_WINDOWS_EXE) on its own win32 host under wine, on a desktop of its
// own (Xvfb, openbox, trayer's XEmbed tray), each start in a fresh prefix with the loopback guard:
// its icon docks in the tray, its menu shows on a right click and acts, its hot keys answer while
// another wine program has the keyboard, it puts no window on the screen, and its main window
// opens in the prefix's default browser (wine_desk.exe, which writes down each address).
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it, onTestFailed, onTestFinished } from 'vitest';
import { launchBrowser } from '../browser';
import { heard, invoke, listen, screenshots } from '../desktopHarness';
import { startCore, type RunningCore } from '../realCore';
import { centre, missingDesktopTool, startDesktop, until, type Box, type Desktop } from './wineDesktop';
import { wine, wineDesk, wineEnvironment, windowsPath } from './winePrefix';

const missing = missingDesktopTool() ?? (wineDesk ? undefined : 'wine_desk.exe (PYLARIX_WINE_DESK)');
const tooltip = 'Pylarix — нажмите, чтобы открыть';
const menuTexts = ['Открыть Pylarix', 'Скрыть все эффекты', 'Ночной Vision: пауза до завтра', 'Выйти'];
const fixedShortcuts = ['Ctrl+Shift+C', 'Ctrl+Shift+F', 'Ctrl+Shift+O', 'Ctrl+Shift+Space', 'Ctrl+Shift+Tab'];

interface NativeItem extends Box {
  text: string;
  enabled: boolean;
}
interface NativeTray {
  added: boolean;
  hasIcon?: boolean;
  tooltip?: string;
  menusShown?: number;
  menu?: { text: string; enabled: boolean; left: number; top: number; right: number; bottom: number }[] | null;
}

describe.skipIf(missing !== undefined)('pylarix.exe in the notification area under wine', () => {
  let desk: Desktop;
  let context: BrowserContext;
  let closeBrowser: () => Promise<void>;

  beforeAll(async () => {
    ({ context, close: closeBrowser } = await launchBrowser());
  });
  afterAll(async () => {
    await closeBrowser?.();
  });
  // A desktop for each test: trayer keeps what it knew of an icon window that went, and wine's
  // next program gets the same window ids.
  beforeEach(async () => {
    desk = await startDesktop();
  });
  afterEach(async () => {
    await desk?.stop();
  });

  // One start on the win32 host, on this desktop, its browser's addresses written to a file.
  async function start(args: string[], beforeStart?: (environment: NodeJS.ProcessEnv) => Promise<void>) {
    const folder = mkdtempSync(join(tmpdir(), 'pylarix-tray-'));
    const log = join(folder, 'browser.log');
    const core = await startCore(args, {
      environment: { PYLARIX_HOST: 'win32', DISPLAY: desk.display, WINE_DESK_LOG: windowsPath(log) },
      beforeStart,
    });
    onTestFailed(({ task }) => {
      console.log(`Pylarix printed:\n${core.output().stdout}${core.output().stderr}`);
      desk.screenshot(resolve(screenshots, `windows-tray-failed-${task.name.slice(0, 12).replace(/\W+/g, '-')}.png`));
    });
    onTestFinished(async () => {
      await core.stop();
      rmSync(folder, { recursive: true, force: true });
    });
    const opened = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
    const nativeTray = () => core.control({ op: 'native_tray', id: 'pylar-main' }) as Promise<NativeTray>;
    return { core, opened, nativeTray };
  }

  // The menu while it shows: each item's text and place, as the menu holds them.
  async function shownMenu(nativeTray: () => Promise<NativeTray>): Promise<NativeItem[]> {
    const deadline = Date.now() + 20_000;
    for (;;) {
      const menu = (await nativeTray()).menu;
      if (menu) return menu.map((m) => ({ text: m.text, enabled: m.enabled, x: m.left, y: m.top, width: m.right - m.left, height: m.bottom - m.top }));
      if (Date.now() > deadline) throw new Error('the tray menu did not show');
      await new Promise((done) => setTimeout(done, 100));
    }
  }

  const click = (box: Box, button: 1 | 3 = 1, repeat = 1) => {
    const at = centre(box);
    desk.run('xdotool', ['mousemove', String(at.x), String(at.y)]);
    desk.run('xdotool', ['click', '--repeat', String(repeat), '--delay', '80', String(button)]);
  };
  const icon = () => until('the icon docking in the tray', () => desk.dockedIcon());

  // The prefix's wine server ends when nothing of the prefix runs any more.
  function prefixEnds(core: RunningCore): Promise<number | null> {
    const server = spawn('wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: core.winePrefix }, stdio: 'ignore' });
    return new Promise((done) => server.once('exit', done));
  }

  // Another wine program in the running prefix (or the one about to run), holding hot keys and
  // with a window of its own when it has a title; ready once it has said what it holds.
  async function wineDeskHolding(
    environment: NodeJS.ProcessEnv,
    title: string | undefined,
    combinations: string[],
  ): Promise<{ lines: string[]; end: () => Promise<void> }> {
    const args = [wineDesk!, 'hold', ...(title ? ['--window', title] : []), ...combinations];
    const child: ChildProcess = spawn(wine, args, { env: environment, stdio: ['ignore', 'pipe', 'ignore'] });
    onTestFinished(() => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    });
    const lines: string[] = [];
    createInterface({ input: child.stdout! }).on('line', (line) => lines.push(line.trim()));
    await until('wine_desk.exe ready', () => (lines.includes('ready') ? true : undefined), 90_000);
    const end = async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((done) => child.once('exit', done));
      child.kill('SIGKILL');
      await ended;
    };
    return { lines, end };
  }

  async function openMain(core: RunningCore): Promise<Page> {
    const page = await context.newPage();
    onTestFinished(() => page.close());
    await page.goto(core.mainUrl);
    await page.waitForSelector('.velk-shell');
    return page;
  }

  it('docks with its icon and tooltip; a right click, never a left one, shows its four items; clicks open the main window in the browser once each; "Выйти" ends it', async () => {
    const { core, opened, nativeTray } = await start([]);
    // started without "--tray": the setup shows the main window
    await expect.poll(opened).toEqual([core.mainUrl]);
    const docked = await icon();
    expect(await nativeTray()).toEqual({ added: true, hasIcon: true, tooltip, menusShown: 0, menu: null });
    expect(desk.shownWindowsOf('pylarix.exe')).toEqual([]);

    // the pointer resting over the icon: the tooltip (windows-tray-tooltip.png). A pointer that
    // jumps in is not always seen there: it moves by a pixel now and then, and rests between.
    const tips = desk.shownWindowsOf('explorer.exe').length;
    let nudges = 0;
    let nudged = 0;
    await until('the tooltip', () => {
      if (desk.shownWindowsOf('explorer.exe').length > tips) return true;
      if (Date.now() - nudged > 1500) {
        const at = centre(docked);
        desk.run('xdotool', ['mousemove', String(at.x + (nudges++ % 2)), String(at.y)]);
        nudged = Date.now();
      }
      return undefined;
    });
    desk.screenshot(resolve(screenshots, 'windows-tray-tooltip.png'));

    click(docked);
    await expect.poll(opened).toHaveLength(2);
    expect((await nativeTray()).menusShown).toBe(0);

    click(docked, 3);
    let menu = await shownMenu(nativeTray);
    expect(menu.map((m) => [m.text, m.enabled])).toEqual(menuTexts.map((text) => [text, true]));
    // the menu is the program's one window on the screen, and it is not empty
    const shown = desk.shownWindowsOf('pylarix.exe');
    expect(shown).toHaveLength(1);
    expect(shown[0].height).toBeGreaterThanOrEqual(menu[3].y + menu[3].height - menu[0].y);
    desk.screenshot(resolve(screenshots, 'windows-tray-menu.png'));
    click(menu[0]);
    await expect.poll(opened).toHaveLength(3);
    expect(desk.shownWindowsOf('pylarix.exe')).toEqual([]);

    // a double click: its second click repeats the first one's request
    click(docked, 1, 2);
    await expect.poll(opened).toHaveLength(4);

    click(docked, 3);
    menu = await shownMenu(nativeTray);
    click(menu[3]);
    expect(await core.exited()).toBe(0);
    expect(await prefixEnds(core)).toBe(0);
    expect(opened()).toEqual(Array(4).fill(core.mainUrl));
    expect(desk.dockedIcon()).toBeUndefined();
    expect(desk.shownWindowsOf('pylarix.exe')).toEqual([]);
  });

  it('"Скрыть все эффекты" and Ctrl+Shift+X, pressed in another wine program, hide everything, which the page hears; a combination another program holds fails', async () => {
    let game: string[] = [];
    const { core, opened } = await start(['--tray'], async (environment) => {
      game = (await wineDeskHolding(environment, 'Game', ['ctrl+shift+k'])).lines;
    });
    expect(game).toContain('held ctrl+shift+k');
    const page = await openMain(core);
    await listen(page, 'pylar-panic-hide');
    await listen(page, 'overlay-visibility-changed');
    const docked = await icon();

    // the tray form: the main window is not shown
    click(docked, 3);
    const menu = await shownMenu(() => core.control({ op: 'native_tray', id: 'pylar-main' }) as Promise<NativeTray>);
    click(menu[1]);
    await expect.poll(() => heard(page, 'pylar-panic-hide')).toEqual([null]);
    await expect.poll(() => heard(page, 'overlay-visibility-changed')).toEqual([false]);
    expect(opened()).toEqual([]);

    // the shortcut form, with the keyboard at the other program's window: it shows the main window
    const window = desk.run('xdotool', ['search', '--name', '^Game$']).trim().split('\n')[0];
    desk.run('xdotool', ['windowactivate', '--sync', window]);
    desk.run('xdotool', ['key', 'ctrl+shift+x']);
    await expect.poll(() => heard(page, 'pylar-panic-hide')).toEqual([null, null]);
    await expect.poll(() => heard(page, 'overlay-visibility-changed')).toEqual([false, false]);
    await expect.poll(opened).toEqual([core.mainUrl]);

    // the user's hot keys: one the other program holds is refused and the previous ones stay;
    // one of its own then acts like Ctrl+Shift+X
    const none = { velk: '', crosshair: '', hideOverlays: '', fps: '', quickPanel: '', fullPanel: '', replay: '', screenshot: '' };
    expect(await invoke(page, 'set_hotkeys', { settings: { ...none, hideOverlays: 'Ctrl+Shift+K' } })).toEqual({
      err: expect.stringMatching(
        /^Не удалось зарегистрировать Ctrl\+Shift\+K: Failed to register shortcut Ctrl\+Shift\+K: .+ \(os error 1409\)\. Восстановление: \[\]$/,
      ),
    });
    expect(await invoke(page, 'set_hotkeys', { settings: { ...none, hideOverlays: 'Ctrl+Shift+H' } })).toEqual({ ok: null });
    desk.run('xdotool', ['windowactivate', '--sync', window]);
    desk.run('xdotool', ['key', 'ctrl+shift+h']);
    await expect.poll(() => heard(page, 'pylar-panic-hide')).toEqual([null, null, null]);
    expect(desk.shownWindowsOf('pylarix.exe')).toEqual([]);
  });

  it('with a fixed combination held elsewhere it registers the other five, shows nothing for a full-screen panel, and a second start brings its main window to the browser', async () => {
    let holder: { lines: string[]; end: () => Promise<void> } | undefined;
    const { core, opened } = await start(['--tray'], async (environment) => {
      holder = await wineDeskHolding(environment, undefined, ['ctrl+shift+x']);
    });
    expect(holder?.lines).toContain('held ctrl+shift+x');
    expect(await core.control({ op: 'shortcuts' })).toEqual(fixedShortcuts);
    await icon();
    expect(opened()).toEqual([]);

    const page = await openMain(core);
    expect(await invoke(page, 'game_panel_open', { full: true })).toEqual({ ok: null });
    const panel = (await core.windows()).find((w) => w.label === 'game-panel');
    expect(panel?.visible).toBe(true);
    expect(desk.shownWindowsOf('pylarix.exe')).toEqual([]);
    desk.screenshot(resolve(screenshots, 'windows-full-panel.png'));

    const environment: NodeJS.ProcessEnv = { ...process.env, ...wineEnvironment(inject('loopbackGuard')), WINEPREFIX: core.winePrefix, DISPLAY: desk.display };
    for (const name of Object.keys(environment)) if (name.startsWith('PYLARIX_')) delete environment[name];
    const again = async (args: string[]) => {
      const second = spawn(wine, [process.env.PYLARIX_WINDOWS_EXE!, ...args], { env: environment, stdio: ['ignore', 'pipe', 'ignore'] });
      let stdout = '';
      second.stdout.setEncoding('utf8').on('data', (text: string) => (stdout += text));
      const code = await new Promise<number | null>((done) => second.once('close', done));
      return { code, stdout: stdout.replace(/\r\n/g, '\n') };
    };
    expect(await again([])).toEqual({ code: 0, stdout: `Pylarix is already running: ${core.mainUrl}\n` });
    await expect.poll(opened).toEqual([core.mainUrl]);
    expect(await again(['--tray'])).toEqual({ code: 0, stdout: '' });
    // what comes after the silent start: the tray's open item
    expect(await core.control({ op: 'tray_menu', id: 'pylar-main', item: 'velk-open' })).toEqual({ delivered: true });
    await expect.poll(opened).toHaveLength(2);
    expect(await core.control({ op: 'tray_menu', id: 'pylar-main', item: 'velk-quit' })).toEqual({ delivered: true });
    expect(await core.exited()).toBe(0);
    await holder!.end();
    expect(await prefixEnds(core)).toBe(0);
    expect(opened()).toEqual([core.mainUrl, core.mainUrl]);
    expect(desk.shownWindowsOf('pylarix.exe')).toEqual([]);
  });
});
