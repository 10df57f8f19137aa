import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { currentCore, heard, listen, openWindow, screenshots, useRealCore, violations, withTheme } from './desktopHarness';
import { contrastFaults, layoutFaults } from './layoutChecks';
import { megabytes } from '../src/updates/updateController';
import { settled } from './pages';
import { programBuildFolder } from './realCore';
import { startWebService, type WebService } from './webService';

// An update offered, downloaded with its progress shown, and installed, in the real program and
// against the loopback HTTPS test service. The program is the test-only one that trusts the key
// this run makes with Debian's minisign; the package is the stand-in installer, signed with it.

// the stand-in of the program's own system: the Windows build's one under wine
const installer = join(programBuildFolder(), 'tools/update_installer/pylarix-setup.exe');
const keys = mkdtempSync(join(tmpdir(), 'pylarix-update-keys-'));
let publicKey = '';

useRealCore(() => ({ program: 'pylarix_with_test_update_key', environment: { PYLARIX_TEST_UPDATE_KEY: publicKey } }));

let service: WebService;

beforeAll(async () => {
  execFileSync('minisign', ['-G', '-f', '-W', '-p', join(keys, 'key.pub'), '-s', join(keys, 'key.sec')], { stdio: 'ignore' });
  publicKey = readFileSync(join(keys, 'key.pub')).toString('base64');
  service = await startWebService(['updates.pylarix.app']);
});
afterAll(async () => {
  await service?.stop();
  rmSync(keys, { recursive: true, force: true });
});
beforeEach(async () => {
  await service.command({ op: 'reset' });
  service.serve(currentCore().stateFolder, 'updates.pylarix.app');
});

// Publishes the installer as `version`, sent in three pieces with pauses between them so that
// the dialog shows the download under way.
async function publish(version: string, inPieces = true, notes = 'Быстрее запуск и новый HUD.') {
  const signature = join(keys, 'package.minisig');
  execFileSync('minisign', ['-S', '-s', join(keys, 'key.sec'), '-m', installer, '-x', signature, '-t', 'file:pylarix-setup.exe'], {
    stdio: 'ignore',
  });
  const path = `/pylarix/updates/Pylarix_${version}_x64-setup.exe`;
  const third = Math.ceil(statSync(installer).size / 3);
  const pieces = inPieces ? { chunks: [third, third, third], pause_ms: 6000 } : {};
  await service.command({ op: 'update_package', path, file: installer, ...pieces });
  await service.command({
    op: 'update_manifest',
    manifest: { version, notes, url: `https://updates.pylarix.app${path}`, signature: readFileSync(signature).toString('base64') },
  });
}

const installerRuns = () => join(currentCore().stateFolder, 'update-installer-runs');

describe('an update against the test service', () => {
  it.each(['dark', 'light'])('is offered, downloaded with its progress and installed (%s theme)', async (theme) => {
    await publish('1.5.0');
    const { page, errors } = await openWindow('main', '?experience=all&tab=config');
    await withTheme(page, theme);
    // Offered by the check the main view makes 8 s after it starts.
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Доступна новая версия' }).waitFor({ timeout: 40_000 });
    expect(await dialog.locator('.pylar-update-versions').textContent()).toBe('Pylarix 1.4.1 → 1.5.0');
    expect(await dialog.getByRole('region', { name: 'Изменения в новой версии' }).textContent()).toContain('Быстрее запуск и новый HUD.');

    await listen(page, 'updater-progress');
    await dialog.getByRole('button', { name: 'Обновить' }).click();
    // Pieces are reported with the announced length while the rest is still on its way.
    const size = dialog.locator('.pylar-update-size');
    // the installer's size, as the dialog writes it: the stand-in's size follows its build flags
    const whole = `из ${megabytes(statSync(installer).size)} МБ`;
    await size.filter({ hasText: new RegExp(`${whole} · \\d+%`) }).waitFor({ timeout: 30_000 });
    expect(await dialog.getByRole('status').textContent()).toContain('Скачиваем обновление…');
    // The bar and the text say the same; the first piece is a small part of the whole.
    const percent = async () => {
      const shown = new RegExp(`МБ ${whole} · (\\d+)%`).exec((await size.textContent()) ?? '');
      const bar = await dialog.getByRole('progressbar', { name: 'Загрузка обновления' }).getAttribute('aria-valuenow');
      return shown?.[1] === bar ? Number(bar) : NaN;
    };
    // What the page shows first depends on when it renders; the core's first piece is what is small.
    expect(await percent()).toBeLessThan(100);
    const [first] = (await heard(page, 'updater-progress')) as { downloaded: number; total: number }[];
    expect(first.downloaded / first.total).toBeLessThan(0.3);
    // Later pieces move it on, while the download still runs.
    await expect.poll(percent, { timeout: 30_000 }).toBeGreaterThanOrEqual(30);
    expect(await percent()).toBeLessThan(100);
    // Looked at only: the download goes on meanwhile.
    await page.screenshot({ path: resolve(screenshots, `service-update-downloading-${theme}.png`) });

    // Verified and installed: the program ends by itself and the installer ran, in passive mode.
    expect(await currentCore().exited()).toBe(0);
    const progress = (await heard(page, 'updater-progress')) as { phase: string; downloaded: number; total: number | null }[];
    expect(progress.at(-1)).toEqual({ version: '1.5.0', phase: 'verifying', downloaded: 0, total: null });
    expect(progress.slice(0, -1).every((each) => each.phase === 'downloading' && each.total === statSync(installer).size)).toBe(true);
    await expect.poll(() => existsSync(installerRuns()), { timeout: 20_000 }).toBe(true);
    expect(readFileSync(installerRuns(), 'utf8')).toBe('/passive\n');
    const log = (await service.command({ op: 'log' })).requests as { path: string }[];
    expect(log.map((request) => request.path)).toEqual([
      '/pylarix/api/updates/windows/x86_64/1.4.1',
      '/pylarix/updates/Pylarix_1.5.0_x64-setup.exe',
    ]);
    expect(await violations(page).catch(() => [])).toEqual([]);
    expect(errors.filter((text) => !/WebSocket|ERR_CONNECTION_REFUSED/.test(text))).toEqual([]);
  });

  it.each(['dark', 'light'])('long release notes keep their lines, in a dialog that fits both window sizes (%s theme)', async (theme) => {
    const lines = Array.from({ length: 40 }, (_, index) => `— Изменение ${index + 1}: быстрее запуск, новый HUD и исправления`);
    await publish('1.5.0', false, `Что нового в 1.5.0\n\n${lines.join('\n')}`);
    const { page, errors } = await openWindow('main', '?experience=all&tab=config');
    await withTheme(page, theme);
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Доступна новая версия' }).waitFor({ timeout: 40_000 });
    const notes = dialog.getByRole('region', { name: 'Изменения в новой версии' });
    // each line of the notes stands on a line of its own
    const drawnLines = () =>
      notes.evaluate((region) => {
        const tops = new Set<number>();
        const walker = document.createTreeWalker(region, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.parentElement!.closest('h3')) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const rect of range.getClientRects()) tops.add(Math.round(rect.top + region.scrollTop));
        }
        return tops.size;
      });
    const faults: string[] = [];
    for (const size of [{ width: 1120, height: 720 }, { width: 1920, height: 1080 }]) {
      await page.setViewportSize(size);
      await settled(page);
      expect(await drawnLines()).toBe(41);
      const name = `service-update-notes-${theme}-${size.width}x${size.height}`;
      await page.screenshot({ path: resolve(screenshots, `${name}.png`) });
      faults.push(...[...(await contrastFaults(page, '.pylar-update-dialog')), ...(await layoutFaults(page, '.pylar-update-dialog'))].map((fault) => `${name}: ${fault}`));
      await notes.evaluate((region) => region.scrollTo(0, region.scrollHeight));
      await settled(page);
      await page.screenshot({ path: resolve(screenshots, `${name}-end.png`) });
      faults.push(...(await contrastFaults(page, '.pylar-update-dialog')).map((fault) => `${name}-end: ${fault}`));
      await notes.evaluate((region) => region.scrollTo(0, 0));
    }
    expect(faults).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('no update offered: the card says the version is current and no dialog opens', async () => {
    await service.command({ op: 'update_manifest', status: 204 });
    const { page, errors } = await openWindow('main', '?experience=all&tab=config');
    await page.getByRole('button', { name: 'Проверить обновления' }).click();
    await page.locator('.updates-card .hint').filter({ hasText: 'Установлена актуальная версия.' }).waitFor({ timeout: 30_000 });
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it('an update server that answers 404: the card shows the check\'s failure', async () => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=config');
    await page.getByRole('button', { name: 'Проверить обновления' }).click();
    await page
      .locator('.updates-card .updates-error')
      .filter({ hasText: 'Не удалось проверить обновления. Проверьте подключение к интернету и повторите попытку.' })
      .waitFor({ timeout: 30_000 });
    expect(errors).toEqual([]);
  });

  it.each(['dark', 'light'])('a package whose signature does not match is refused and the dialog offers a retry (%s theme)', async (theme) => {
    await publish('1.5.0', false);
    // Another key's signature over the same package.
    const other = mkdtempSync(join(tmpdir(), 'pylarix-other-key-'));
    try {
      execFileSync('minisign', ['-G', '-f', '-W', '-p', join(other, 'key.pub'), '-s', join(other, 'key.sec')], { stdio: 'ignore' });
      execFileSync('minisign', ['-S', '-s', join(other, 'key.sec'), '-m', installer, '-x', join(other, 'sig')], { stdio: 'ignore' });
      const path = '/pylarix/updates/Pylarix_1.5.0_x64-setup.exe';
      await service.command({
        op: 'update_manifest',
        manifest: { version: '1.5.0', notes: '', url: `https://updates.pylarix.app${path}`, signature: readFileSync(join(other, 'sig')).toString('base64') },
      });
    } finally {
      rmSync(other, { recursive: true, force: true });
    }
    const { page, errors } = await openWindow('main', '?experience=all&tab=config');
    await withTheme(page, theme);
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Доступна новая версия' }).waitFor({ timeout: 40_000 });
    await dialog.getByRole('button', { name: 'Обновить' }).click();
    await dialog.getByRole('alert').waitFor({ timeout: 30_000 });
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `service-update-refused-${theme}.png`) });
    expect([...(await contrastFaults(page, '.pylar-update-dialog')), ...(await layoutFaults(page, '.pylar-update-dialog'))]).toEqual([]);
    expect(await dialog.getByRole('alert').textContent()).toBe(
      'Не удалось загрузить или проверить подпись обновления. Текущая версия сохранена; попробуйте ещё раз.',
    );
    expect(await dialog.getByRole('button', { name: 'Повторить обновление' }).isEnabled()).toBe(true);
    expect(existsSync(installerRuns())).toBe(false);
    expect(errors).toEqual([]);
  });
});
