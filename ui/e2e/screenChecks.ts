import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { categoryModules } from '../src/main/navigation';
import { currentCore, invoke, openWindow, screenshots, useRealCore } from './desktopHarness';
import { contrastFaults, layoutFaults } from './layoutChecks';
import { settled } from './pages';

// Every page of the main view as the real program serves it, at the main window's default size
// and at a usual larger one, one theme at one size a file (the four run side by side), and the game
// panel's full layout with each tab: each screen is kept for a look, and nothing on it may be cut,
// drawn over another thing or hard to read.

const folder = resolve(screenshots, 'screens');
// the pages of "all", the settings, and the two that only "story" has
const pages: [string, string][] = [
  ['all', 'home'],
  ...categoryModules.all.filter((module) => module !== 'home').map((module): [string, string] => ['all', module]),
  ['all', 'config'],
  ['story', 'home'],
  ['story', 'crosshair'],
  ['story', 'zoom'],
];
const sizes = {
  default: { width: 1120, height: 720 },
  larger: { width: 1280, height: 800 },
};

// The whole page is checked for cut texts and overlaps; shots at its top, its end and, for a
// page taller than two windows, its middle are kept and checked for contrast as they show.
export async function checkedShots(page: Page, name: string, root: string, scroller: string): Promise<string[]> {
  // Live pages (the monitoring figures every second) would never stand still for a shot otherwise.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  const faults = (await layoutFaults(page, root)).map((fault) => `${name}: ${fault}`);
  const { total, height } = await page.evaluate((selector) => {
    const box = document.querySelector<HTMLElement>(selector)!;
    return { total: box.scrollHeight - box.clientHeight, height: box.clientHeight };
  }, scroller);
  const offsets = total <= 0 ? [0] : total > height ? [0, Math.round(total / 2), total] : [0, total];
  // Cards reveal themselves as they scroll into view: the whole page passes by once first.
  await page.evaluate(async ([selector, step]) => {
    const box = document.querySelector<HTMLElement>(selector as string)!;
    for (let top = 0; top < box.scrollHeight; top += step as number) {
      box.scrollTo(0, top);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    }
  }, [scroller, Math.max(100, height - 40)] as const);
  for (const [index, top] of offsets.entries()) {
    await page.evaluate(([selector, to]) => document.querySelector<HTMLElement>(selector as string)!.scrollTo(0, to as number), [scroller, top] as const);
    await settled(page);
    await page.screenshot({ path: resolve(folder, `${name}-${index}.png`) });
    faults.push(...(await contrastFaults(page, root)).map((fault) => `${name}-${index}: ${fault}`));
  }
  return faults;
}

async function mainPage(theme: string, size: { width: number; height: number }) {
  const { page, errors } = await openWindow('main');
  await page.setViewportSize(size);
  await page.evaluate((chosen) => localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen })), theme);
  return { page, errors };
}

// Every page in one theme at one window size, against the program the calling file starts.
export function describeEveryPage(theme: 'dark' | 'light', sizeName: keyof typeof sizes): void {
  const size = sizes[sizeName];
  useRealCore();
  describe(`every page in the ${theme} theme`, () => {
    it(`${theme} at ${size.width}×${size.height}`, async () => {
      mkdirSync(folder, { recursive: true });
      const { page, errors } = await mainPage(theme, size);
      const label = `${theme}-${size.width}x${size.height}`;
      await page.reload();
      await page.waitForSelector('.experience-menu');
      const faults = await checkedShots(page, `${label}-chooser`, '.velk-shell', '.velk-content');
      for (const [category, module] of pages) {
        await page.goto(new URL(`?experience=${category}&tab=${module}`, page.url()).toString());
        await page.waitForSelector(`.module-slot[data-module="${module}"]:not([hidden])`);
        // as on the game panel's metrics tab: checked once the collection it starts is running
        if (module === 'fps') await page.getByRole('button', { name: 'Остановить замер' }).waitFor({ timeout: 60_000 });
        faults.push(...(await checkedShots(page, `${label}-${category}-${module}`, '.velk-shell', '.velk-content')));
      }
      expect(faults).toEqual([]);
      expect(errors).toEqual([]);
    }, 900_000);  // every page shot and read for contrast at each scroll offset: minutes when busy
  });
}

// The game panel's full layout with each tab.
export async function checkGamePanelTabs(): Promise<void> {
  mkdirSync(folder, { recursive: true });
  const main = (await openWindow('main')).page;
  expect(await invoke(main, 'experience_set', { mode: 'story' })).toEqual({ ok: null });
  expect(await invoke(main, 'game_panel_open', { full: true })).toEqual({ ok: null });
  const { page, errors } = await openWindow('game-panel');
  await page.waitForSelector('.game-panel-surface.full');
  const { size } = (await currentCore().control({ op: 'window', label: 'game-panel' })) as { size: { width: number; height: number } };
  await page.setViewportSize(size);
  const tabs = page.getByRole('navigation', { name: 'Разделы игрового оверлея' });
  await tabs.getByRole('button', { name: 'Crosshair', exact: true }).waitFor();
  const faults: string[] = [];
  for (const [name, shot] of [['Быстрые действия', 'quick'], ['Vision', 'vision'], ['Crosshair', 'crosshair'], ['Производительность', 'metrics']]) {
    await tabs.getByRole('button', { name, exact: true }).click();
    // The metrics tab's visibility starts automatic frame collection, and its card then changes
    // its buttons: the screen is checked once it shows the collection running, not mid-change.
    if (shot === 'metrics') await page.getByRole('button', { name: 'Остановить замер' }).waitFor({ timeout: 60_000 });
    await settled(page);
    faults.push(...(await checkedShots(page, `game-panel-full-${shot}`, '.game-panel-surface', '.game-panel-content')));
  }
  expect(faults).toEqual([]);
  expect(errors).toEqual([]);
}
