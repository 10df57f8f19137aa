import { describe, expect, it } from 'vitest';
import { invoke, openWindow, useRealCore } from './desktopHarness';

// The cloud page and the changelog against the real program: the status comes from the core's
// cloud module, and only the main window may ask for it.

useRealCore();

const statusLine = '.module-slot[data-module="cloud"] .cloud-status';

describe('the cloud page against the real program', () => {
  it('shows the core\'s cloud status in the main window', async () => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=cloud');
    expect(await page.textContent('.cloud-page .state-badge')).toBe('Облако настроек');
    // the first status request has been answered: a refusal would stand in the status line
    await expect.poll(() => page.textContent(statusLine), { timeout: 10_000 }).toBe('');
    // the reply the page reads, as the core gives it to the main window
    expect(await invoke(page, 'cloud_status')).toEqual({ ok: { pending: false, busy: false, hasRollback: false, message: '' } });
    expect(await page.isVisible('text=Вернуться к настройкам до восстановления')).toBe(false);
    expect(errors).toEqual([]);
  });

  it('under another window\'s address the core refuses the status, and the page says so', async () => {
    const { page } = await openWindow('fps-overlay', '?experience=all&tab=cloud');
    await expect.poll(() => page.textContent(statusLine), { timeout: 20_000 }).toBe('Требуется главное окно');
  });

  it('the changelog lists the built-in releases when the service gives none', async () => {
    const { page, errors } = await openWindow('main', '?experience=all&tab=changelog');
    await page.locator('.changelog-entry').nth(25).waitFor();
    const versions = await page.locator('.changelog-version').allTextContents();
    expect(versions).toHaveLength(26);
    expect(versions[0]).toBe('1.4.1');
    expect(versions.indexOf('1.1.15-realese')).toBe(17);
    expect(errors).toEqual([]);
  });
});
