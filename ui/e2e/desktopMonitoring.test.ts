import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, heard, invoke, listen, openWindow, screenshotsOf, useRealCore, withTheme } from './desktopHarness';
import { addGameWindow, addPresentingGame, startGame } from './games';

// The monitoring page against the real program: its samples, its export and a measured game.

useRealCore();

const card = (page: Page, index: number) => page.locator('.metric-cards > *').nth(index).locator('.metric-value').textContent();
const titleLine = (page: Page) => page.locator('.metrics-page .module-title p').textContent();

// A graphics adapter of the simulated system (not NVIDIA, so no temperature tool is asked) with
// 8 GiB of video memory, 2 GiB of it in use and its 3D engine 42 % busy. The metrics collector
// reads it when it starts, at the first collection a window asks for.
function addGraphicsAdapter(stateFolder: string) {
  const luid = 'luid_0x00000000_0x00001234_phys_0';
  const records = [
    ['adapter', 4098, 8589934592, 0, 0x1234, 0, 'Simulated Radeon', 0],
    ['instance', 'engine', `pid_1_${luid}_eng_0_engtype_3D`, 0, 42],
    ['instance', 'memory', luid, 0, 2147483648],
  ];
  writeFileSync(join(stateFolder, 'gpu'), records.map((record) => record.join('\t') + '\n').join(''));
}

async function monitoringPage(page: Page) {
  await page.waitForSelector('.metrics-page');
  await listen(page, 'metrics-update');
}

describe('monitoring page with the real core', () => {
  it('shows live figures while selected, and the core stops sampling soon after another module is chosen', async () => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=fps');
    await monitoringPage(page);
    // the first collection has no CPU load yet; the next ones have the machine's own
    await expect.poll(() => card(page, 1), { timeout: 10_000 }).toMatch(/^\d+%$/);
    expect(await card(page, 3)).toMatch(/^\d+%$/);
    // the program's own share needs two readings of its times, which the machine's load does not wait for
    await expect.poll(() => page.locator('.vram-info-list li').nth(1).textContent(), { timeout: 10_000 }).toMatch(/^CPU Pylarix \(основной процесс\): \d+\.\d\d% общей мощности CPU · сбор: \d+ мс$/);
    expect(await page.locator('.metric-cards > *').nth(4).locator('.metric-note').first().textContent()).toMatch(/^1\.1\.1\.1 · потери (0|100|н\/д)%$/);
    // the same samples reach the test's own subscription in this document
    await expect.poll(async () => (await heard(page, 'metrics-update')).length, { timeout: 5000 }).toBeGreaterThanOrEqual(2);

    await page.getByRole('button', { name: 'Обзор' }).click();
    // the page's false ends the request at once; one collection may already be on its way
    await page.waitForTimeout(1500);
    const after = (await heard(page, 'metrics-update')).length;
    await page.waitForTimeout(3000);
    expect((await heard(page, 'metrics-update')).length).toBe(after);

    await page.locator('.nav-drawer-item', { hasText: 'Метрики' }).click();
    await expect.poll(async () => (await heard(page, 'metrics-update')).length, { timeout: 5000 }).toBeGreaterThan(after);
    expect(errors).toEqual([]);
  });

  it('records samples and exports them into the data folder', async () => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=fps');
    await monitoringPage(page);
    await page.getByRole('button', { name: 'Записать метрики' }).click();
    expect(await titleLine(page)).toBe('Запись метрик идёт…');
    // samples counted from the start of the recording, not those the page heard before it
    const before = (await heard(page, 'metrics-update')).length;
    await expect.poll(async () => (await heard(page, 'metrics-update')).length, { timeout: 15_000 }).toBeGreaterThanOrEqual(before + 3);
    await page.getByRole('button', { name: 'Экспорт JSON' }).click();
    await expect.poll(() => titleLine(page), { timeout: 10_000 }).toMatch(/^Лог сохранён: /);
    // The Windows program joins the file's name to the folder with a back-slash.
    const path = (await titleLine(page))!.slice('Лог сохранён: '.length).replaceAll('\\', '/');
    expect(dirname(path)).toBe(currentCore().dataFolder);
    expect(path).toMatch(/metrics-\d+\.json$/);
    expect(existsSync(path)).toBe(true);
    const written = JSON.parse(readFileSync(path, 'utf8')) as { timestamp: number; settings: { pingHost: string }; frames: { running: boolean } }[];
    expect(written.length).toBeGreaterThanOrEqual(2);
    for (const each of written) {
      expect(each.settings.pingHost).toBe('1.1.1.1');
      expect(typeof each.frames.running).toBe('boolean');
    }
    // in the order they came
    expect(written.map((each) => each.timestamp)).toEqual([...written.map((each) => each.timestamp)].sort((a, b) => a - b));
    expect(await page.getByRole('button', { name: 'Записать метрики' }).isVisible()).toBe(true);
    expect(errors).toEqual([]);
  });

  it('a stop from the page holds while the page shows, until the user comes back to it', async () => {
    const name = `pylarix-e2e-stop-${process.pid}.exe`;
    const game = startGame(name);
    addGameWindow(currentCore().stateFolder, game.pid!, 'Scripted Game');
    addPresentingGame(currentCore().stateFolder, game.pid!, name, '16.667');
    const { page, errors } = await openWindow('main', '?experience=all&tab=fps');
    await monitoringPage(page);
    const badge = page.locator('.frame-live-badge');
    await expect.poll(() => badge.textContent(), { timeout: 30_000 }).toBe(`Авто-FPS · ${name}`);

    await page.getByRole('button', { name: 'Остановить замер' }).click();
    await expect.poll(() => badge.textContent()).toBe('Остановлен · авто-FPS выключен');
    // the page's heartbeats go on meanwhile: one goes out with every sample's second
    const stoppedAt = (await heard(page, 'metrics-update')).length;
    await expect.poll(async () => (await heard(page, 'metrics-update')).length, { timeout: 15_000 }).toBeGreaterThanOrEqual(stoppedAt + 4);
    expect(await invoke(page, 'frame_status')).toMatchObject({ ok: { running: false } });
    expect(await badge.textContent()).toBe('Остановлен · авто-FPS выключен');

    // away and back: automatic collection starts again
    await page.getByRole('button', { name: 'Обзор' }).click();
    await page.locator('.nav-drawer-item', { hasText: 'Метрики' }).click();
    await expect.poll(() => badge.textContent(), { timeout: 10_000 }).toBe(`Авто-FPS · ${name}`);
    expect(errors).toEqual([]);
  });

  // The live pipeline (PresentMon, the frame window, the next metrics sample) and two themes of
  // screenshots take a minute on a loaded machine: the bounds are generous, the waits are for events.
  it("measures the game in front on its own and shows its FPS on the cards", async () => {
    const name = `pylarix-e2e-fps-${process.pid}.exe`;
    const game = startGame(name);
    addGameWindow(currentCore().stateFolder, game.pid!, 'Scripted Game');
    // 60 fps with a slow frame in every hundred: about 59.4 fps, 1% low 30
    addPresentingGame(currentCore().stateFolder, game.pid!, name, '33.333,16.667*99');
    addGraphicsAdapter(currentCore().stateFolder);
    const { page, errors } = await openWindow('main', '?experience=all&tab=fps');
    await monitoringPage(page);
    await expect.poll(() => card(page, 2), { timeout: 30_000 }).toBe('42%');
    expect(await page.locator('.metric-cards > *').nth(2).locator('.metric-note').first().textContent()).toBe('Simulated Radeon');
    expect(await page.locator('.vram-info-list li').first().textContent()).toBe('2.0 / 8.0 ГБ · выделенная память выбранного GPU');

    // the page's heartbeat starts automatic collection, which measures the window in front
    await expect.poll(() => page.locator('.frame-live-badge').textContent(), { timeout: 30_000 }).toBe(`Авто-FPS · ${name}`);
    await expect.poll(() => card(page, 0), { timeout: 30_000 }).toMatch(/^(59|60)$/);
    await expect.poll(() => page.locator('.metric-cards > *').first().locator('.metric-note').textContent(), { timeout: 30_000 }).toBe(`Авто · ${name} · 1% 30`);
    await expect.poll(() => page.locator('.frame-stat-item').nth(2).locator('.frame-stat-value').textContent(), { timeout: 30_000 }).toBe('30');
    // the graph names the last value as the core sent it, unrounded
    const graphLabel = (await page.locator('.metric-graph').getAttribute('aria-label')) ?? '';
    const last = graphLabel.match(/^FPS выбранной игры за \d+ измерений, сейчас (\d+(?:\.\d+)?) кадров в секунду$/);
    expect(last, graphLabel).not.toBeNull();
    expect(Math.round(Number(last![1]))).toBeGreaterThanOrEqual(59);
    expect(Math.round(Number(last![1]))).toBeLessThanOrEqual(60);
    await page.getByRole('button', { name: 'Обновить окна' }).click();
    expect(await page.getByLabel('Режим захвата').locator('option').allTextContents()).toEqual(['Авто (активное окно без выбора)', 'Scripted Game']);

    // the logical processors of this machine, once the settings ask for them
    const stored = (await invoke(page, 'metrics_settings')) as { ok: Record<string, unknown> };
    expect(await invoke(page, 'metrics_configure', { settings: { ...stored.ok, perCore: true } })).toMatchObject({ ok: { perCore: true } });
    await expect.poll(() => page.locator('.cpu-core').count(), { timeout: 30_000 }).toBeGreaterThan(0);
    expect(await page.locator('.cpu-core span').first().textContent()).toMatch(/^CPU 1 · \d+%$/);

    for (const theme of ['dark', 'light']) {
      await withTheme(page, theme);
      await page.waitForSelector('.metrics-page');
      await expect.poll(() => card(page, 0), { timeout: 30_000 }).toMatch(/^(59|60)$/);
      await screenshotsOf(page, `monitoring-${theme}`, [0, 700, 1400, 1e6]);
    }
    expect(errors).toEqual([]);
  }, 240_000);
});
