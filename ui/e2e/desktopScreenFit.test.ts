import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshots, useRealCore, violations } from './desktopHarness';
import { addGameWindow, editStateFile, startGame, useGames } from './games';
import { contrastFaults, layoutFaults } from './layoutChecks';
import { settled } from './pages';

// The ScreenFit page against the real program: the simulated display's monitor and modes, a mode
// applied through the watchdog, confirmed, kept as a profile and restored.

useRealCore();
useGames();

interface Monitor {
  device: string;
  name: string;
  width: number;
  height: number;
  hz: number;
}

const monitorChoice = (page: Page) => page.getByRole('combobox', { name: 'Монитор ScreenFit' });
const modeChoice = (page: Page) => page.getByRole('combobox', { name: 'Разрешение и частота ScreenFit' });
const statusLine = (page: Page) => page.textContent('.screenfit-status');
const applyButton = (page: Page) => page.getByRole('button', { name: 'Проверить и применить' });
const confirmBox = (page: Page) => page.locator('.screenfit-confirm');
// the watchdog's start and stop and the 700 ms poll take their time on a loaded machine
const watchdogTime = { timeout: 15_000 };

// What the simulated display shows now, as the core reads it.
async function shownMode(page: Page) {
  const reply = (await invoke(page, 'screenfit_monitors')) as { ok: Monitor[] };
  const [monitor] = reply.ok;
  return `${monitor.width}x${monitor.height}@${monitor.hz}`;
}

async function screenFitPage(search = '?experience=all&tab=screenfit') {
  const opened = await openWindow('main', search);
  await opened.page.waitForSelector('.screenfit-page');
  await expect.poll(() => modeChoice(opened.page).inputValue(), watchdogTime).toBe('1920x1080@60');
  return opened;
}

async function applyMode(page: Page, key: string) {
  await modeChoice(page).selectOption(key);
  await applyButton(page).click();
  await expect.poll(() => confirmBox(page).isVisible(), watchdogTime).toBe(true);
}

describe('ScreenFit page with the real core', () => {
  it('lists the monitor and its modes, applies one, confirms it, keeps it as a profile and restores the display', async () => {
    const game = startGame(`pylarix-e2e-screenfit-${process.pid}.exe`);
    const handle = addGameWindow(currentCore().stateFolder, game.pid!, 'Witcher 3');
    const { page, errors } = await screenFitPage();
    const [monitor] = ((await invoke(page, 'screenfit_monitors')) as { ok: Monitor[] }).ok;
    expect(await monitorChoice(page).locator('option').allTextContents()).toEqual([`1. ${monitor.name} · 1920×1080 · 60 Гц`]);
    expect(await modeChoice(page).locator('option').allTextContents()).toEqual([
      'Выберите режим',
      '1920×1080 · 144 Гц',
      '1920×1080 · 60 Гц',
      '1600×900 · 60 Гц',
      '1280×1024 · 60 Гц',
      '1280×720 · 60 Гц',
      '1024×768 · 60 Гц',
      '800×600 · 60 Гц',
      '640×480 · 60 Гц',
    ]);
    await page.getByRole('group', { name: 'Пропорции ScreenFit' }).getByRole('button', { name: '16:9' }).click();
    expect(await modeChoice(page).locator('option').allTextContents()).toEqual(['Выберите режим', '1920×1080 · 144 Гц', '1920×1080 · 60 Гц', '1600×900 · 60 Гц', '1280×720 · 60 Гц']);
    expect(await applyButton(page).isDisabled()).toBe(true);
    expect(await statusLine(page)).toBe('Исходный режим монитора');

    // the game whose end would take the mode back comes from the capture windows
    await page.getByRole('button', { name: 'Обновить окна игр' }).click();
    await page.getByRole('combobox', { name: 'Игра ScreenFit' }).selectOption(String(handle));
    await applyMode(page, '1280x720@60');
    expect(await shownMode(page)).toBe('1280x720@60');
    expect(await confirmBox(page).textContent()).toMatch(/^Изображение видно\? Откат через (20|1\d) с/);
    expect(await statusLine(page)).toBe('Подтвердите изображение за 20 секунд. При закрытии приложения или игры режим восстановится.');
    expect(await applyButton(page).isDisabled()).toBe(true);
    expect(await monitorChoice(page).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Сохранить подтверждённый режим' }).isDisabled()).toBe(true);

    await page.getByRole('button', { name: 'Изображение видно — оставить' }).click();
    await expect.poll(() => statusLine(page), watchdogTime).toBe('Режим подтверждён. После выхода из игры или Pylarix экран восстановится.');
    expect(await confirmBox(page).count()).toBe(0);
    expect(await monitorChoice(page).isDisabled()).toBe(true);

    await page.getByRole('textbox', { name: 'Процесс профиля ScreenFit' }).fill('witcher3.exe');
    await page.getByRole('button', { name: 'Сохранить подтверждённый режим' }).click();
    await expect.poll(() => page.locator('.screenfit-profiles li span').allTextContents(), watchdogTime).toEqual(['witcher3.exe · 1280×720 · 60 Гц']);
    const automatic = page.getByRole('checkbox', { name: 'Автопрофили ScreenFit' });
    expect(await automatic.isDisabled()).toBe(false);
    await automatic.click();
    await expect.poll(() => automatic.isChecked(), watchdogTime).toBe(true);

    await page.getByRole('button', { name: 'Восстановить экран' }).click();
    await expect.poll(() => statusLine(page), watchdogTime).toBe('Исходный режим восстановлен. Автопрофили выключены.');
    expect(await shownMode(page)).toBe('1920x1080@60');
    expect(await automatic.isChecked()).toBe(false);
    expect(await monitorChoice(page).isDisabled()).toBe(false);

    await page.getByRole('button', { name: 'Удалить профиль ScreenFit witcher3.exe' }).click();
    await expect.poll(() => page.locator('.screenfit-profiles li').count(), watchdogTime).toBe(0);
    expect(await automatic.isDisabled()).toBe(true);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('an unconfirmed mode comes back by itself when the confirmation time runs out', async () => {
    const { page, errors } = await screenFitPage();
    // the watchdog started next counts its 20 s four times as fast
    editStateFile(resolve(currentCore().stateFolder, 'time_scale'), ['scale\t'], ['scale\t4.000000']);
    await applyMode(page, '1024x768@60');
    expect(await shownMode(page)).toBe('1024x768@60');
    await expect.poll(() => statusLine(page), { timeout: 30_000 }).toBe('ScreenFit завершён. Восстановление исходного режима выполнено.');
    expect(await confirmBox(page).count()).toBe(0);
    expect(await shownMode(page)).toBe('1920x1080@60');
    expect(await applyButton(page).isDisabled()).toBe(false);
    expect(errors).toEqual([]);
  });

  it('the page while a mode waits for confirmation, in both themes at both window sizes', async () => {
    const folder = resolve(screenshots, 'screens');
    mkdirSync(folder, { recursive: true });
    const { page, errors } = await screenFitPage();
    // the checks and screenshots below take longer than the 20 s confirmation on a loaded
    // machine: each watchdog started next counts its time ten times slower
    editStateFile(resolve(currentCore().stateFolder, 'time_scale'), ['scale\t'], ['scale\t0.100000']);
    const faults: string[] = [];
    for (const theme of ['dark', 'light']) {
      for (const size of [{ width: 1280, height: 800 }, { width: 1120, height: 720 }]) {
        await page.setViewportSize(size);
        await page.evaluate((chosen) => localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen })), theme);
        await page.reload();
        await page.waitForSelector('.screenfit-page');
        await expect.poll(() => modeChoice(page).inputValue(), watchdogTime).toBe('1920x1080@60');
        await applyMode(page, '1280x1024@60');
        await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
        const name = `core-screenfit-confirm-${theme}-${size.width}x${size.height}`;
        // at the top the box stands in its place; further down it sticks over the page by design
        await page.evaluate(() => document.querySelector('.velk-content')!.scrollTo(0, 0));
        await settled(page);
        faults.push(...(await layoutFaults(page)).map((fault) => `${name}: ${fault}`));
        await page.screenshot({ path: resolve(folder, `${name}.png`) });
        faults.push(...(await contrastFaults(page)).map((fault) => `${name}: ${fault}`));
        await page.evaluate(() => document.querySelector('.velk-content')!.scrollTo(0, 1e6));
        await settled(page);
        await page.screenshot({ path: resolve(folder, `${name}-end.png`) });
        await page.getByRole('button', { name: 'Вернуть исходный режим' }).click();
        await expect.poll(() => statusLine(page), watchdogTime).toBe('Исходный режим восстановлен. Автопрофили выключены.');
      }
    }
    expect(faults).toEqual([]);
    expect(errors).toEqual([]);
  }, 300_000);
});
