import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, openWindow, screenshots, useRealCore, violations } from './desktopHarness';
import { startGame, useGames } from './games';
import { contrastFaults, layoutFaults } from './layoutChecks';
import { settled } from './pages';

// The optimizer page against the real program: a scripted game and a background program of this
// machine, the boost over them, and the cache clean-up of the user profile.

useRealCore();
useGames();

// Names no other program of the machine has, so the boost finds only these.
const gameName = `pylarix-e2e-game-${process.pid}.exe`;
const backgroundName = `pylarix-e2e-bg-${process.pid}.exe`;

const statusBar = (page: Page) => page.textContent('.optimizer-status-bar');
const badge = (page: Page) => page.textContent('.optimizer-page .module-title .button-row .state-badge');
const hogRow = (page: Page, name: string) => page.locator('.optimizer-hog-row', { has: page.locator('strong', { hasText: name }) });
const storedConfig = () => JSON.parse(readFileSync(join(currentCore().dataFolder, 'optimizer.json'), 'utf8')) as { watchedGames: string[]; throttleApps: string[] };
// the boost monitor, the process scans and the 2.5 s poll take their time on a loaded machine
// the core answers through its own threads; on a loaded machine a status can take long to come
const coreTime = { timeout: 45_000 };

// The user's local application data: the simulated profile's, or under wine that of the prefix's
// own user, which the Windows program asks the system for.
function localAppData(): string {
  const core = currentCore();
  if (core.winePrefix) return join(core.winePrefix, 'drive_c', 'users', userInfo().username, 'AppData', 'Local');
  return join(core.stateFolder, 'users', 'player', 'AppData', 'Local');
}

async function optimizerPage() {
  const opened = await openWindow('main', '?experience=all&tab=optimizer');
  await opened.page.waitForSelector('.optimizer-page');
  // the switches open once the core has answered
  await expect.poll(() => opened.page.getByRole('checkbox', { name: 'Авто-буст при запуске игры из списка' }).isEnabled(), coreTime).toBe(true);
  return opened;
}

async function addName(page: Page, field: string, button: string, typed: string) {
  await page.getByRole('textbox', { name: field }).fill(typed);
  await page.getByRole('button', { name: button, exact: true }).click();
}

describe('optimizer page with the real core', () => {
  it('adds a game and a background program, boosts while the game runs and shows the program throttled', async () => {
    startGame(gameName);
    startGame(backgroundName);
    const { page, errors } = await optimizerPage();
    expect(await page.locator('.optimizer-waiting').count()).toBe(0);
    expect(await badge(page)).toBe('Ожидание');

    // typed with capitals and without ".exe": listed as the core keeps names
    await addName(page, 'Добавить игру, напр. cs2.exe', 'Добавить', gameName.replace('.exe', '').toUpperCase());
    await expect.poll(() => page.locator('.optimizer-chip').allTextContents(), coreTime).toContain(`${gameName}×`);
    await addName(page, 'Добавить процесс в приглушение, напр. spotify.exe', 'В список', backgroundName);
    await expect.poll(() => hogRow(page, backgroundName).locator('.optimizer-hog-badge').textContent(), coreTime).toBe('В списке');
    // the core's lists with the additions: nothing of the page's example lists
    const stored = storedConfig();
    expect(stored.watchedGames.slice(-1)).toEqual([gameName]);
    expect(stored.watchedGames).toContain('gta5.exe');
    expect(stored.throttleApps.slice(-1)).toEqual([backgroundName]);
    expect(stored.throttleApps).toContain('spotify.exe');

    await page.getByRole('checkbox', { name: 'Авто-буст при запуске игры из списка' }).click();
    await expect.poll(() => badge(page), coreTime).toBe(`Буст: ${gameName}`);
    expect(await page.locator('.optimizer-chip.running').textContent()).toBe(`${gameName}×`);
    await expect.poll(() => hogRow(page, backgroundName).locator('.optimizer-hog-badge').textContent(), coreTime).toBe('Приглушён');
    expect(await hogRow(page, backgroundName).locator('.optimizer-hog-badge').getAttribute('class')).toBe('optimizer-hog-badge is-throttled');
    expect(Number(await page.locator('.optimizer-kpi').nth(2).locator('strong').textContent())).toBeGreaterThanOrEqual(1);

    // the program taken off the list is let go
    await hogRow(page, backgroundName).getByRole('button', { name: 'Убрать' }).click();
    await expect.poll(() => storedConfig().throttleApps.includes(backgroundName), coreTime).toBe(false);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('cleans the shader caches of the user profile and shows the freed amount', async () => {
    const local = localAppData();
    for (const [folder, size] of [['D3DSCache/0a1b', 3 << 20], ['NVIDIA/DXCache', 1 << 20]] as const) {
      mkdirSync(join(local, folder), { recursive: true });
      writeFileSync(join(local, folder, 'shader.bin'), Buffer.alloc(size, 1));
    }
    const { page, errors } = await optimizerPage();
    await page.getByRole('button', { name: 'Очистить кэш DX & Temp' }).click();
    await expect.poll(() => statusBar(page), coreTime).toBe('Кэш DirectX и Temp очищен: освобождено 4.0 МБ на диске.');
    await page.getByRole('button', { name: 'Очистить кэш DX & Temp' }).click();
    await expect.poll(() => statusBar(page), coreTime).toBe('Кэш DirectX и Temp очищен: освобождено 0.0 МБ на диске.');
    // without a backup there is nothing to revert to
    expect(await page.getByRole('button', { name: 'Вернуть как было' }).isDisabled()).toBe(true);
    expect(errors).toEqual([]);
  });

  it('the page while a boost runs, in both themes at both window sizes', async () => {
    startGame(gameName);
    startGame(backgroundName);
    const folder = resolve(screenshots, 'screens');
    mkdirSync(folder, { recursive: true });
    const { page, errors } = await optimizerPage();
    await addName(page, 'Добавить игру, напр. cs2.exe', 'Добавить', gameName);
    await expect.poll(() => page.locator('.optimizer-chip').allTextContents(), coreTime).toContain(`${gameName}×`);
    await addName(page, 'Добавить процесс в приглушение, напр. spotify.exe', 'В список', backgroundName);
    await expect.poll(() => hogRow(page, backgroundName).count(), coreTime).toBe(1);
    await page.getByRole('button', { name: 'Включить буст' }).click();
    await expect.poll(() => hogRow(page, backgroundName).locator('.optimizer-hog-badge').textContent(), coreTime).toBe('Приглушён');
    const faults: string[] = [];
    for (const theme of ['dark', 'light']) {
      for (const size of [{ width: 1280, height: 800 }, { width: 1120, height: 720 }]) {
        await page.setViewportSize(size);
        await page.evaluate((chosen) => localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen })), theme);
        await page.reload();
        await page.waitForSelector('.optimizer-page');
        await expect.poll(() => hogRow(page, backgroundName).count(), coreTime).toBe(1);
        await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
        const name = `core-optimizer-boost-${theme}-${size.width}x${size.height}`;
        for (const [index, top] of [0, 1e6].entries()) {
          await page.evaluate((to) => document.querySelector('.velk-content')!.scrollTo(0, to), top);
          await settled(page);
          faults.push(...(await layoutFaults(page)).map((fault) => `${name}-${index}: ${fault}`));
          await page.screenshot({ path: resolve(folder, `${name}-${index}.png`) });
          faults.push(...(await contrastFaults(page)).map((fault) => `${name}-${index}: ${fault}`));
        }
      }
    }
    expect(faults).toEqual([]);
    expect(errors).toEqual([]);
  }, 300_000);
});
