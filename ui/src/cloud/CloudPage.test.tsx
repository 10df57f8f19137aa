import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { writeStored } from '../shell/storage';
import { deferred } from '../test/fakeBridge';
import { copyOne, fakeCloudCore } from '../test/onlineCore';
import { automaticBackupDelayMs, CloudPage } from './CloudPage';
import { collectSyncedStorage } from './cloudSettings';

const flush = () => act(async () => {});
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const statusLine = () => document.querySelector('.cloud-status')!.textContent;

async function renderPage(active = true) {
  const reload = vi.fn();
  const view = render(<CloudPage active={active} reload={reload} />);
  await flush();
  return { reload, view };
}

async function openChosenCopy() {
  fireEvent.click(button('История копий'));
  await flush();
  fireEvent.click(button('Посмотреть'));
  await flush();
}

afterEach(() => {
  vi.useRealTimers();
});

describe('synchronised storage', () => {
  it('carries the stored keys in key order, the legacy form when the new one is empty, and leaves out absent keys', () => {
    localStorage.setItem('vision-profiles', JSON.stringify({ 'cs2.exe': { brightness: 90 } }));
    localStorage.setItem('vexor-fps-thresholds', JSON.stringify({ lowFps: 30, overtemp: 80 }));
    localStorage.setItem('pylar-ui', JSON.stringify({ theme: 'light' }));
    const collected = collectSyncedStorage();
    expect(collected).toEqual({
      'pylar-ui': { theme: 'light' },
      'pylar-fps-thresholds': { lowFps: 30, overtemp: 80 },
      'vision-profiles': { 'cs2.exe': { brightness: 90 } },
    });
    expect(Object.keys(collected)).toEqual(['pylar-ui', 'pylar-fps-thresholds', 'vision-profiles']);
  });
});

describe('cloud actions', () => {
  it('outside the application says where the cloud works and sends nothing', async () => {
    await renderPage();
    fireEvent.click(button('Сохранить в облако'));
    await flush();
    expect(statusLine()).toBe('Облако доступно в приложении Windows');
  });

  it('backs up the synchronised storage, shows the reply and refreshes the status', async () => {
    const core = fakeCloudCore();
    writeStored('pylar-vision', { brightness: 110 });
    let pending = false;
    core.commands.cloud_status = () => ({ pending, busy: false, hasRollback: false, message: '' });
    core.commands.cloud_backup = () => {
      pending = true;
      return 'Настройки загружены в облако';
    };
    await renderPage();
    expect(screen.getByText('Облако настроек')).toBeTruthy();
    fireEvent.click(button('Сохранить в облако'));
    await flush();
    expect(core.callsOf('cloud_backup')[0].args).toEqual({ storage: { 'pylar-vision': { brightness: 110 } } });
    expect(statusLine()).toBe('Настройки загружены в облако');
    expect(screen.getByText('Копия ожидает загрузки')).toBeTruthy();
  });

  it('a failed upload shows its text as a failure and the queued copy at once', async () => {
    const core = fakeCloudCore();
    let pending = false;
    core.commands.cloud_status = () => ({ pending, busy: false, hasRollback: false, message: '' });
    core.commands.cloud_backup = () => {
      pending = true;
      throw 'Облако недоступно: копия ждёт отправки';
    };
    await renderPage();
    fireEvent.click(button('Сохранить в облако'));
    await flush();
    expect(statusLine()).toBe('Облако недоступно: копия ждёт отправки');
    expect(document.querySelector('.cloud-status')!.classList.contains('failed')).toBe(true);
    // the queued copy waits: it wears the pending look, not the success one beside the failure
    expect(screen.getByText('Копия ожидает загрузки').className).toBe('state-badge pending');

    // the next outcome is shown as one again
    core.commands.cloud_backup = () => 'Настройки загружены в облако';
    fireEvent.click(button('Сохранить в облако'));
    await flush();
    expect(statusLine()).toBe('Настройки загружены в облако');
    expect(document.querySelector('.cloud-status')!.classList.contains('failed')).toBe(false);
  });

  it('lists the copies with used space and quota, and shows an empty list as such', async () => {
    const core = fakeCloudCore();
    await renderPage();
    fireEvent.click(button('История копий'));
    await flush();
    expect(screen.getByText('1.5 / 10 МБ · до 5 версий')).toBeTruthy();
    expect(screen.getByText('0.01 МБ')).toBeTruthy();
    expect(screen.getByText(new Date(copyOne.created_at * 1000).toLocaleString('ru-RU'))).toBeTruthy();
    core.commands.cloud_list = () => ({ used: 0, quota: 10_485_760, history: 5, snapshots: [] });
    fireEvent.click(button('История копий'));
    await flush();
    expect(screen.getByText('Копий пока нет.')).toBeTruthy();
  });

  it('a list that is not the expected shape is drawn as far as it goes, never breaking the page', async () => {
    const core = fakeCloudCore();
    core.commands.cloud_list = () => ({ used: '5', snapshots: { id: 'x' } });
    await renderPage();
    fireEvent.click(button('История копий'));
    await flush();
    expect(screen.getByText('0.0 / 0 МБ · до 0 версий')).toBeTruthy();
    expect(screen.getByText('Копий пока нет.')).toBeTruthy();
    core.commands.cloud_list = () => ({ used: 0, quota: 0, history: 5, snapshots: [null, { id: { bad: true }, size: 'big' }] });
    fireEvent.click(button('История копий'));
    await flush();
    expect(screen.getByText('0.00 МБ')).toBeTruthy();
  });

  it('disables every button but the restore card\'s cancel while the core is busy', async () => {
    const core = fakeCloudCore();
    await renderPage();
    await openChosenCopy();
    core.commands.cloud_status = () => ({ pending: false, busy: true, hasRollback: true, message: 'Идёт загрузка' });
    fireEvent.click(button('История копий'));
    await flush();
    for (const name of ['Сохранить в облако', 'История копий', 'Посмотреть', 'Заменить настройки', 'Отменить последнее восстановление']) {
      expect(button(name).disabled).toBe(true);
    }
    expect(button('Отмена').disabled).toBe(false);
    expect(statusLine()).toBe('Идёт загрузка');
    fireEvent.click(button('Отмена'));
    expect(screen.queryByText('Восстановить эту копию?')).toBeNull();
  });

  it('shows a refusal as the message and keeps the list', async () => {
    const core = fakeCloudCore();
    await renderPage();
    fireEvent.click(button('История копий'));
    await flush();
    core.commands.cloud_preview = () => {
      throw 'Копия повреждена';
    };
    fireEvent.click(button('Посмотреть'));
    await flush();
    expect(statusLine()).toBe('Копия повреждена');
    expect(screen.queryByText('Восстановить эту копию?')).toBeNull();
    expect(button('Посмотреть')).toBeTruthy();
  });
});

describe('restore', () => {
  it('replaces the synchronised keys, removes missing ones with their legacy keys, pauses the profiles, saves the crosshair off and reloads', async () => {
    const core = fakeCloudCore();
    localStorage.setItem('pylar-fps-thresholds', JSON.stringify({ lowFps: 30, overtemp: 80 }));
    localStorage.setItem('vexor-fps-thresholds', JSON.stringify({ lowFps: 20, overtemp: 70 }));
    localStorage.setItem('pylar-ui', JSON.stringify({ theme: 'dark' }));
    core.commands.cloud_restore = () => ({
      storage: { 'pylar-ui': { theme: 'light' }, 'pylar-vision': { brightness: 120 } },
      crosshair: { active: { shape: 'dot', size: 30, enabled: true, autoToggle: true }, presets: [], watchedGames: ['cs2.exe'] },
    });
    const { reload } = await renderPage();
    await openChosenCopy();
    fireEvent.click(button('Заменить настройки'));
    await flush();
    expect(core.callsOf('cloud_restore')[0].args).toEqual({
      id: copyOne.id,
      currentStorage: { 'pylar-ui': { theme: 'dark' }, 'pylar-fps-thresholds': { lowFps: 30, overtemp: 80 } },
    });
    expect(JSON.parse(localStorage.getItem('pylar-ui')!)).toEqual({ theme: 'light' });
    expect(JSON.parse(localStorage.getItem('pylar-vision')!)).toEqual({ brightness: 120 });
    expect(localStorage.getItem('pylar-fps-thresholds')).toBeNull();
    expect(localStorage.getItem('vexor-fps-thresholds')).toBeNull();
    expect(localStorage.getItem('pylar-restore-paused')).toBe('true');
    const saved = core.callsOf('save_config')[0].args.config as { active: Record<string, unknown>; watchedGames: string[] };
    expect(saved.active).toMatchObject({ shape: 'dot', size: 30, enabled: false, autoToggle: false });
    expect(saved.watchedGames).toEqual(['cs2.exe']);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('after a failed crosshair save shows the error, keeps the page keys and does not reload', async () => {
    const core = fakeCloudCore();
    localStorage.setItem('pylar-ui', JSON.stringify({ theme: 'dark' }));
    core.commands.cloud_restore = () => ({ storage: { 'pylar-ui': { theme: 'light' } }, crosshair: {} });
    core.commands.save_config = () => {
      throw 'Отказано в доступе. (os error 5)';
    };
    const { reload } = await renderPage();
    await openChosenCopy();
    fireEvent.click(button('Заменить настройки'));
    await flush();
    expect(statusLine()).toBe('Отказано в доступе. (os error 5)');
    expect(JSON.parse(localStorage.getItem('pylar-ui')!)).toEqual({ theme: 'dark' });
    expect(localStorage.getItem('pylar-restore-paused')).toBeNull();
    expect(reload).not.toHaveBeenCalled();
  });

  it('undoes the last restore through the same application of settings', async () => {
    const core = fakeCloudCore();
    core.commands.cloud_status = () => ({ pending: false, busy: false, hasRollback: true, message: '' });
    core.commands.cloud_undo_restore = () => ({ storage: { 'vision-profiles': {} }, crosshair: null });
    const { reload } = await renderPage();
    fireEvent.click(button('Отменить последнее восстановление'));
    await flush();
    expect(core.callsOf('cloud_undo_restore')[0].args).toEqual({ currentStorage: {} });
    expect(localStorage.getItem('vision-profiles')).toBe('{}');
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('status poll', () => {
  it('asks at once and every 5 s while selected, and stops when another module is selected', async () => {
    vi.useFakeTimers();
    const core = fakeCloudCore();
    const { view } = await renderPage(true);
    expect(core.callsOf('cloud_status')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(core.callsOf('cloud_status')).toHaveLength(3);
    view.rerender(<CloudPage active={false} />);
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(core.callsOf('cloud_status')).toHaveLength(3);
    view.rerender(<CloudPage active />);
    await flush();
    expect(core.callsOf('cloud_status')).toHaveLength(4);
  });

  it('shows a failure of the first request only', async () => {
    vi.useFakeTimers();
    const core = fakeCloudCore();
    core.commands.cloud_status = () => {
      throw 'Требуется главное окно';
    };
    await renderPage();
    expect(statusLine()).toBe('Требуется главное окно');
  });
});

describe('automatic backup', () => {
  it('three changes within 10 s give one backup 60 s after the third, with the storage of that moment', async () => {
    vi.useFakeTimers();
    const core = fakeCloudCore();
    localStorage.setItem('pylar-cloud-auto', 'true');
    await renderPage(false);
    writeStored('pylar-ui', { theme: 'light' });
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    core.emit('settings-changed', null);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    writeStored('pylar-vision', { brightness: 90 });
    await act(() => vi.advanceTimersByTimeAsync(automaticBackupDelayMs - 1));
    expect(core.callsOf('cloud_backup')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(core.callsOf('cloud_backup')).toHaveLength(1);
    expect(core.callsOf('cloud_backup')[0].args.storage).toEqual({ 'pylar-ui': { theme: 'light' }, 'pylar-vision': { brightness: 90 } });
    expect(statusLine()).toBe('Настройки загружены в облако');
    await act(() => vi.advanceTimersByTimeAsync(automaticBackupDelayMs * 2));
    expect(core.callsOf('cloud_backup')).toHaveLength(1);
  });

  it('switching it on starts nothing, switching it off cancels the pending backup, and an unmount ends it', async () => {
    vi.useFakeTimers();
    const core = fakeCloudCore();
    const { view } = await renderPage(false);
    writeStored('pylar-ui', { theme: 'light' });
    fireEvent.click(screen.getByRole('checkbox'));
    expect(localStorage.getItem('pylar-cloud-auto')).toBe('true');
    await act(() => vi.advanceTimersByTimeAsync(automaticBackupDelayMs * 2));
    expect(core.callsOf('cloud_backup')).toHaveLength(0);

    writeStored('pylar-ui', { theme: 'dark' });
    fireEvent.click(screen.getByRole('checkbox'));
    expect(localStorage.getItem('pylar-cloud-auto')).toBe('false');
    await act(() => vi.advanceTimersByTimeAsync(automaticBackupDelayMs * 2));
    expect(core.callsOf('cloud_backup')).toHaveLength(0);

    fireEvent.click(screen.getByRole('checkbox'));
    core.emit('settings-changed', null);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(automaticBackupDelayMs * 2));
    expect(core.callsOf('cloud_backup')).toHaveLength(0);
  });

  it('a backup refused by the busy core shows the refusal', async () => {
    vi.useFakeTimers();
    const core = fakeCloudCore();
    const held = deferred<string>();
    core.commands.cloud_backup = () => held.promise;
    localStorage.setItem('pylar-cloud-auto', 'true');
    await renderPage(false);
    core.emit('settings-changed', null);
    await act(() => vi.advanceTimersByTimeAsync(automaticBackupDelayMs));
    held.reject('Облако занято, подождите');
    await flush();
    expect(statusLine()).toBe('Облако занято, подождите');
  });
});
