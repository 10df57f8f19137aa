import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { newPage, screenshots, useBuiltPage } from './builtPageHarness';
import { coreCalls, emitEvent, holdReplies, installFakeCore, releaseReplies } from './fakeCore';
import { contrastFaults, layoutFaults } from './layoutChecks';
import { settled } from './pages';

// The cloud page, the update card and dialog, the changelog and the community library in the
// built page, over a stand-in core that answers the online commands in the core's own shapes.

const copies = {
  used: 1_572_864,
  quota: 10_485_760,
  history: 5,
  snapshots: [
    { id: '0f1e2d3c4b5a69788796a5b4c3d2e1f0', created_at: 1_797_000_000, size: 48_213 },
    { id: 'aa1e2d3c4b5a69788796a5b4c3d2e1f0', created_at: 1_796_500_000, size: 47_020 },
  ],
};
const preset = (index: number, extra: object = {}) => ({
  id: index.toString(16).padStart(32, '0'),
  title: ['Неоновый вечер', 'Чистые тени', 'Тёплый закат'][index % 3],
  game: 'Cyberpunk 2077',
  process: 'cyberpunk2077.exe',
  author: `Игрок ${index}`,
  note: index % 2 ? 'Больше деталей в тёмных переулках, мягче яркие вывески.' : '',
  values: { vibrance: 28, sharpness: 14, shadows: 18, shadowTemperature: -6 },
  official: index === 0,
  liked: index === 1,
  likes: 12 + index,
  installs: 140 + index,
  mine: index === 2,
  ...extra,
});
const answers = {
  cloud_status: { pending: true, busy: false, hasRollback: true, message: '' },
  cloud_backup: 'Настройки загружены в облако',
  cloud_list: copies,
  cloud_preview: { v: 1, app: {} },
  cloud_restore: { storage: { 'pylar-ui': { theme: 'light' } }, crosshair: { active: { shape: 'dot', enabled: true }, presets: [], watchedGames: [] } },
  updater_check: { available: true, version: '1.5.0', currentVersion: '1.4.1', notes: 'Облако настроек и библиотека сообщества.\nБыстрее запуск.' },
  changelog_fetch: {
    entries: [
      { version: '1.4.1', date: '2026-11-18', title: 'Облако и обновления', items: [{ kind: 'new', text: 'Резервная копия настроек.' }] },
      { version: '1.5.0', date: '2026-12-01', title: 'Новая версия', items: [{ kind: 'improved', text: 'Быстрее запуск.' }, { kind: 'fixed', text: 'Часы не сдвигаются.' }] },
    ],
    source: 'server',
    message: 'Список с сервера Pylarix',
  },
  community_list: { items: [0, 1, 2, 3].map((index) => preset(index)), more: true },
  community_action: { liked: true, likes: 14 },
};

const built = useBuiltPage((context) => installFakeCore(context, answers));
const folder = resolve(screenshots, 'online');

// The update found stays put off unless a test opens it: its dialog would cover the page.
async function openView(search: string, theme: string) {
  const { page, errors } = await newPage(built);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(built.origin + '/index.html');
  await page.evaluate((chosen) => {
    localStorage.clear();
    localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen }));
    localStorage.setItem('pylar-update-deferred', JSON.stringify({ version: '1.5.0', until: Date.now() + 3_600_000 }));
  }, theme);
  await page.goto(`${built.origin}/index.html?${search}`);
  await page.waitForSelector('.velk-shell');
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  return { page, errors };
}

// Shots down the whole content area, each checked for cut texts, overlaps and contrast.
async function checkedShots(page: Page, name: string): Promise<string[]> {
  mkdirSync(folder, { recursive: true });
  // nothing under the pointer: a hovered button would be read in its hover colours
  await page.mouse.move(1279, 799);
  const faults = (await layoutFaults(page, '.velk-shell')).map((fault) => `${name}: ${fault}`);
  const { total, height } = await page.evaluate(() => {
    const box = document.querySelector<HTMLElement>('.velk-content')!;
    return { total: box.scrollHeight - box.clientHeight, height: box.clientHeight };
  });
  const offsets: number[] = [];
  for (let top = 0; top < total; top += height - 80) offsets.push(top);
  offsets.push(Math.max(0, total));
  for (const [index, top] of offsets.entries()) {
    await page.evaluate((to) => document.querySelector<HTMLElement>('.velk-content')!.scrollTo(0, to), top);
    await settled(page);
    await page.screenshot({ path: resolve(folder, `${name}-${index}.png`) });
    faults.push(...(await contrastFaults(page, '.velk-shell')).map((fault) => `${name}-${index}: ${fault}`));
  }
  return faults;
}

describe('online pages over a stand-in core', () => {
  for (const theme of ['dark', 'light']) {
    it(`the cloud page with its list, restore card and undo card (${theme})`, async () => {
      const { page, errors } = await openView('experience=all&tab=cloud', theme);
      await page.getByText('Копия ожидает загрузки').waitFor();
      await page.getByRole('button', { name: 'История копий' }).click();
      await page.getByText('1.5 / 10 МБ · до 5 версий').waitFor();
      await page.getByRole('button', { name: 'Посмотреть' }).first().click();
      await page.getByText('Восстановить эту копию?').waitFor();
      expect(await checkedShots(page, `${theme}-cloud`)).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    });

    it(`the changelog from the service (${theme})`, async () => {
      const { page, errors } = await openView('experience=all&tab=changelog', theme);
      await page.getByText('Список с сервера Pylarix').waitFor();
      expect(await page.locator('.changelog-version').allTextContents()).toEqual(['1.5.0', '1.4.1']);
      expect(await checkedShots(page, `${theme}-changelog`)).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    });

    it(`the update card and the dialog while downloading (${theme})`, async () => {
      const { page, errors } = await openView('experience=all&tab=config', theme);
      await page.getByRole('button', { name: 'Проверить обновления' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: 'Доступна новая версия' }).waitFor();
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('pylar-update-heading');
      await page.screenshot({ path: resolve(folder, `${theme}-update-dialog.png`) });
      await holdReplies(page);
      await dialog.getByRole('button', { name: 'Обновить' }).click();
      await dialog.getByRole('button', { name: 'Обновляем…' }).waitFor();
      await emitEvent(page, 'updater-progress', { version: '1.5.0', phase: 'downloading', downloaded: 5_452_595, total: 12_582_912 });
      await dialog.getByText('5,2 МБ из 12,0 МБ · 43%').waitFor();
      await page.keyboard.press('Escape');
      expect(await dialog.isVisible()).toBe(true);
      await page.screenshot({ path: resolve(folder, `${theme}-update-downloading.png`) });
      const faults = [...(await contrastFaults(page, '.pylar-update-dialog')), ...(await layoutFaults(page, '.pylar-update-dialog'))];
      await releaseReplies(page);
      await expect.poll(() => coreCalls(page, 'updater_install')).toEqual([{ cmd: 'updater_install', args: { version: '1.5.0' } }]);
      await dialog.getByRole('heading', { name: 'Обновление установлено' }).waitFor();
      expect(faults).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    });

    it(`the community library in Color Studio (${theme})`, async () => {
      const { page, errors } = await openView('experience=all&tab=vision', theme);
      await page.getByRole('button', { name: 'Color Studio · LUT' }).click();
      await page.getByRole('button', { name: 'Открыть' }).click();
      await page.getByText('Неоновый вечер').first().waitFor();
      await page.locator('.community-library').scrollIntoViewIfNeeded();
      expect(await checkedShots(page, `${theme}-community`)).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    });
  }

  it('a restore replaces the page keys and reloads the main view', async () => {
    const { page, errors } = await openView('experience=all&tab=cloud', 'dark');
    await page.getByRole('button', { name: 'История копий' }).click();
    await page.getByRole('button', { name: 'Посмотреть' }).first().click();
    await page.evaluate(() => ((window as unknown as { beforeReload: boolean }).beforeReload = true));
    await page.getByRole('button', { name: 'Заменить настройки' }).click();
    await page.waitForFunction(() => !(window as unknown as { beforeReload?: boolean }).beforeReload && document.querySelector('.velk-shell'));
    expect(await page.evaluate(() => [localStorage.getItem('pylar-ui'), localStorage.getItem('pylar-restore-paused')])).toEqual(['{"theme":"light"}', 'true']);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('with the changelog service down the built-in list shows', async () => {
    const { page, errors } = await openView('experience=all&tab=changelog', 'dark');
    await page.evaluate(() => (window.__fakeCore!.failures.changelog_fetch = 'Command changelog_fetch not found'));
    await page.getByRole('button', { name: 'Обновить список' }).click();
    await page.getByText('Локальная копия: сервер недоступен').waitFor();
    expect(await page.locator('.changelog-entry').count()).toBe(26);
    expect(errors).toEqual([]);
    await page.close();
  });
});
