import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, openWindow, screenshotsOf, useRealCore, violations, withTheme } from './desktopHarness';
import { addGameWindow, removeGameWindow, startGame, useGames } from './games';

// The motion smoothing page against the real program: its motion engine over a scripted game
// window of the simulated desktop.

useRealCore();
useGames();

const statusLine = (page: Page) => page.textContent('.motion-page [role="status"]');
const telemetry = (page: Page) =>
  page.$$eval('.telemetry-table tr', (rows) => Object.fromEntries(rows.map((row) => [row.querySelector('th')!.textContent, row.querySelector('td')!.textContent])));
const chooser = (page: Page) => page.getByRole('combobox', { name: 'Окно для сглаживания движения' });
const startButton = (page: Page) => page.getByRole('button', { name: 'Включить сглаживание движения' });
const stopButton = (page: Page) => page.getByRole('button', { name: 'Выключить' });
// the engine's set-up, its stop and the page's 1 s poll take their time on a loaded machine
const engineTime = { timeout: 15_000 };

// A running game in front of the simulated desktop, then the page; answers the window's handle.
async function motionPage(title = 'Cyberpunk 2077') {
  const handle = addGameWindow(currentCore().stateFolder, startGame(`pylarix-e2e-motion-${process.pid}.exe`).pid!, title);
  const opened = await openWindow('main', '?experience=all&tab=framegen');
  await opened.page.waitForSelector('.motion-page');
  await expect.poll(() => chooser(opened.page).inputValue(), engineTime).toBe(String(handle));
  return { ...opened, handle };
}

async function startSmoothing(page: Page) {
  await startButton(page).click();
  await expect.poll(() => statusLine(page), engineTime).toBe('Motion Blur: Выраженное (Dynamic Motion) (HUD Guard active)');
}

describe('motion smoothing page with the real core', () => {
  it('lists the running game, smooths it with the live telemetry of the poll, and stops', async () => {
    const { page, errors } = await motionPage();
    expect(await chooser(page).locator('option').allTextContents()).toEqual(['Выберите запущенную игру', 'Cyberpunk 2077']);
    expect(await telemetry(page)).toEqual({
      'Слой сглаживания': 'Скрыт',
      'Реальный FPS игры': '—',
      'Обработанных кадров': '0',
      'Задержка обработки на GPU': '—',
      'Текущий режим': 'Ожидание запуска',
    });
    expect(await statusLine(page)).toBe('Сглаживание выключено. Прямой вывод игры.');

    await page.getByRole('combobox', { name: 'Режим сглаживания движения' }).selectOption('3');
    await page.getByRole('combobox', { name: 'Целевая частота' }).selectOption('120');
    await startSmoothing(page);
    // the poll brings the engine's figures in as it presents over the game
    await expect.poll(async () => (await telemetry(page))['Реальный FPS игры'], engineTime).toMatch(/^\d+\.\d FPS$/);
    const running = await telemetry(page);
    expect(running).toMatchObject({
      'Слой сглаживания': 'Активен поверх игры',
      'Задержка обработки на GPU': expect.stringMatching(/^\d+\.\d\d мс \(нулевой инпут-лаг\)$/),
      'Текущий режим': 'Motion Blur: Выраженное (Dynamic Motion) (HUD Guard active)',
    });
    expect(await page.locator('.telemetry-table strong').textContent()).toBe('Активен поверх игры');
    const frames = Number(running['Обработанных кадров']);
    expect(frames).toBeGreaterThan(0);
    await expect.poll(async () => Number((await telemetry(page))['Обработанных кадров']), engineTime).toBeGreaterThan(frames);
    for (const name of ['Окно для сглаживания движения', 'Режим сглаживания движения', 'Целевая частота']) {
      expect(await page.getByRole('combobox', { name }).isDisabled()).toBe(true);
    }
    expect(await page.getByRole('button', { name: 'Обновить' }).isDisabled()).toBe(true);
    expect(await startButton(page).isDisabled()).toBe(true);

    await stopButton(page).click();
    await expect.poll(() => statusLine(page), engineTime).toBe('Сглаживание движения остановлено. Прямой вывод игры восстановлен.');
    expect((await telemetry(page))['Слой сглаживания']).toBe('Скрыт');
    expect(await stopButton(page).isDisabled()).toBe(true);
    expect(await chooser(page).isDisabled()).toBe(false);
    expect(await startButton(page).isDisabled()).toBe(false);
    expect(errors).toEqual([]);
  });

  it.each([
    {
      name: 'the soft preset, which the core does not take',
      before: async (page: Page) => {
        await page.getByRole('combobox', { name: 'Режим сглаживания движения' }).selectOption('1');
      },
      text: 'Ошибка запуска: Поддерживаются множители: 0 (Auto-Hz), 2 (x2), 3 (x3), 4 (x4)',
    },
    {
      name: 'a game window closed after the list was shown',
      before: async (_page: Page, handle: number) => removeGameWindow(currentCore().stateFolder, handle),
      text: 'Ошибка запуска: Окно закрыто. Обновите список игр',
    },
  ])('a start refused for $name says why and leaves the engine stopped', async ({ before, text }) => {
    const { page, handle, errors } = await motionPage();
    await before(page, handle);
    await startButton(page).click();
    await expect.poll(() => statusLine(page), engineTime).toBe(text);
    // the poll goes on without taking the page's words away
    await page.waitForTimeout(1500);
    expect(await statusLine(page)).toBe(text);
    expect((await telemetry(page))['Слой сглаживания']).toBe('Скрыт');
    expect(await stopButton(page).isDisabled()).toBe(true);
    expect(await startButton(page).isDisabled()).toBe(false);
    expect(errors).toEqual([]);
  });

  it('a refresh after the game has gone leaves nothing to start', async () => {
    const { page, handle } = await motionPage();
    removeGameWindow(currentCore().stateFolder, handle);
    await page.getByRole('button', { name: 'Обновить' }).click();
    await expect.poll(() => chooser(page).inputValue(), engineTime).toBe('');
    expect(await chooser(page).locator('option').allTextContents()).toEqual(['Выберите запущенную игру']);
    expect(await startButton(page).isDisabled()).toBe(true);
  });

  it.each(['dark', 'light'])('the motion page while smoothing, in the %s theme', async (theme) => {
    const { page, errors } = await motionPage();
    await withTheme(page, theme);
    await page.waitForSelector('.motion-page');
    await page.getByRole('combobox', { name: 'Режим сглаживания движения' }).selectOption('3');
    await startSmoothing(page);
    await expect.poll(async () => (await telemetry(page))['Реальный FPS игры'], engineTime).not.toBe('—');
    await screenshotsOf(page, `core-motion-${theme}`);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});
