// Frame collection of the Windows program under wine, where no PresentMon ships beside it: a copy
// of the program (PYLARIX_WINDOWS_EXE) in a folder of this file's own, with nothing or a file of
// other contents in PresentMon's place beside it.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { heard, invoke, listen, openWindow, useRealCore } from '../desktopHarness';

if (!process.env.PYLARIX_WINDOWS_EXE) throw new Error('PYLARIX_WINDOWS_EXE names no Windows program');
// a folder name beyond ASCII: the file beside the program is looked for under its real name
const folder = mkdtempSync(join(tmpdir(), 'pylarix-рядом-'));
const program = join(folder, 'pylarix.exe');
copyFileSync(process.env.PYLARIX_WINDOWS_EXE, program);
// this file's own worker starts the copy
process.env.PYLARIX_WINDOWS_EXE = program;
afterAll(() => rmSync(folder, { recursive: true, force: true }));
const resources = join(folder, 'resources');
afterEach(() => rmSync(resources, { recursive: true, force: true }));

useRealCore();

const presentMonMissing = 'Компонент PresentMon отсутствует. Переустановите Pylarix';
const presentMonAltered = 'Проверка целостности PresentMon не прошла. Переустановите Pylarix';
const framesOff = 'Мониторинг FPS выключен';

// The monitoring page once its visibility heartbeat, which tries an automatic start every
// second, has had three samples' time: each try has failed the same way and left collection off.
async function monitoringPageWithCollectionOff(page: Page) {
  await page.waitForSelector('.metrics-page');
  await listen(page, 'metrics-update');
  await expect.poll(() => page.locator('.frame-status-msg').textContent(), { timeout: 30_000 }).toBe(framesOff);
  const seen = (await heard(page, 'metrics-update')).length;
  await expect.poll(async () => (await heard(page, 'metrics-update')).length, { timeout: 15_000 }).toBeGreaterThanOrEqual(seen + 3);
  const samples = (await heard(page, 'metrics-update')) as { frames: { running: boolean; message: string } }[];
  for (const { frames } of samples.slice(seen)) expect(frames).toMatchObject({ running: false, message: framesOff });
  expect(await invoke(page, 'frame_status')).toMatchObject({ ok: { running: false, needsPermission: false, message: framesOff } });
  expect(await page.locator('.frame-live-badge').textContent()).toBe('Остановлен');
}

describe('frame collection of pylarix.exe under wine', () => {
  const cases: [string, () => void, string][] = [
    ['with no PresentMon beside the program', () => {}, presentMonMissing],
    [
      'with a file of other contents in PresentMon\'s place',
      () => {
        mkdirSync(resources);
        writeFileSync(join(resources, 'PresentMon-2.6.0-x64.exe'), 'MZ not the shipped PresentMon');
      },
      presentMonAltered,
    ],
  ];
  for (const [name, arrange, refusal] of cases) {
    it(`${name}, the monitoring page keeps collection off and a start from it says why`, async () => {
      arrange();
      const { page, errors } = await openWindow('main', '?experience=all&tab=fps');
      await monitoringPageWithCollectionOff(page);
      await page.getByRole('button', { name: 'Включить авто-FPS' }).click();
      await expect.poll(() => page.locator('.frame-status-msg').textContent(), { timeout: 30_000 }).toBe(refusal);
      expect(await page.locator('.frame-live-badge').textContent()).toBe('Остановлен');
      expect(await page.getByRole('button', { name: 'Включить авто-FPS' }).isEnabled()).toBe(true);
      expect(await invoke(page, 'frame_start_auto')).toEqual({ err: refusal });
      expect(errors).toEqual([]);
    });
  }
});
