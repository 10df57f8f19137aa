import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshots, useRealCore, violations } from './desktopHarness';
import { settled } from './pages';

// The in-game panel against the real program: the core creates, places and hides its window;
// the page only asks.

useRealCore();

const windowState = async (label: string) =>
  (await currentCore().control({ op: 'window', label })) as { visible: boolean; size: { width: number; height: number } };

async function fitted(page: Page) {
  const { size } = await windowState('game-panel');
  await page.setViewportSize(size);
}

describe('game panel with the real core', () => {
  it('opens quick, follows the core into the full overlay, switches the HUD and closes through the core', async () => {
    const main = (await openWindow('main')).page;
    expect(await invoke(main, 'experience_set', { mode: 'story' })).toEqual({ ok: null });
    expect(await invoke(main, 'game_panel_open', { full: false })).toEqual({ ok: null });
    await expect.poll(async () => (await windowState('game-panel')).visible).toBe(true);

    const { page, errors, policyMessages } = await openWindow('game-panel');
    const surface = page.locator('.game-panel-surface');
    expect(await surface.getAttribute('data-view')).toBe('GamePanelView');
    expect(await surface.getAttribute('data-desktop-app')).toBe('true');
    await page.waitForSelector('.game-panel-surface.quick');
    // the category comes from the core
    await page.getByRole('button', { name: /^Crosshair/ }).waitFor();
    expect(await page.textContent('.game-panel-brand small')).toBe('Быстрая панель');

    await page.getByRole('button', { name: /^Метрики поверх игры/ }).click();
    await expect.poll(() => page.getByRole('button', { name: /^Метрики поверх игры/ }).getAttribute('aria-pressed')).toBe('true');
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, 'core-game-panel-quick.png') });

    await page.getByRole('button', { name: 'Развернуть' }).click();
    await page.waitForSelector('.game-panel-surface.full');
    await fitted(page);
    expect(await page.textContent('.game-panel-brand small')).toBe('Игровой оверлей');
    const tabs = page.getByRole('navigation', { name: 'Разделы игрового оверлея' });
    expect(await tabs.locator('button').allTextContents()).toEqual(['Быстрые действия', 'Vision', 'Crosshair', 'Производительность']);
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, 'core-game-panel-full.png') });
    for (const [name, shot] of [['Vision', 'vision'], ['Crosshair', 'crosshair'], ['Производительность', 'metrics']]) {
      await tabs.getByRole('button', { name, exact: true }).click();
      await settled(page);
      await page.screenshot({ path: resolve(screenshots, `core-game-panel-full-${shot}.png`) });
    }

    await page.getByRole('button', { name: 'Закрыть панель, Escape' }).click();
    await expect.poll(async () => (await windowState('game-panel')).visible).toBe(false);
    // the page stays loaded in the hidden window; Escape after a new opening closes it again
    expect(await invoke(main, 'game_panel_open', { full: false })).toEqual({ ok: null });
    await expect.poll(async () => (await windowState('game-panel')).visible).toBe(true);
    await page.waitForSelector('.game-panel-surface.quick');
    await page.keyboard.press('Escape');
    await expect.poll(async () => (await windowState('game-panel')).visible).toBe(false);

    expect(await violations(page)).toEqual([]);
    expect(policyMessages).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('a keyboard user changes the mode back and forth and keeps the panel open', async () => {
    const main = (await openWindow('main')).page;
    expect(await invoke(main, 'game_panel_open', { full: false })).toEqual({ ok: null });
    const { page, errors } = await openWindow('game-panel');
    await page.waitForSelector('.game-panel-surface.quick');
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');
    await page.getByRole('button', { name: 'Развернуть' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.game-panel-surface.full');
    // the opening the core reports lands while the panel's own action still runs
    await expect.poll(focused).toBe('Компактно');
    await page.keyboard.press('Space');
    await page.waitForSelector('.game-panel-surface.quick');
    await expect.poll(focused).toBe('Развернуть');
    expect((await windowState('game-panel')).visible).toBe(true);
    expect(errors).toEqual([]);
  });

  // The module pages in the full panel's tabs wear the panel's flat look, not the main view's.
  it('the tabs of the full panel take the panel\'s headings, cards and selects', async () => {
    const main = (await openWindow('main')).page;
    expect(await invoke(main, 'experience_set', { mode: 'story' })).toEqual({ ok: null });
    expect(await invoke(main, 'game_panel_open', { full: true })).toEqual({ ok: null });
    const { page, errors } = await openWindow('game-panel');
    await page.waitForSelector('.game-panel-surface.full');
    await fitted(page);
    const tabs = page.getByRole('navigation', { name: 'Разделы игрового оверлея' });
    await tabs.getByRole('button', { name: 'Crosshair', exact: true }).waitFor();
    const looks = (selector: string) =>
      page.evaluate((chosen) => {
        const shown = [...document.querySelectorAll<HTMLElement>(`.game-panel-content ${chosen}`)].filter((element) => element.getClientRects().length > 0);
        return [...new Set(shown.map((element) => {
          const style = getComputedStyle(element);
          return element.matches('h1, h2')
            ? `${style.fontSize} ${style.fontWeight}`
            : `${style.borderTopLeftRadius} ${style.backgroundColor} ${style.backgroundImage.startsWith('url') ? 'chevron' : style.backgroundImage} ${style.backdropFilter}`;
        }))];
      }, selector);
    for (const name of ['Vision', 'Crosshair', 'Производительность']) {
      await tabs.getByRole('button', { name, exact: true }).click();
      await page.locator('.game-panel-content h1').first().waitFor();
      expect(await looks('.module-title h1'), name).toEqual(['20px 500']);
      const selects = await looks('select');
      expect(selects.filter((look) => look !== '3px rgb(16, 18, 16) chevron none'), name).toEqual([]);
      if (name !== 'Crosshair') expect(selects.length, name).toBe(1);
    }
    expect(await looks('.metric-cards > *')).toEqual(['4px rgb(16, 18, 16) none none']);
    expect(await looks('.frame-stat-item')).toEqual(['4px rgb(16, 18, 16) none none']);
    expect(errors).toEqual([]);
  });
});
