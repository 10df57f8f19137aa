import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, type FakeBridge } from '../test/fakeBridge';
import { fakeUpdateCore, updateCheck } from '../test/onlineCore';
import { AppUpdateProvider, useUpdates } from './AppUpdateProvider';
import { UpdateCard } from './UpdateCard';
import { badCheckReply, deferralMs, UpdateController, type UpdateController as Controller } from './updateController';
import { UpdateDialog } from './UpdateDialog';

const flush = () => act(async () => {});
const minute = 60_000;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const dialogOpen = () => document.querySelector('dialog')?.hasAttribute('open') ?? false;

let controller: Controller;
function Grab() {
  controller = useUpdates().controller;
  return null;
}

async function renderUpdates() {
  render(
    <AppUpdateProvider>
      <Grab />
      <UpdateDialog />
      <UpdateCard />
    </AppUpdateProvider>,
  );
  await flush();
}

const defer = (version: string, until: number) => localStorage.setItem('pylar-update-deferred', JSON.stringify({ version, until }));

afterEach(() => {
  vi.useRealTimers();
});

describe('update check', () => {
  it.each([
    ['no object', null],
    ['no flag', { version: '1.5.0' }],
    ['an update without a version', updateCheck('')],
  ])('a reply with %s fails with the retry text and keeps the earlier result', async (_case, reply) => {
    const core = fakeUpdateCore('1.5.0');
    const updates = new UpdateController();
    await updates.check(false);
    expect(updates.state.open).toBe(true);
    core.commands.updater_check = () => (_case === 'an update without a version' ? { ...updateCheck('1.5.0'), version: '' } : reply);
    await updates.check(true);
    expect(updates.state).toMatchObject({ phase: 'error', error: badCheckReply, open: true, info: updateCheck('1.5.0') });
  });

  it('a core refusal shows its text with the page\'s "Error:" removed', async () => {
    const core = fakeUpdateCore();
    const updates = new UpdateController();
    core.commands.updater_check = () => {
      throw 'Обновление уже проверяется или загружается';
    };
    await updates.check(true);
    expect(updates.state.error).toBe('Обновление уже проверяется или загружается');
    core.commands.updater_check = () => {
      throw new Error('network down');
    };
    await updates.check(true);
    expect(updates.state.error).toBe('network down');
  });

  it('a version deferred less than a day ago stays closed on an automatic check and opens on a forced one', async () => {
    fakeUpdateCore('1.5.0');
    const now = 1_800_000_000_000;
    defer('1.5.0', now + 1000);
    const updates = new UpdateController(() => now);
    await updates.check(false);
    expect(updates.state).toMatchObject({ phase: 'available', open: false });
    await updates.check(true);
    expect(updates.state.open).toBe(true);
  });

  it.each([
    ['another version', '1.4.9', now() + 1000],
    ['an expired deferral', '1.5.0', now() - 1],
    ['an unreadable until', '1.5.0', null],
  ])('%s does not hold the dialog back', async (_case, version, until) => {
    fakeUpdateCore('1.5.0');
    defer(version, until as number);
    const updates = new UpdateController(now);
    await updates.check(false);
    expect(updates.state.open).toBe(true);
  });

  it('"Позже" defers exactly that version for 24 h; a newer one opens at once', async () => {
    const core = fakeUpdateCore('1.5.0');
    const updates = new UpdateController(now);
    await updates.check(false);
    updates.dismiss();
    expect(JSON.parse(localStorage.getItem('pylar-update-deferred')!)).toEqual({ version: '1.5.0', until: now() + deferralMs });
    expect(updates.state.open).toBe(false);
    core.commands.updater_check = () => updateCheck('1.5.1');
    await updates.check(false);
    expect(updates.state.open).toBe(true);
  });

  it('an automatic check does nothing while the dialog is open', async () => {
    const core = fakeUpdateCore('1.5.0');
    const updates = new UpdateController();
    await updates.check(false);
    await updates.check(false);
    expect(core.callsOf('updater_check')).toHaveLength(1);
  });
});

function now() {
  return 1_800_000_000_000;
}

describe('download and install', () => {
  async function installing(core: FakeBridge) {
    const download = deferred<null>();
    core.commands.updater_download = () => download.promise;
    const updates = new UpdateController();
    await updates.check(true);
    const done = updates.install();
    return { updates, download, done };
  }

  it('downloads, then installs that version, and ignores progress for another version or after the end', async () => {
    const core = fakeUpdateCore('1.5.0');
    const { updates, download, done } = await installing(core);
    expect(updates.state.phase).toBe('downloading');
    updates.progress({ version: '1.4.9', phase: 'downloading', downloaded: 50, total: 100 });
    expect(updates.state.downloaded).toBe(0);
    updates.progress({ version: '1.5.0', phase: 'downloading', downloaded: 50, total: 100 });
    expect(updates.state).toMatchObject({ downloaded: 50, total: 100 });
    updates.progress({ version: '1.5.0', phase: 'verifying', downloaded: 100, total: 100 });
    expect(updates.state.phase).toBe('verifying');
    download.resolve(null);
    await done;
    expect(core.callsOf('updater_download')[0].args).toEqual({ version: '1.5.0' });
    expect(core.callsOf('updater_install')[0].args).toEqual({ version: '1.5.0' });
    expect(updates.state.phase).toBe('complete');
    updates.progress({ version: '1.5.0', phase: 'downloading', downloaded: 7, total: 100 });
    expect(updates.state).toMatchObject({ phase: 'complete', downloaded: 50 });
  });

  it('a failed download keeps the dialog open with the error, and a check waits until it ended', async () => {
    const core = fakeUpdateCore('1.5.0');
    const { updates, download, done } = await installing(core);
    await updates.check(true);
    expect(core.callsOf('updater_check')).toHaveLength(1);
    download.reject('Не удалось загрузить или проверить подпись обновления. Текущая версия сохранена; попробуйте ещё раз.');
    await done;
    expect(updates.state).toMatchObject({ phase: 'error', open: true });
    expect(updates.state.error).toMatch(/^Не удалось загрузить/);
  });

  it('the dialog shows received sizes and the percentage, and a total of 0 shows none', async () => {
    const core = fakeUpdateCore('1.5.0');
    const download = deferred<null>();
    core.commands.updater_download = () => download.promise;
    await renderUpdates();
    await act(() => controller.check(true));
    expect(dialogOpen()).toBe(true);
    fireEvent.click(button('Обновить'));
    await flush();
    act(() => core.emit('updater-progress', { version: '1.5.0', phase: 'downloading', downloaded: 3_145_728, total: 12_582_912 }));
    expect(screen.getByText('3,0 МБ из 12,0 МБ · 25%')).toBeTruthy();
    expect(screen.getByRole('progressbar', { name: 'Загрузка обновления' }).getAttribute('aria-valuenow')).toBe('25');
    act(() => core.emit('updater-progress', { version: '1.5.0', phase: 'downloading', downloaded: 1_048_576, total: 0 }));
    expect(screen.getByText('1,0 МБ')).toBeTruthy();
    expect(screen.queryByText(/%/)).toBeNull();
    expect(screen.getByRole('progressbar').hasAttribute('aria-valuenow')).toBe(false);
    expect(button('Обновляем…').disabled).toBe(true);
    expect(button('Позже').disabled).toBe(true);
    act(() => core.emit('updater-progress', { version: '1.5.0', phase: 'verifying', downloaded: 1_048_576, total: null }));
    expect(within(document.querySelector('dialog')!).getByText('Проверяем цифровую подпись…')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
    download.reject('Не удалось сохранить загруженный пакет');
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Не удалось сохранить загруженный пакет');
    expect(button('Повторить обновление').disabled).toBe(false);
  });
});

describe('update card and dialog', () => {
  it('outside the application the card says where updates work', async () => {
    await renderUpdates();
    expect(screen.getByText('Обновление доступно в приложении для Windows.')).toBeTruthy();
    expect(button('Проверить обновления').disabled).toBe(true);
  });

  it('a deferred version leaves the dialog closed; the card\'s version button and its forced check open it; Escape defers', async () => {
    vi.useFakeTimers({ now: now() });
    fakeUpdateCore('1.5.0');
    defer('1.5.0', now() + 60 * minute);
    await renderUpdates();
    expect(screen.getByText('Новые версии проверяются автоматически при запуске и каждые 4 часа.')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(8_000));
    expect(dialogOpen()).toBe(false);
    expect(screen.getByText('Доступна новая версия Pylarix.')).toBeTruthy();
    fireEvent.click(button('Версия 1.5.0'));
    expect(dialogOpen()).toBe(true);
    expect(screen.getByText('Pylarix 1.4.1 → 1.5.0')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Доступна новая версия');
    fireEvent(document.querySelector('dialog')!, new Event('cancel', { cancelable: true }));
    expect(dialogOpen()).toBe(false);
    expect(JSON.parse(localStorage.getItem('pylar-update-deferred')!).until).toBe(now() + 8_000 + deferralMs);
    fireEvent.click(button('Проверить обновления'));
    await flush();
    expect(dialogOpen()).toBe(true);
  });

  it('a dialog the browser closes by itself stays open while an update is under way', async () => {
    const core = fakeUpdateCore('1.5.0');
    core.commands.updater_download = () => new Promise(() => undefined);
    await renderUpdates();
    await act(() => controller.check(true));
    fireEvent.click(button('Обновить'));
    await flush();
    act(() => document.querySelector('dialog')!.close());
    expect(dialogOpen()).toBe(true);
    expect(localStorage.getItem('pylar-update-deferred')).toBeNull();
  });

  it('shows the notes as plain text in their own section', async () => {
    const core = fakeUpdateCore();
    core.commands.updater_check = () => updateCheck('1.5.0', '<img src=x onerror="alert(1)">Быстрее');
    await renderUpdates();
    await act(() => controller.check(true));
    const notes = screen.getByRole('region', { name: 'Изменения в новой версии' });
    expect(notes.textContent).toContain('<img src=x onerror="alert(1)">Быстрее');
    expect(notes.querySelector('img')).toBeNull();
  });

  it('keeps the lines and paragraphs of the notes', async () => {
    const core = fakeUpdateCore();
    const lines = Array.from({ length: 40 }, (_, index) => `- изменение ${index + 1}`);
    core.commands.updater_check = () => updateCheck('1.5.0', `Что изменилось:\r\n${lines.join('\n')}\n\n  \nСпасибо!`);
    await renderUpdates();
    await act(() => controller.check(true));
    const notes = screen.getByRole('region', { name: 'Изменения в новой версии' });
    const paragraphs = Array.from(notes.querySelectorAll('p'));
    expect(paragraphs.map((paragraph) => paragraph.querySelectorAll('br').length)).toEqual([40, 0]);
    expect(paragraphs[0].innerHTML.split('<br>')).toEqual(['Что изменилось:', ...lines]);
    expect(paragraphs[1].textContent).toBe('Спасибо!');
  });

  it('notes that are not text are left out rather than breaking the view', async () => {
    const core = fakeUpdateCore();
    core.commands.updater_check = () => ({ ...updateCheck('1.5.0'), notes: { text: 'x' } });
    await renderUpdates();
    await act(() => controller.check(true));
    expect(screen.getByRole('heading', { name: 'Доступна новая версия' })).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Изменения в новой версии' })).toBeNull();
  });
});

describe('check schedule', () => {
  it('checks 8 s after the mount and every 4 hours', async () => {
    vi.useFakeTimers({ now: now() });
    const core = fakeUpdateCore();
    await renderUpdates();
    await act(() => vi.advanceTimersByTimeAsync(7_999));
    expect(core.callsOf('updater_check')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(core.callsOf('updater_check')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(4 * 60 * minute));
    expect(core.callsOf('updater_check')).toHaveLength(2);
  });

  it('after a failed check at minute 0, focus at minute 4 does nothing and at minute 6 checks', async () => {
    vi.useFakeTimers({ now: now() });
    const core = fakeUpdateCore();
    core.commands.updater_check = () => {
      throw 'Не удалось проверить обновления. Проверьте подключение к интернету и повторите попытку.';
    };
    await renderUpdates();
    act(() => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(core.callsOf('updater_check')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(4 * minute));
    act(() => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(core.callsOf('updater_check')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(2 * minute));
    act(() => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(core.callsOf('updater_check')).toHaveLength(2);
  });

  it('after a good check focus waits 4 hours', async () => {
    vi.useFakeTimers({ now: now() });
    const core = fakeUpdateCore();
    await renderUpdates();
    await act(() => vi.advanceTimersByTimeAsync(8_000));
    await act(() => vi.advanceTimersByTimeAsync(60 * minute));
    act(() => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(core.callsOf('updater_check')).toHaveLength(1);
  });

  it('a using component outside the provider is a programming error', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<UpdateCard />)).toThrow('AppUpdateProvider required');
  });
});
