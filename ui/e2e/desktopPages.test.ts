import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshots, screenshotsOf, useRealCore, violations, withTheme } from './desktopHarness';
import { startGame, useGames } from './games';

// The settings and crosshair pages and the crosshair overlay against the real program.

useRealCore();
useGames();

const overlayVisible = async () => (await currentCore().control({ op: 'window', label: 'overlay' })) as { visible: boolean };
const storedDocument = () => {
  const file = join(currentCore().dataFolder, 'pylar-crosshair.json');
  return existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8')) as { active: Record<string, unknown>; watchedGames: string[] }) : null;
};

async function storyCrosshairPage(page: Page) {
  await page.waitForSelector('.experience-menu');
  await page.click('.experience-choice[data-category="story"]');
  await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
  await page.click('.nav-drawer-item[data-module="crosshair"]');
  await page.waitForSelector('.module-slot[data-module="crosshair"]:not([hidden]) .crosshair-page');
  await expect.poll(() => page.textContent('.crosshair-status')).toBe('Конфигурация загружена');
}

describe('settings page with the real core', () => {
  it('a recorded hotkey is stored at once and registered by the core on apply', async () => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=config');
    await page.waitForSelector('.settings-page');
    await expect.poll(() => page.textContent('.settings-card .hint')).not.toBe('Проверяем автозагрузку…');

    const field = page.getByRole('textbox', { name: 'Быстрая игровая панель' });
    await page.locator('.key-bind', { has: field }).getByRole('button', { name: 'Bind' }).click();
    await expect.poll(() => field.inputValue()).toBe('Нажми сочетание…');
    await page.keyboard.press('Control+Alt+KeyQ');
    await expect.poll(() => field.inputValue()).toBe('Ctrl+Alt+Q');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('pylar-ui')!).hotkeys.quickPanel)).toBe('Ctrl+Alt+Q');
    expect(await currentCore().control({ op: 'shortcuts' })).not.toContain('Ctrl+Alt+Q');

    await page.getByRole('button', { name: 'Применить горячие клавиши' }).click();
    await expect.poll(() => page.textContent('.settings-message')).toBe('Горячие клавиши применены');
    expect(await currentCore().control({ op: 'shortcuts' })).toContain('Ctrl+Alt+Q');

    // reset: the preferences at once, the core's hotkeys with them
    await page.getByRole('button', { name: 'Сбросить настройки' }).click();
    await expect.poll(() => page.textContent('.settings-message')).toBe('Настройки и горячие клавиши сброшены');
    expect(await currentCore().control({ op: 'shortcuts' })).not.toContain('Ctrl+Alt+Q');
    expect(await field.inputValue()).toBe('Не назначено');
    expect(errors).toEqual([]);
  });

  it('the start-with-Windows switch goes through the core', async () => {
    const { page } = await openWindow('main', '?experience=all&tab=config');
    const box = page.getByRole('checkbox', { name: 'Запускать Pylarix автоматически в трей' });
    await expect.poll(() => box.isEnabled()).toBe(true);
    // the box follows the core's answer, so it ticks only once startup_set has replied
    await box.click();
    await expect.poll(() => page.textContent('.settings-message')).toBe('Автозагрузка включена: запуск в трей');
    expect(await box.isChecked()).toBe(true);
    expect(await invoke(page, 'startup_status')).toMatchObject({ ok: { enabled: true } });
  });

  it.each(['dark', 'light'])('the settings page in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main', '?experience=story&tab=config');
    await withTheme(page, theme, { velk: 'Ctrl+Shift+P', fps: 'Ctrl+F8' });
    await page.waitForSelector('.settings-page .all-hotkeys');
    await screenshotsOf(page, `core-settings-${theme}`);
    expect(await page.textContent('.hotkey-status')).toContain('Zoom ↔ Метрики: F8 / Ctrl+F8');
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('crosshair page with the real core', () => {
  it('shows the crosshair window for the loaded document, and the power button switches and saves it', async () => {
    const { page, errors } = await openWindow('main');
    await storyCrosshairPage(page);
    // the default document has the crosshair on: shown and saved once loaded
    await expect.poll(async () => (await overlayVisible()).visible).toBe(true);
    await expect.poll(storedDocument).toMatchObject({ active: { enabled: true } });

    await page.click('.crosshair-page .power');
    await expect.poll(async () => (await overlayVisible()).visible).toBe(false);
    await expect.poll(() => storedDocument()?.active.enabled).toBe(false);
    // the page writes its status once the core's answer is in, which may come after the overlay hid
    await expect.poll(() => page.textContent('.crosshair-status')).toBe('Прицел выключен');

    await page.click('.crosshair-page .power');
    await expect.poll(async () => (await overlayVisible()).visible).toBe(true);
    await expect.poll(() => storedDocument()?.active.enabled).toBe(true);
    expect(errors).toEqual([]);
  });

  it('an unreadable document stays as it is until the user changes something', async () => {
    const { page } = await openWindow('main');
    mkdirSync(currentCore().dataFolder, { recursive: true });
    const file = join(currentCore().dataFolder, 'pylar-crosshair.json');
    writeFileSync(file, '{"presets": [');
    await page.waitForSelector('.experience-menu');
    await page.click('.experience-choice[data-category="story"]');
    await page.click('.nav-drawer-item[data-module="crosshair"]');
    await expect.poll(() => page.textContent('.crosshair-status')).toMatch(/^Не удалось загрузить конфигурацию: EOF while parsing/);
    await page.waitForTimeout(500);
    expect(readFileSync(file, 'utf8')).toBe('{"presets": [');
    await page.click('.shape-grid button:has-text("Кольцо")');
    await expect.poll(() => storedDocument()?.active.shape).toBe('ring');
  });

  it('the overlay window draws what the page applies', async () => {
    const { page } = await openWindow('main');
    await storyCrosshairPage(page);
    const overlay = (await openWindow('overlay')).page;
    await page.click('.shape-grid button:has-text("Кольцо")');
    // a ring of diameter 20 and width 3 around the centre of the 400 × 400 window
    const pixel = (x: number, y: number) =>
      overlay.evaluate(
        ([px, py]) => Array.from(document.querySelector('canvas')!.getContext('2d')!.getImageData(px, py, 1, 1).data),
        [x, y] as const,
      );
    await expect.poll(() => pixel(210, 200)).toEqual([0, 255, 136, 255]);
    expect((await pixel(200, 200))[3]).toBe(0);
  });

  it('the auto-toggle shows the crosshair while a watched game runs and hides it when the game ends', async () => {
    const { page, errors } = await openWindow('main');
    await storyCrosshairPage(page);
    const name = `pylarix-e2e-${process.pid}-${Date.now()}.exe`;
    await page.fill('.games textarea', name);
    await page.getByRole('checkbox', { name: 'Авто при запуске игры' }).check();
    await expect.poll(() => page.textContent('.crosshair-status'), { timeout: 10_000 }).toBe('Ожидание игры');
    await expect.poll(async () => (await overlayVisible()).visible).toBe(false);
    await expect.poll(() => storedDocument()?.watchedGames).toEqual([name]);

    const game = startGame(name);
    await expect.poll(async () => (await overlayVisible()).visible, { timeout: 15_000 }).toBe(true);
    // the overlay can show before the page's next poll has written the status
    await expect.poll(() => page.textContent('.crosshair-status')).toBe(`Игра обнаружена: ${name}`);

    game.kill('SIGKILL');
    await expect.poll(async () => (await overlayVisible()).visible, { timeout: 15_000 }).toBe(false);
    await expect.poll(() => page.textContent('.crosshair-status')).toBe('Ожидание игры');
    expect(errors).toEqual([]);
  });

  it.each(['dark', 'light'])('the crosshair page in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main');
    await withTheme(page, theme);
    await storyCrosshairPage(page);
    await page.fill('.save-row input', 'Тренировка');
    await page.click('.save-row button');
    await page.click('.shape-grid button:has-text("Свой SVG path")');
    await screenshotsOf(page, `core-crosshair-${theme}`);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('crosshair overlay view with the real core', () => {
  it.each([1, 2])('draws at device pixel ratio %i on a transparent window', async (ratio) => {
    const main = (await openWindow('main')).page;
    expect(await invoke(main, 'experience_set', { mode: 'story' })).toEqual({ ok: null });
    const config = {
      shape: 'classic', size: 40, thickness: 4, gap: 8, color: '#ff3355', outlineColor: '#000000',
      outline: 2, opacity: 1, enabled: true, autoToggle: false, customPath: 'M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z',
    };
    expect(await invoke(main, 'apply_crosshair', { config })).toEqual({ ok: null });

    const { page, errors } = await openWindow('overlay');
    const session = await page.context().newCDPSession(page);
    await session.send('Emulation.setDeviceMetricsOverride', { width: 400, height: 400, deviceScaleFactor: ratio, mobile: false });
    await page.reload();
    await page.waitForSelector('.overlay-canvas');
    await expect
      .poll(() => page.evaluate(() => [devicePixelRatio, document.querySelector('canvas')!.width, document.querySelector('canvas')!.style.width]))
      .toEqual([ratio, 400 * ratio, '400px']);
    expect(await page.evaluate(() => document.documentElement.classList.contains('overlay-surface'))).toBe(true);
    // in device pixels, with the window's transparency kept
    await session.send('Emulation.setDefaultBackgroundColorOverride', { color: { r: 0, g: 0, b: 0, a: 0 } });
    const shot = await session.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(resolve(screenshots, `core-crosshair-overlay-dpr${ratio}.png`), Buffer.from(shot.data, 'base64'));
    expect(errors).toEqual([]);
  });
});
