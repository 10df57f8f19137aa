import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshots, useRealCore } from './desktopHarness';
import { editStateFile } from './games';
import { contrastFaults, layoutFaults, messageFaults } from './layoutChecks';
import { settled } from './pages';
import { checkedShots } from './screenChecks';
import { startWebService, storeCloudConnection, type WebService } from './webService';

// The pages whose actions answer in a line, at the main window's size and at a full-HD screen,
// in one theme a file: every screen of them passes the layout checks (no select or field cut
// either), and an action's answer shows on the screen the action was started from, a failure
// drawn as one. Each screen is kept for a look.

const folder = resolve(screenshots, 'screens');
export const answerSizes = [
  { width: 1120, height: 720 },
  { width: 1920, height: 1080 },
];

async function showModule(page: Page, module: string) {
  await page.goto(new URL(`?experience=all&tab=${module}`, page.url()).toString());
  await page.waitForSelector(`.module-slot[data-module="${module}"]:not([hidden])`);
}

// A shot of the page in the state an action left, as the user sees it right then.
async function shotAfter(page: Page, name: string) {
  await settled(page);
  await page.screenshot({ path: resolve(folder, `${name}.png`) });
}

// Presets of other players in the library, as the service keeps what was published.
const presets = [
  { title: 'Тёплый вечер', game: 'The Witcher 3', process: 'witcher3.exe', note: 'Мягкий свет и естественные цвета для долгих вечеров.',
    values: { vibrance: 24, sharpness: 14, clarity: 10, shadows: 10, highlights: 14, highlightTemperature: 6 } },
  { title: 'Ночной город', game: 'Cyberpunk 2077', process: 'cyberpunk2077.exe', note: '',
    values: { vibrance: 30, sharpness: 18, shadowTemperature: -8 } },
];

export function describeAnswers(theme: 'dark' | 'light'): void {
  useRealCore();
  let service: WebService;
  beforeAll(async () => {
    service = await startWebService(['api.pylarix.app']);
  });
  afterAll(async () => {
    await service?.stop();
  });
  beforeEach(async () => {
    await service.command({ op: 'reset' });
    service.serve(currentCore().stateFolder, 'api.pylarix.app');
  });
  describe(`pages that answer in a line, ${theme} theme`, () => {
    for (const size of answerSizes) {
      it(`${theme} at ${size.width}×${size.height}`, async () => {
        mkdirSync(folder, { recursive: true });
        const label = `answers-${theme}-${size.width}x${size.height}`;
        const { page, errors } = await openWindow('main');
        await page.setViewportSize(size);
        await page.evaluate((chosen) => localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen })), theme);
        const faults: string[] = [];
        const checked = async (name: string) => faults.push(...(await checkedShots(page, `${label}-${name}`, '.velk-shell', '.velk-content')));

        for (const module of ['screenfit', 'optimizer', 'cloud', 'vision', 'changelog', 'config']) {
          await showModule(page, module);
          if (module === 'screenfit') await page.locator('.screenfit-page select option').first().waitFor({ state: 'attached' });
          if (module === 'optimizer') await page.locator('.optimizer-waiting').waitFor({ state: 'detached' });
          await checked(module);
        }

        // ScreenFit: the display refuses the mode; the failure shows below the button, in red.
        await showModule(page, 'screenfit');
        await page.getByRole('combobox', { name: 'Разрешение и частота ScreenFit' }).selectOption('1024x768@60');
        editStateFile(resolve(currentCore().stateFolder, 'faults'), ['fault\tdisplays.change_mode\t'], ['fault\tdisplays.change_mode\t-2\t1']);
        faults.push(...(await messageFaults(page, page.getByRole('button', { name: 'Проверить и применить' }), { failure: true })));
        await shotAfter(page, `${label}-screenfit-failed`);

        // Cloud: without an account the backup fails, in red, beside its button.
        await showModule(page, 'cloud');
        faults.push(...(await messageFaults(page, page.getByRole('button', { name: 'Сохранить в облако' }), { failure: true })));
        await shotAfter(page, `${label}-cloud-failed`);

        // Color Studio's library: without an account its list fails in the library; with one it
        // lists the presets; a publish answers in Color Studio's line, on the screen of its button.
        await showModule(page, 'vision');
        const library = page.locator('.community-library');
        await page.getByRole('button', { name: 'Открыть' }).click();
        await page.locator('.community-error').waitFor();
        await library.scrollIntoViewIfNeeded();
        await shotAfter(page, `${label}-vision-library-failed`);
        faults.push(...(await layoutFaults(page)).map((fault) => `${label}-vision-library-failed: ${fault}`));
        faults.push(...(await contrastFaults(page)).map((fault) => `${label}-vision-library-failed: ${fault}`));
        storeCloudConnection(currentCore(), 'acc-screens', 'tok-screens-0123');
        for (const preset of presets) expect(await invoke(page, 'community_publish', { preset })).toEqual({ ok: expect.anything() });
        await showModule(page, 'vision');
        await page.getByRole('button', { name: 'Открыть' }).click();
        await page.locator('.community-item').nth(1).waitFor();
        await library.scrollIntoViewIfNeeded();
        await shotAfter(page, `${label}-vision-library`);
        faults.push(...(await layoutFaults(page)).map((fault) => `${label}-vision-library: ${fault}`));
        faults.push(...(await contrastFaults(page)).map((fault) => `${label}-vision-library: ${fault}`));
        faults.push(...(await messageFaults(page, page.getByRole('button', { name: 'Опубликовать' }))));
        await shotAfter(page, `${label}-vision-published`);

        expect(faults).toEqual([]);
        expect(errors).toEqual([]);
      }, 600_000);
    }
  });
}
