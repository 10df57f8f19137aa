import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { currentCore, invoke, openWindow, screenshots, useRealCore, violations, withTheme } from './desktopHarness';
import { contrastFaults, layoutFaults } from './layoutChecks';
import { settled } from './pages';
import { startWebService, storeCloudConnection, type WebService } from './webService';

// The cloud page and the changelog against the real program and the loopback HTTPS test service,
// which the program reaches at its shipped address through the simulated platform.

useRealCore();

const token = 'tok-page-e2e-0123';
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

// A loopback port nothing listens on: the service is down.
const closedPort = () =>
  new Promise<number>((done) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => done(port));
    });
  });

const statusLine = '.module-slot[data-module="cloud"] .cloud-status';

interface Crosshair {
  active: { size: number; enabled: boolean };
}
const crosshairSize = async (page: Awaited<ReturnType<typeof openWindow>>['page']) =>
  ((await invoke(page, 'load_config')) as { ok: Crosshair }).ok.active.size;

describe('the cloud page against the test service', () => {
  it('backs up, lists the copy, and a restore brings the settings back after its reload', async () => {
    storeCloudConnection(currentCore(), 'acc-page', token);
    const { page, errors } = await openWindow('main', '?experience=all&tab=cloud');
    await withTheme(page, 'light');
    const sizeBefore = await crosshairSize(page);

    await page.getByRole('button', { name: 'Сохранить в облако' }).click();
    await expect.poll(() => page.textContent(statusLine), { timeout: 20_000 }).toBe('Настройки загружены в облако');
    const stored = (await service.command({ op: 'copies', token })).copies as Record<string, string>;
    expect(Object.keys(stored)).toHaveLength(1);
    const [id] = Object.keys(stored);
    expect(JSON.parse(stored[id]).app.storage['pylar-ui']).toEqual({ theme: 'light', hotkeys: {} });

    await page.getByRole('button', { name: 'История копий' }).click();
    const copies = page.locator('.cloud-copy');
    await copies.first().waitFor();
    expect(await copies.count()).toBe(1);
    const size = (Buffer.byteLength(stored[id]) / 1_048_576).toFixed(2);
    expect(await copies.first().textContent()).toContain(`${size} МБ`);
    expect(await page.textContent('.cloud-copies .hint')).toBe(`${(Buffer.byteLength(stored[id]) / 1_048_576).toFixed(1)} / 10 МБ · до 5 версий`);

    // Changed after the backup: the page's theme and the core's crosshair.
    const changed = ((await invoke(page, 'load_config')) as { ok: Crosshair }).ok;
    changed.active.size = sizeBefore + 7;
    expect(await invoke(page, 'save_config', { config: changed })).toEqual({ ok: null });
    await page.evaluate(() => localStorage.setItem('pylar-ui', JSON.stringify({ theme: 'dark' })));

    await copies.first().getByRole('button', { name: 'Посмотреть' }).click();
    await page.getByRole('heading', { name: 'Восстановить эту копию?' }).waitFor();
    await page.evaluate(() => ((window as unknown as { beforeReload: boolean }).beforeReload = true));
    await page.getByRole('button', { name: 'Заменить настройки' }).click();
    await page.waitForFunction(
      () => !(window as unknown as { beforeReload?: boolean }).beforeReload && document.querySelector('.velk-shell'),
      undefined,
      { timeout: 20_000 },
    );
    const [ui, paused] = await page.evaluate(() => [localStorage.getItem('pylar-ui'), localStorage.getItem('pylar-restore-paused')]);
    expect(JSON.parse(ui!)).toEqual({ theme: 'light', hotkeys: {} });
    expect(paused).toBe('true');
    expect(await crosshairSize(page)).toBe(sizeBefore);
    expect(((await invoke(page, 'cloud_status')) as { ok: { hasRollback: boolean } }).ok.hasRollback).toBe(true);
    expect(errors).toEqual([]);
  });

  it('without a stored connection the backup says so in the status line', async () => {
    const { page } = await openWindow('main', '?experience=all&tab=cloud');
    await page.getByRole('button', { name: 'Сохранить в облако' }).click();
    await expect.poll(() => page.textContent(statusLine), { timeout: 20_000 }).toBe('Нет аккаунта');
  });

  it.each(['dark', 'light'])('the cloud page with copies listed in the %s theme', async (theme) => {
    storeCloudConnection(currentCore(), 'acc-page', token);
    const now = Math.floor(Date.now() / 1000);
    for (const [index, size] of [700_000, 120_000, 4_000].entries()) {
      await service.command({ op: 'put', token, id: String(index).repeat(32), body: 'x'.repeat(size), created_at: now - index * 86_400 });
    }
    const { page, errors } = await openWindow('main', '?experience=all&tab=cloud');
    await withTheme(page, theme);
    await page.getByRole('button', { name: 'История копий' }).click();
    await page.locator('.cloud-copy').nth(2).waitFor();
    expect(await page.locator('.cloud-copy span:nth-child(2)').allTextContents()).toEqual(['0.67 МБ', '0.11 МБ', '0.00 МБ']);
    expect(await page.textContent('.cloud-copies .hint')).toBe('0.8 / 10 МБ · до 5 версий');
    await page.locator('.cloud-copies').scrollIntoViewIfNeeded();
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `service-cloud-copies-${theme}.png`) });
    expect([...(await contrastFaults(page, '.cloud-page')), ...(await layoutFaults(page, '.cloud-page'))]).toEqual([]);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('the changelog against the test service', () => {
  const served = [
    { version: '1.5.0', date: '2026-12-01', title: 'Версия с сервера', items: [{ kind: 'new', text: 'Новая запись с сервера' }] },
    { version: '1.4.1', date: '2026-11-18', title: 'Серверный текст 1.4.1', items: [{ kind: 'fixed', text: 'Исправлено на сервере' }] },
  ];

  it('a service error also gives the built-in list', async () => {
    await service.command({ op: 'respond', method: 'GET', path: '/api/changelog', status: 503, body: '{}' });
    const { page, errors } = await openWindow('main', '?experience=all&tab=changelog');
    await page.getByText('Локальная копия из этой версии приложения').waitFor({ timeout: 20_000 });
    expect(await page.locator('.changelog-entry').count()).toBe(26);
    const log = (await service.command({ op: 'log' })).requests as { path: string }[];
    expect(log.map((request) => request.path)).toEqual(['/api/changelog']);
    expect(errors).toEqual([]);
  });

  it('lists the service\'s releases merged with the built-in ones', async () => {
    await service.command({ op: 'changelog', body: JSON.stringify(served) });
    const { page, errors } = await openWindow('main', '?experience=all&tab=changelog');
    await page.getByText('Список с сервера и изменения этой версии').waitFor({ timeout: 20_000 });
    const versions = await page.locator('.changelog-version').allTextContents();
    expect(versions).toHaveLength(27);
    expect(versions.slice(0, 3)).toEqual(['1.5.0', '1.4.1', '1.4.0']);
    const entries = page.locator('.changelog-entry');
    expect(await entries.nth(0).textContent()).toContain('Новая запись с сервера');
    expect(await entries.nth(1).textContent()).toContain('Серверный текст 1.4.1');
    expect(errors).toEqual([]);
  });

  it('with the service down the built-in list shows, and comes from the service again once it is back', async () => {
    await service.command({ op: 'changelog', body: JSON.stringify(served) });
    service.serve(currentCore().stateFolder, 'api.pylarix.app', await closedPort());
    const { page, errors } = await openWindow('main', '?experience=all&tab=changelog');
    await page.getByText('Локальная копия из этой версии приложения').waitFor({ timeout: 20_000 });
    const versions = await page.locator('.changelog-version').allTextContents();
    expect(versions).toHaveLength(26);
    expect(versions[0]).toBe('1.4.1');

    service.serve(currentCore().stateFolder, 'api.pylarix.app');
    await page.getByRole('button', { name: 'Обновить список' }).click();
    await page.getByText('Список с сервера и изменения этой версии').waitFor({ timeout: 20_000 });
    expect(await page.locator('.changelog-version').first().textContent()).toBe('1.5.0');
    expect(errors).toEqual([]);
  });
});
