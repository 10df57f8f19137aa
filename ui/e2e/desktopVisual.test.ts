import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshotsOf, useRealCore, violations, withTheme } from './desktopHarness';
import { zoomStatusTexts } from '../src/zoom/ZoomPage';
import { addGameWindow, startGame, useGames } from './games';

// Color Studio and the zoom page against the real program.

useRealCore();
useGames();

const fixture = (name: string) => resolve(import.meta.dirname, 'fixtures', name);
const zoomFile = () => join(currentCore().dataFolder, 'zoom-visuals.json');
const storedZoom = () => (existsSync(zoomFile()) ? (JSON.parse(readFileSync(zoomFile(), 'utf8')) as Record<string, unknown>) : null);
const statusLine = (page: Page, scope: string) => page.textContent(`${scope} .visual-status`);

async function openModule(page: Page, category: string, module: string) {
  await page.waitForSelector('.experience-menu');
  await page.click(`.experience-choice[data-category="${category}"]`);
  await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
  await page.click(`.nav-drawer-item[data-module="${module}"]`);
  await page.waitForSelector(`.module-slot[data-module="${module}"]:not([hidden])`);
}

describe('zoom page with the real core', () => {
  it('saves what is set, and a reload shows it again', async () => {
    const { page, errors } = await openWindow('main', '?experience=story&tab=zoom');
    await page.waitForSelector('.zoom-page');
    // the load itself is saved once, unchanged
    await expect.poll(storedZoom).toMatchObject({ scale: 2, zoom: false, zoomSteps: [1.5, 2, 3] });

    await page.getByRole('checkbox', { name: 'Подготовить Zoom по кнопке' }).check();
    await page.getByRole('spinbutton', { name: 'Точное значение: Коэффициент увеличения' }).fill('3.4');
    await page.getByRole('combobox', { name: 'Вид увеличения' }).selectOption('rectangle');
    await page.getByRole('spinbutton', { name: 'Ступень Zoom 3' }).fill('7');
    await page.getByRole('button', { name: 'Mouse5' }).click();
    await expect.poll(storedZoom).toMatchObject({ zoom: true, scale: 3.4, mode: 'rectangle', zoomSteps: [1.5, 2, 5], hotkey: 'Mouse5' });

    await page.reload();
    await page.waitForSelector('.zoom-page');
    await expect.poll(() => page.getByRole('spinbutton', { name: 'Точное значение: Коэффициент увеличения' }).inputValue()).toBe('3.4');
    expect(await page.getByRole('checkbox', { name: 'Подготовить Zoom по кнопке' }).isChecked()).toBe(true);
    expect(await page.getByRole('combobox', { name: 'Вид увеличения' }).inputValue()).toBe('rectangle');
    expect(await page.getByRole('spinbutton', { name: 'Ступень Zoom 3' }).inputValue()).toBe('5');
    expect(await page.getByRole('button', { name: 'Mouse5' }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.textContent('.zoom-area-mark')).toBe('3.4×');
    expect(errors).toEqual([]);
  });

  it('a zoom key that a global hotkey uses shows as a conflict', async () => {
    const { page } = await openWindow('main', '?experience=story&tab=zoom');
    await page.waitForSelector('.zoom-page');
    await page.evaluate(() => localStorage.setItem('pylar-ui', JSON.stringify({ hotkeys: { fps: 'Ctrl+F8' } })));
    await page.reload();
    await page.waitForSelector('.zoom-page');
    await expect.poll(() => page.textContent('.zoom-page .hotkey-warnings')).toBe('Конфликт клавиш: fps ↔ Zoom: Ctrl+F8 / F8');
  });

  it.each(['dark', 'light'])('the zoom page in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main');
    await withTheme(page, theme);
    await openModule(page, 'story', 'zoom');
    await page.getByRole('combobox', { name: 'Область увеличения' }).selectOption('custom');
    await page.getByRole('spinbutton', { name: 'Точное значение: Положение области по X' }).fill('64');
    await page.getByRole('checkbox', { name: 'Масштаб Zoom колесом' }).check();
    await screenshotsOf(page, `core-zoom-${theme}`, [0, 640, 1280, 1e6]);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('Color Studio with the real core', () => {
  it('imports a .cube through the core and saves it with the settings; a bad file gives the core text', async () => {
    const { page, errors } = await openWindow('main');
    await openModule(page, 'story', 'vision');
    const studio = '.module-slot[data-module="vision"] .color-studio';
    await page.setInputFiles(`${studio} input[type=file][accept=".cube"]`, fixture('warm-evening.cube'));
    await expect.poll(() => statusLine(page, studio)).toBe('LUT «Тёплый вечер» загружен. Примените к игре.');
    expect(await page.textContent(studio)).toContain('Тёплый вечер · 2³');
    await expect.poll(() => storedZoom()?.lut).toMatchObject({ title: 'Тёплый вечер', size: 2, values: expect.arrayContaining([[1, 0.1, 0.02]]) });
    expect(storedZoom()?.lutStrength).toBe(70);

    const broken = 'LUT_3D_SIZE 2\n0 0 0\n1 0\n';
    const refusal = await invoke(page, 'import_color_lut', { text: broken });
    expect(refusal).toEqual({ err: expect.stringMatching(/^LUT|^Нужен/) });
    await page.setInputFiles(`${studio} input[type=file][accept=".cube"]`, { name: 'broken.cube', mimeType: 'text/plain', buffer: Buffer.from(broken) });
    await expect.poll(() => statusLine(page, studio)).toBe((refusal as { err: string }).err);
    // the table in use stays
    expect((storedZoom()?.lut as { title: string }).title).toBe('Тёплый вечер');
    expect(errors).toEqual([]);
  });

  it('keeps colour profiles in the page database across a reload', async () => {
    const { page, errors } = await openWindow('main');
    await openModule(page, 'story', 'vision');
    const studio = page.locator('.module-slot[data-module="vision"] .color-studio');
    await studio.getByRole('button', { name: 'The Witcher 3' }).click();
    await studio.getByRole('button', { name: 'Сохранить цветовой профиль' }).click();
    await expect.poll(() => studio.locator('.visual-status').textContent()).toBe('Цветовой вариант сохранён на этом компьютере.');
    await studio.getByRole('button', { name: 'Сохранить A' }).click();
    await expect.poll(() => studio.getByRole('button', { name: 'Загрузить A' }).isEnabled()).toBe(true);

    await page.reload();
    await openModule(page, 'story', 'vision');
    await expect.poll(() => studio.getByRole('button', { name: 'witcher3.exe', exact: true }).count()).toBe(1);
    expect(await studio.getByRole('button', { name: 'Загрузить A' }).isEnabled()).toBe(true);
    await studio.getByRole('button', { name: 'Сбросить фильтры' }).click();
    await studio.getByRole('button', { name: 'witcher3.exe', exact: true }).click();
    await expect.poll(() => storedZoom()).toMatchObject({ vibrance: 24, sharpness: 14, highlightTemperature: 6 });
    expect(errors).toEqual([]);
  });

  it('the preview draws the processed illustration and the original on demand', async () => {
    const { page } = await openWindow('main');
    await openModule(page, 'story', 'vision');
    const studio = page.locator('.module-slot[data-module="vision"] .color-studio');
    const centre = () =>
      page.evaluate(() =>
        Array.from((document.querySelector('.color-preview canvas') as HTMLCanvasElement).getContext('2d')!.getImageData(100, 60, 1, 1).data),
      );
    // the sky's gradient at that height, as drawn
    const original = await centre();
    await studio.getByRole('button', { name: 'Сочный' }).click();
    await expect.poll(centre).not.toEqual(original);
    const button = studio.getByRole('button', { name: 'Удерживать: оригинал в превью' });
    await button.focus();
    await page.keyboard.down('Space');
    await expect.poll(centre).toEqual(original);
    expect(await studio.locator('.color-preview figcaption').textContent()).toBe('Оригинал · иллюстрация, не захват игры');
    await page.keyboard.up('Space');
    await expect.poll(centre).not.toEqual(original);
  });

  it('picks a scripted game window and starts processing it in the engine', async ({ skip }) => {
    const { page, errors } = await openWindow('main');
    const handle = addGameWindow(currentCore().stateFolder, startGame('witcher3.exe').pid!, 'The Witcher 3');
    const listed = await invoke(page, 'get_visual_capture_targets');
    // the capture targets come from the zoom engine; a core built without it lists none
    if (!('ok' in listed) || !Array.isArray(listed.ok) || listed.ok.length === 0) skip();
    await openModule(page, 'story', 'vision');
    const studio = page.locator('.module-slot[data-module="vision"] .color-studio');
    await studio.getByRole('button', { name: 'Обновить окна' }).click();
    await studio.getByRole('combobox', { name: 'Окно игры для обработки' }).selectOption(String(handle));
    await expect
      .poll(() => studio.locator('.visual-status').textContent())
      .toBe('Игра witcher3.exe определена. Сохранённого профиля нет — возьмите пресет ниже или из библиотеки сообщества.');
    await studio.getByRole('button', { name: 'Чёткий' }).click();
    await studio.getByRole('button', { name: 'Применить к игре' }).click();
    await expect.poll(async () => (await invoke(page, 'get_visual_capture_status')) as { ok?: { running?: boolean } }).toMatchObject({ ok: { running: true } });
    await expect.poll(() => studio.locator('.visual-status').textContent()).toBe('Обработка подготовлена. Переключитесь в выбранную игру.');
    // the zoom page reads the same status, in its own words
    await page.click('.nav-drawer-item[data-module="zoom"]');
    await expect.poll(() => page.textContent('.zoom-page h1 .state-badge')).toMatch(/^(Готов к работе|Слой выведен)$/);
    await expect.poll(() => page.textContent('.zoom-page .visual-status')).toBeOneOf(Object.values(zoomStatusTexts));
    await page.click('.nav-drawer-item[data-module="vision"]');
    await studio.getByRole('button', { name: 'Выключить обработку' }).click();
    await expect.poll(() => studio.locator('.visual-status').textContent()).toBe('Обработка выключена. Прямой вывод игры.');
    expect(errors).toEqual([]);
  });

  it('a start outside "story" keeps the stored Zoom switch and lens crosshair across a reload', async ({ skip }) => {
    const { page, errors } = await openWindow('main');
    const handle = addGameWindow(currentCore().stateFolder, startGame('witcher3.exe').pid!, 'The Witcher 3');
    const listed = await invoke(page, 'get_visual_capture_targets');
    if (!('ok' in listed) || !Array.isArray(listed.ok) || listed.ok.length === 0) skip();
    await openModule(page, 'story', 'zoom');
    await page.getByRole('checkbox', { name: 'Подготовить Zoom по кнопке' }).check();
    await page.getByRole('checkbox', { name: 'Прицел внутри линзы' }).check();
    await expect.poll(storedZoom).toMatchObject({ zoom: true, lensCrosshair: true });

    await page.reload();
    await openModule(page, 'all', 'vision');
    const studio = page.locator('.module-slot[data-module="vision"] .color-studio');
    await studio.getByRole('button', { name: 'Обновить окна' }).click();
    await studio.getByRole('combobox', { name: 'Окно игры для обработки' }).selectOption(String(handle));
    await studio.getByRole('button', { name: 'Чёткий' }).click();
    await studio.getByRole('button', { name: 'Применить к игре' }).click();
    await expect.poll(async () => (await invoke(page, 'get_visual_capture_status')) as { ok?: { running?: boolean } }).toMatchObject({ ok: { running: true } });
    // the engine runs without the lens; the file keeps the user's switches with the new colours
    await expect.poll(storedZoom).toMatchObject({ zoom: true, lensCrosshair: true, sharpness: 35 });
    await studio.getByRole('button', { name: 'Выключить обработку' }).click();
    await expect.poll(() => studio.locator('.visual-status').textContent()).toBe('Обработка выключена. Прямой вывод игры.');

    await page.reload();
    await openModule(page, 'story', 'zoom');
    await expect.poll(() => page.getByRole('checkbox', { name: 'Подготовить Zoom по кнопке' }).isChecked()).toBe(true);
    expect(await page.getByRole('checkbox', { name: 'Прицел внутри линзы' }).isChecked()).toBe(true);
    expect(errors).toEqual([]);
  });

  it.each(['dark', 'light'])('Color Studio in the %s theme', async (theme) => {
    const { page, errors } = await openWindow('main');
    await withTheme(page, theme);
    await openModule(page, 'story', 'vision');
    const studio = page.locator('.module-slot[data-module="vision"] .color-studio');
    await studio.getByRole('button', { name: 'Elden Ring' }).click();
    await studio.getByRole('button', { name: 'Сохранить цветовой профиль' }).click();
    await expect.poll(() => studio.getByRole('button', { name: 'eldenring.exe', exact: true }).count()).toBe(1);
    await screenshotsOf(page, `core-color-studio-${theme}`, [0, 640, 1280, 1e6]);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});
