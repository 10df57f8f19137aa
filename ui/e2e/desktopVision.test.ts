import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshots, screenshotsOf, useRealCore, violations } from './desktopHarness';
import { startGame } from './games';
import { settled } from './pages';

// System Vision, the night card and Focus against the real program and its simulated display.

useRealCore();

const identity = [1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1];

// The colour matrix the simulated system holds now (none before the first call).
function screenMatrix(): number[] | null {
  const file = join(dirname(currentCore().dataFolder), 'state', 'display-color');
  if (!existsSync(file)) return null;
  const record = readFileSync(file, 'utf8')
    .split('\n')
    .map((line) => line.split('\t'))
    .find((fields) => fields[0] === 'matrix');
  return record ? record.slice(1).map(Number) : null;
}
const filterMarker = () => existsSync(join(currentCore().dataFolder, 'vision-filter-active.marker'));

const status = (page: Page) => page.textContent('.vision-status');

async function visionPage(page: Page, stored: Record<string, unknown> = {}) {
  await page.evaluate((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, JSON.stringify(value));
  }, stored);
  await page.reload();
  await page.waitForSelector('.vision-page');
  // outside the competitive category the page opens on Color Studio
  const systemTab = page.getByRole('button', { name: 'Системный Vision' });
  if (await systemTab.count()) await systemTab.click();
  await page.waitForSelector('.vision-page .vision-controls');
  await expect.poll(() => page.textContent('.night-status')).not.toBe('');
}

async function switchOn(page: Page) {
  await page.getByRole('button', { name: 'Включить системный фильтр' }).click();
  await expect.poll(() => status(page)).toBe('Системный фильтр и гамма применены');
}

const user = { brightness: 90, contrast: 100, gamma: 1, saturation: 100, hue: 0, temperature: 0 };
const warm = { brightness: 100, contrast: 100, gamma: 1, saturation: 104, hue: -3, temperature: 25 };

describe('System Vision with the real core', () => {
  it('switching the filter on colours the display and off puts neutral colours back', async () => {
    const { page, errors } = await openWindow('main', '?experience=competitive&tab=vision');
    await visionPage(page);
    await page.getByRole('button', { name: 'Тёплый' }).click();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('pylar-vision')!))).toEqual(warm);
    await switchOn(page);
    await expect.poll(screenMatrix).not.toEqual(identity);
    expect(screenMatrix()).not.toBeNull();
    expect(filterMarker()).toBe(true);

    await page.getByRole('button', { name: 'Выключить фильтр' }).click();
    await expect.poll(() => status(page)).toBe('Системный цветофильтр выключен');
    expect(screenMatrix()).toEqual(identity);
    expect(filterMarker()).toBe(false);
    expect(errors).toEqual([]);
  });

  it('the safe reset says what the simulated monitor did', async () => {
    const { page } = await openWindow('main', '?experience=competitive&tab=vision');
    await visionPage(page, { 'pylar-vision': warm });
    await switchOn(page);
    await page.getByRole('button', { name: 'Безопасный сброс' }).click();
    // the simulated desktop has no DDC/CI monitor, so only the colours are reset
    await expect.poll(() => status(page)).toBe('Цвета сброшены, но 1 аппаратная команда не выполнилась');
    expect(screenMatrix()).toEqual(identity);
  });

  it("a running profile game gets its profile, the user's filter stays stored and comes back when the game ends", async () => {
    const { page, errors } = await openWindow('main', '?experience=competitive&tab=vision');
    const name = `pylarix-e2e-vision-${process.pid}-${Date.now()}.exe`;
    await visionPage(page, { 'pylar-vision': user, 'vision-profiles': { [name]: warm } });
    await switchOn(page);
    await expect.poll(screenMatrix).not.toBeNull();
    const userMatrix = screenMatrix();

    const game = startGame(name);
    await expect.poll(screenMatrix, { timeout: 15_000 }).not.toEqual(userMatrix);
    await expect.poll(() => page.inputValue('input[aria-label="Точное значение: Температура"]')).toBe('25');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('pylar-vision')!))).toEqual(user);

    game.kill('SIGKILL');
    await expect.poll(screenMatrix, { timeout: 15_000 }).toEqual(userMatrix);
    await expect.poll(() => page.inputValue('input[aria-label="Точное значение: Температура"]')).toBe('0');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('pylar-vision')!))).toEqual(user);
    expect(errors).toEqual([]);
  });

  it('Ctrl+Shift+X resets the filter and suspends the automatic profiles', async () => {
    const { page } = await openWindow('main', '?experience=competitive&tab=vision');
    await visionPage(page, { 'pylar-vision': warm });
    await switchOn(page);
    await expect.poll(screenMatrix).not.toEqual(identity);

    await currentCore().control({ op: 'press', shortcut: 'Ctrl+Shift+X', state: 'Pressed' });
    await currentCore().control({ op: 'press', shortcut: 'Ctrl+Shift+X', state: 'Released' });
    await expect.poll(() => status(page)).toBe('Vision скрыт аварийной клавишей. Для включения примените настройки вручную.');
    // a live apply still on its way when the key was pressed is followed by the page's own reset
    await expect.poll(screenMatrix).toEqual(identity);
    await page.waitForTimeout(500);
    expect(screenMatrix()).toEqual(identity);
    expect(await page.evaluate(() => localStorage.getItem('pylar-restore-paused'))).toBe('true');
    expect(await page.getByRole('button', { name: 'Включить системный фильтр' }).isVisible()).toBe(true);
  });

  it('the night card saves the schedule in the core', async () => {
    const { page } = await openWindow('main', '?experience=competitive&tab=vision');
    await visionPage(page);
    await page.getByRole('checkbox', { name: 'Включать по расписанию' }).check();
    await page.getByLabel('Начало').fill('21:30');
    await page.getByRole('button', { name: 'Сохранить расписание' }).click();
    await expect.poll(() => page.textContent('.night-status')).toMatch(/^Расписание сохранено/);
    expect(await invoke(page, 'night_status')).toMatchObject({ ok: { settings: { enabled: true, start: 1290, end: 420 } } });
    expect(JSON.parse(readFileSync(join(currentCore().dataFolder, 'vision-night.json'), 'utf8'))).toMatchObject({ enabled: true, start: 1290 });
  });

  it.each(['dark', 'light'])('the Vision page in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=vision');
    await visionPage(page, { 'pylar-ui': { theme }, 'pylar-vision': warm, 'vision-profiles': { 'cs2.exe': warm, 'eldenring.exe': user } });
    await page.getByRole('button', { name: 'Системный Vision' }).click();
    await screenshotsOf(page, `core-vision-${theme}`);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('Focus with the real core', () => {
  const focusPage = async (page: Page, theme = 'dark') => {
    await page.evaluate((chosen) => localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen })), theme);
    await page.reload();
    await page.waitForSelector('.effects-page .effects-controls');
  };
  const overlayVisible = async () => ((await currentCore().control({ op: 'window', label: 'effects-overlay' })) as { visible: boolean }).visible;

  it('applying shows the overlay window, which draws the vignette; hide all hides it', async () => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=effects');
    await focusPage(page);
    const overlay = await openWindow('effects-overlay');
    await page.getByRole('button', { name: 'Тактика' }).click();
    await page.getByRole('button', { name: 'Применить Focus' }).click();
    await expect.poll(() => page.textContent('.effects-message')).toBe('Focus применён к основному монитору.');
    expect(await overlayVisible()).toBe(true);
    await overlay.page.waitForSelector('.effects-visual svg.focus-mask mask circle', { state: 'attached' });
    const layer = await overlay.page.evaluate(() => {
      const svg = document.querySelector('.effects-visual svg')!;
      return { viewBox: svg.getAttribute('viewBox'), size: [innerWidth, innerHeight], opacity: svg.querySelector(':scope > rect')!.getAttribute('fill-opacity') };
    });
    expect(layer.viewBox).toBe(`0 0 ${layer.size[0]} ${layer.size[1]}`);
    expect(layer.opacity).toBe('0.35');
    const session = await overlay.page.context().newCDPSession(overlay.page);
    await session.send('Emulation.setDefaultBackgroundColorOverride', { color: { r: 0, g: 0, b: 0, a: 0 } });
    await settled(overlay.page);
    const shot = await session.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(resolve(screenshots, 'core-focus-overlay.png'), Buffer.from(shot.data, 'base64'));

    await page.getByRole('button', { name: 'Скрыть всё' }).click();
    await expect.poll(() => page.textContent('.effects-message')).toBe('Все эффекты скрыты.');
    expect(await overlayVisible()).toBe(false);
    expect(await page.getByRole('checkbox', { name: 'Виньетка Focus' }).isChecked()).toBe(false);
    expect(overlay.errors).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('the overlay opened later starts from the configuration the core holds', async () => {
    const { page } = await openWindow('main', '?experience=all&tab=effects');
    const config = { focus: true, focusRadius: 40, dim: 60, shape: 'rectangle', x: 30, y: 50, softness: 0 };
    expect(await invoke(page, 'set_visual_effects', { config })).toEqual({ ok: null });
    const overlay = await openWindow('effects-overlay');
    await overlay.page.waitForSelector('.effects-visual mask rect[rx="8"]', { state: 'attached' });
    expect(await overlay.page.locator('.effects-visual filter').count()).toBe(0);
  });

  it.each(['dark', 'light'])('the Focus page in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=effects');
    await focusPage(page, theme);
    await page.getByRole('button', { name: 'Мягкий' }).click();
    await screenshotsOf(page, `core-focus-${theme}`);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});
