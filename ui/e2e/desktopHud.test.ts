import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshots, screenshotsOf, useRealCore, violations, withTheme, type Outcome } from './desktopHarness';
import { addGameWindow, addPresentingGame, startGame, useGames } from './games';
import { contrast } from './layoutChecks';
import { settled } from './pages';

// The HUD and clock overlay windows and the clock page against the real program: the core decides
// when the windows show and feeds them its own samples.

useRealCore();
useGames();

const windowState = async (label: string) =>
  (await currentCore().control({ op: 'window', label })) as { visible: boolean; size: { width: number; height: number } };

// The window's page at the size the core gives the window now.
async function fitted(page: Page, label: string) {
  const { size } = await windowState(label);
  await page.setViewportSize(size);
}

// A game in front that presents a frame every 12.5 ms.
function presentingGame() {
  const game = startGame('hudgame.exe');
  addGameWindow(currentCore().stateFolder, game.pid!, 'HUD Game');
  addPresentingGame(currentCore().stateFolder, game.pid!, 'hudgame.exe', '12.5');
}

const ok = (outcome: Outcome) => expect(outcome).toEqual({ ok: null });

describe('HUD overlay with the real core', () => {
  it('shows the core\'s samples of the game in front, in the normal and the competitive layout', async () => {
    presentingGame();
    const { page, errors } = await openWindow('fps-overlay');
    expect(await page.getAttribute('.hud-overlay', 'hidden')).toBe('');
    ok(await invoke(page, 'set_fps_overlay_visible', { visible: true }));
    await expect.poll(async () => (await windowState('fps-overlay')).visible).toBe(true);
    await page.waitForSelector('.game-hud:visible');
    await fitted(page, 'fps-overlay');
    // automatic collection measures the game in front: 80 frames a second
    await expect.poll(() => page.textContent('.hud-fps-val'), { timeout: 20_000 }).toBe('80');
    expect(await page.textContent('.hud-target-pill')).toBe('hudgame.exe');
    expect(await page.locator('.hud-pill').first().textContent()).toBe('12.5 мс');
    expect(await page.getAttribute('.hud-fps-val', 'class')).toBe('hud-fps-val tone-good');
    // this machine's own processor and memory figures
    await expect.poll(() => page.textContent('.hud-chip[data-metric="cpu"] .chip-value')).toMatch(/^\d+%$/);
    expect(await page.textContent('.hud-chip[data-metric="ram"] .chip-value')).toMatch(/^\d+%$/);
    await expect.poll(() => page.locator('.hud-graph polyline').count()).toBe(1);
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, 'core-hud-normal.png'), omitBackground: true });

    const main = (await openWindow('main')).page;
    expect(await invoke(main, 'experience_set', { mode: 'competitive' })).toEqual({ ok: null });
    await page.waitForSelector('.competitive-hud:visible');
    await fitted(page, 'fps-overlay');
    await expect.poll(() => page.textContent('.competitive-hud .hud-fps-val')).toBe('80');
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, 'core-hud-competitive.png'), omitBackground: true });
    // no backing outside edit mode: every figure keeps 4.5:1 to its dark outline, which holds over
    // a white game, and to a black game itself
    const looks = await page.evaluate(() =>
      [...document.querySelectorAll('.competitive-hud :is(.hud-fps-val, .hud-value, .hud-unit, .hud-status)')].map((element) => {
        const style = getComputedStyle(element);
        return { text: element.textContent, background: getComputedStyle(element.closest('.competitive-hud')!).backgroundColor, color: style.color, shadow: style.textShadow };
      }),
    );
    expect(looks.length).toBeGreaterThan(0);
    for (const look of looks) {
      expect(look.background, look.text!).toBe('rgba(0, 0, 0, 0)');
      const outlines = look.shadow.match(/rgba?\([^)]*\)/g) ?? [];
      expect(outlines.length, `${look.text} has no outline`).toBeGreaterThanOrEqual(4);
      for (const outline of outlines) expect(contrast(look.color, outline), `${look.text} ${look.color} on ${outline}`).toBeGreaterThanOrEqual(4.5);
      expect(contrast(look.color, 'rgb(0, 0, 0)'), look.text!).toBeGreaterThanOrEqual(4.5);
    }

    ok(await invoke(page, 'set_fps_overlay_visible', { visible: false }));
    await expect.poll(() => page.getAttribute('.hud-overlay', 'hidden')).toBe('');
    expect((await windowState('fps-overlay')).visible).toBe(false);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('the edit mode drags the HUD into place and "Готово" saves it and ends the mode', async () => {
    const { page, errors } = await openWindow('fps-overlay');
    const main = (await openWindow('main', '?experience=all&tab=clock')).page;
    await main.waitForSelector('.clock-page');
    // the clock on, so the edit stage shows its box too
    await main.getByRole('button', { name: 'Включить часы' }).click();
    await expect.poll(() => main.textContent('.clock-status')).toBe('Часы включены поверх экрана');

    await main.getByRole('button', { name: 'Переместить на экране' }).click();
    const stage = page.getByRole('dialog', { name: 'Режим редактирования интерфейса Pylarix' });
    await stage.waitFor();
    // the whole monitor, taking the mouse; the clock window gives way to the stage's own box
    await fitted(page, 'fps-overlay');
    const { width, height } = page.viewportSize()!;
    expect(width).toBeGreaterThan(1000);
    expect((await windowState('clock-overlay')).visible).toBe(false);
    await page.waitForSelector('.hud-draggable-box[data-box="clock"]');
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, 'core-hud-edit.png'), omitBackground: true });

    // grab the HUD and drop it at the centre across and at a quarter down
    const hud = page.locator('.hud-draggable-box[data-box="hud"]');
    const box = (await hud.boundingBox())!;
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    const freeX = width - box.width;
    const freeY = height - box.height;
    await page.mouse.move(freeX / 2 + 10 + 5, freeY / 4 + 10, { steps: 8 });
    expect(await hud.getAttribute('class')).toBe('hud-draggable-box is-dragging');
    expect(await page.locator('.hud-snap-guide-x').count()).toBe(1);
    await page.mouse.up();
    expect(await page.locator('.hud-snap-guide-x').count()).toBe(0);
    // Across, the centre snaps; down, the live HUD's own height may change by a few pixels as
    // its figures come in, so the quarter is read to within a point.
    const [, across, down] = /^✥ HUD · (\d+)% \/ (\d+)%$/.exec((await hud.locator('.hud-drag-tag').textContent()) ?? '') ?? [];
    expect(Number(across)).toBe(50);
    expect(Math.abs(Number(down) - 25)).toBeLessThanOrEqual(1);

    await page.getByRole('button', { name: 'Готово (Esc)' }).click();
    await stage.waitFor({ state: 'detached' });
    const saved = (await invoke(page, 'metrics_settings')) as { ok: { customX: number; customY: number; clockEnabled: boolean } };
    expect(saved.ok.customX).toBe(0.5);
    // to within the point the drag tag read it to
    expect(Math.abs(saved.ok.customY - 0.25)).toBeLessThanOrEqual(0.01);
    expect(saved.ok.clockEnabled).toBe(true);
    // out of the edit mode the clock window shows again
    await expect.poll(async () => (await windowState('clock-overlay')).visible).toBe(true);
    expect(errors).toEqual([]);
  });
});

describe('clock with the real core', () => {
  it('the clock page switches the clock overlay on and off', async () => {
    const clock = (await openWindow('clock-overlay')).page;
    const { page, errors } = await openWindow('main', '?experience=all&tab=clock');
    await page.waitForSelector('.clock-page');
    expect(await clock.locator('.pylar-clock-pill').count()).toBe(0);

    await page.getByRole('checkbox', { name: 'Показывать секунды (ЧЧ:ММ:СС)' }).check();
    await expect.poll(async () => ((await invoke(page, 'metrics_settings')) as { ok: { clockSeconds: boolean } }).ok.clockSeconds).toBe(true);
    await page.getByRole('button', { name: 'Включить часы' }).click();
    await expect.poll(() => page.textContent('.clock-status')).toBe('Часы включены поверх экрана');
    await clock.waitForSelector('.pylar-clock-pill');
    expect(await clock.textContent('.pylar-clock-pill')).toMatch(/^\d\d:\d\d:\d\d$/);
    expect((await windowState('clock-overlay')).visible).toBe(true);
    await fitted(clock, 'clock-overlay');
    await clock.screenshot({ path: resolve(screenshots, 'core-clock-overlay.png'), omitBackground: true });

    // the scale dragged in one go, each step saved, ends where the pointer let go
    const scale = (await page.locator('.clock-scale-row input').boundingBox())!;
    await page.mouse.move(scale.x + scale.width * 0.29, scale.y + scale.height / 2);
    await page.mouse.down();
    await page.mouse.move(scale.x + scale.width + 20, scale.y + scale.height / 2, { steps: 20 });
    await page.mouse.up();
    await expect.poll(() => page.textContent('.clock-scale-row output')).toBe('160%');
    await expect.poll(async () => ((await invoke(page, 'metrics_settings')) as { ok: { clockScale: number } }).ok.clockScale).toBe(1.6);

    await page.getByRole('button', { name: 'Выключить часы' }).click();
    await expect.poll(() => page.textContent('.clock-status')).toBe('Часы скрыты');
    await expect.poll(() => clock.locator('.pylar-clock-pill').count()).toBe(0);
    expect((await windowState('clock-overlay')).visible).toBe(false);
    expect(errors).toEqual([]);
  });

  it.each(['dark', 'light'])('the clock page in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=clock');
    await withTheme(page, theme);
    await page.waitForSelector('.clock-page');
    await page.getByRole('checkbox', { name: 'Показывать день недели и дату' }).check();
    await page.waitForSelector('.clock-page .pylar-clock-date');
    await screenshotsOf(page, `core-clock-page-${theme}`);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});
