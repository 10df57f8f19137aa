import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { OptimizerPage } from './OptimizerPage';
import { optimizerPlaceholderStatus, windowsOnlyText, type OptimizerConfig, type OptimizerStatus, type ProcessGroup } from './optimizerStatus';

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

// The user's own settings, unlike the placeholder's examples.
const userConfig: OptimizerConfig = {
  autoBoost: true,
  throttleBackground: true,
  aggressiveThrottle: false,
  trimRam: false,
  highPerformancePower: true,
  watchedGames: ['eldenring.exe', 'cs2.exe'],
  throttleApps: ['chrome.exe', 'obs64.exe'],
};
const group = (name: string, fields: Partial<ProcessGroup> = {}): ProcessGroup => ({
  name,
  instances: 1,
  memoryMb: 412.6,
  cpuPercent: 3.25,
  isKnownHog: false,
  inThrottleList: false,
  currentlyThrottled: false,
  ...fields,
});
const coreStatus = (fields: Partial<OptimizerStatus> = {}): OptimizerStatus => ({
  ...optimizerPlaceholderStatus,
  totalRamMb: 32000,
  usedRamMb: 12345.6,
  ramPercent: 38.58,
  activePowerPlan: 'Высокая производительность',
  config: userConfig,
  message: 'Готов: включите авто-буст или запустите вручную',
  ...fields,
});

// The core's optimizer: every command answers the current status; set_config stores the record.
function core(start = coreStatus()) {
  const bridge = FakeBridge.install();
  const state = { status: start };
  bridge.commands.optimizer_status = () => state.status;
  bridge.commands.optimizer_set_config = (args) => (state.status = { ...state.status, config: args.config as OptimizerConfig });
  for (const command of ['optimizer_toggle_boost', 'optimizer_trim_now', 'optimizer_clean_cache', 'optimizer_apply_tweaks', 'optimizer_revert_tweaks']) {
    bridge.commands[command] = () => state.status;
  }
  return { bridge, state };
}

const sentConfigs = (bridge: FakeBridge) => bridge.callsOf('optimizer_set_config').map((call) => call.args.config);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const checkbox = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const statusBar = () => screen.getByRole('status').textContent;
const figures = () => Array.from(document.querySelectorAll('.optimizer-kpi')).map((tile) => Array.from(tile.children).map((part) => part.textContent));
const chips = () => Array.from(document.querySelectorAll('.optimizer-chip')).map((chip) => [chip.firstChild!.textContent, chip.className]);
const hogRows = () => Array.from(document.querySelectorAll('.optimizer-hog-row')).map((row) => Array.from(row.children).map((part) => part.textContent));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('optimizer page: status', () => {
  it('shows the placeholder until the first reply, then the core figures', async () => {
    const { bridge } = core();
    const reply = deferred<OptimizerStatus>();
    bridge.commands.optimizer_status = () => reply.promise;
    render(<OptimizerPage active />);
    await flush();
    expect(figures()).toEqual([
      ['ОЗУ системы', '45.3%', '7420 / 16384 МБ'],
      ['Освобождено за сессию', '+0.0 МБ', 'Последний сброс: 0.0 МБ'],
      ['Приглушено в фоне', '0', 'Процессов на EcoQoS'],
      ['План питания', 'Сбалансированный', 'Текущая схема Windows'],
    ]);
    expect(statusBar()).toBe('Включите авто-буст или запустите вручную.');
    expect(screen.getByText('Сканируем активные процессы…')).toBeTruthy();

    reply.resolve(coreStatus({ freedRamMb: 1536.25, lastTrimMb: 210.04, throttledCount: 3, savedPowerPlan: 'Сбалансированный', boostActive: true, activeGame: 'cs2.exe' }));
    await flush();
    expect(figures()).toEqual([
      ['ОЗУ системы', '38.6%', '12346 / 32000 МБ'],
      ['Освобождено за сессию', '+1536.3 МБ', 'Последний сброс: 210.0 МБ'],
      ['Приглушено в фоне', '3', 'Процессов на EcoQoS'],
      ['План питания', 'Высокая производительность', 'Откат → Сбалансированный'],
    ]);
    expect(chips()).toEqual([
      ['eldenring.exe', 'optimizer-chip'],
      ['cs2.exe', 'optimizer-chip running'],
    ]);
  });

  it.each([
    { name: 'boost with a game', fields: { boostActive: true, activeGame: 'cs2.exe' }, text: 'Буст: cs2.exe', className: 'state-badge success' },
    { name: 'boost without one', fields: { boostActive: true, manualBoost: true }, text: 'Ручной буст активен', className: 'state-badge success' },
    { name: 'automatic boost waiting', fields: { config: { ...userConfig, autoBoost: true } }, text: 'Мониторинг игр…', className: 'state-badge' },
    { name: 'nothing on', fields: { config: { ...userConfig, autoBoost: false } }, text: 'Ожидание', className: 'state-badge' },
  ])('the boost badge for $name reads "$text"', async ({ fields, text, className }) => {
    core(coreStatus(fields));
    render(<OptimizerPage active />);
    await flush();
    const badge = screen.getByText(text);
    expect(badge.className).toBe(className);
  });

  it('polls every 2.5 s and on "optimizer-changed" only while selected', async () => {
    const { bridge } = core();
    const view = render(<OptimizerPage active={false} />);
    await wait(6000);
    expect(bridge.callsOf('optimizer_status')).toHaveLength(0);
    bridge.emit('optimizer-changed', null);
    expect(bridge.calls.some((call) => call.cmd === 'plugin:event|listen')).toBe(false);

    view.rerender(<OptimizerPage active />);
    await flush();
    expect(bridge.callsOf('optimizer_status')).toHaveLength(1);
    await wait(2500);
    expect(bridge.callsOf('optimizer_status')).toHaveLength(2);
    bridge.emit('optimizer-changed', null);
    await flush();
    expect(bridge.callsOf('optimizer_status')).toHaveLength(3);

    view.rerender(<OptimizerPage active={false} />);
    await flush();
    expect(bridge.subscriptions.size).toBe(0);
    bridge.emit('optimizer-changed', null);
    await wait(10_000);
    expect(bridge.callsOf('optimizer_status')).toHaveLength(3);
  });

  it('a reply that is no status changes nothing and unlocks nothing', async () => {
    const { bridge } = core();
    bridge.commands.optimizer_status = () => null;
    bridge.commands.optimizer_trim_now = () => ({ message: 'half a status' });
    render(<OptimizerPage active />);
    await flush();
    fireEvent.click(button('Освободить ОЗУ'));
    await flush();
    expect(figures()[0]).toEqual(['ОЗУ системы', '45.3%', '7420 / 16384 МБ']);
    expect(checkbox('Авто-буст при запуске игры из списка').disabled).toBe(true);
  });

  it('a failed poll shows the error until a poll succeeds', async () => {
    const { bridge, state } = core();
    bridge.commands.optimizer_status = () => {
      throw 'Оптимизатор занят';
    };
    render(<OptimizerPage active />);
    await flush();
    expect(statusBar()).toBe('Ошибка: Оптимизатор занят');
    bridge.commands.optimizer_status = () => state.status;
    await wait(2500);
    expect(statusBar()).toBe('Готов: включите авто-буст или запустите вручную');
  });
});

describe('optimizer page: configuration', () => {
  it('keeps the switches and lists locked while no status has come, so the placeholder lists are never sent', async () => {
    const { bridge, state } = core();
    bridge.commands.optimizer_status = () => {
      throw 'Оптимизатор занят';
    };
    render(<OptimizerPage active />);
    await flush();
    expect(screen.getByText(/Настройки откроются после первого ответа оптимизатора/)).toBeTruthy();
    const locked = [
      checkbox('Авто-буст при запуске игры из списка'),
      checkbox('Авто-очистка кэша ОЗУ фона каждые 20 с'),
      button('Удалить cs2.exe'),
      button('Добавить'),
      button('В список'),
      screen.getByRole('textbox', { name: 'Добавить игру, напр. cs2.exe' }) as HTMLInputElement,
    ];
    expect(locked.map((control) => control.disabled)).toEqual(locked.map(() => true));
    // the commands that carry no configuration are not held back
    expect(button('Включить буст').disabled).toBe(false);
    fireEvent.click(checkbox('Авто-буст при запуске игры из списка'));
    fireEvent.click(button('Удалить cs2.exe'));
    await flush();
    expect(sentConfigs(bridge)).toEqual([]);

    // a command's reply is a real status too
    fireEvent.click(button('Включить буст'));
    await flush();
    expect(screen.queryByText(/Настройки откроются после первого ответа оптимизатора/)).toBeNull();
    fireEvent.click(checkbox('Авто-очистка кэша ОЗУ фона каждые 20 с'));
    await flush();
    expect(sentConfigs(bridge)).toEqual([{ ...userConfig, trimRam: true }]);
    expect(state.status.config.watchedGames).toEqual(['eldenring.exe', 'cs2.exe']);
  });

  it('every switch sends the last status config with its change merged in', async () => {
    const { bridge } = core();
    render(<OptimizerPage active />);
    await flush();
    fireEvent.click(checkbox('Авто-буст при запуске игры из списка'));
    await flush();
    fireEvent.click(checkbox('Переключать питание Windows на Макс. производительность'));
    await flush();
    expect(sentConfigs(bridge)).toEqual([
      { ...userConfig, autoBoost: false },
      { ...userConfig, autoBoost: false, highPerformancePower: false },
    ]);
    expect(checkbox('Агрессивное приглушение (IDLE приоритет для фона)').disabled).toBe(false);
    fireEvent.click(checkbox('Приглушать фоновые программы (Below Normal + EcoQoS)'));
    await flush();
    expect(checkbox('Агрессивное приглушение (IDLE приоритет для фона)').disabled).toBe(true);
  });

  it.each([
    ['a name with capitals and no ".exe"', '  EldenRing2 ', ['eldenring.exe', 'cs2.exe', 'eldenring2.exe']],
    ['a name already listed', 'CS2.exe', null],
    ['white space only', '   ', null],
  ])('adding %s to the watched games', async (_what, typed, sent) => {
    const { bridge } = core();
    render(<OptimizerPage active />);
    await flush();
    const field = screen.getByRole('textbox', { name: 'Добавить игру, напр. cs2.exe' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(sentConfigs(bridge)).toEqual(sent ? [{ ...userConfig, watchedGames: sent }] : []);
    expect(field.value).toBe(typed.trim() ? '' : typed);
  });

  it('removes a watched game and toggles a process in the throttle list', async () => {
    const { bridge } = core(
      coreStatus({
        hogs: [
          group('chrome.exe', { instances: 14, memoryMb: 2310.4, cpuPercent: 7.04, isKnownHog: true, inThrottleList: true, currentlyThrottled: true }),
          group('obs64.exe', { inThrottleList: true }),
          group('spotify.exe', { isKnownHog: true }),
        ],
      }),
    );
    render(<OptimizerPage active />);
    await flush();
    expect(hogRows()).toEqual([
      ['chrome.exe (14)Известный пожиратель фона', '2310 МБ · 7.0%', 'Приглушён', 'Убрать'],
      ['obs64.exeФоновый процесс', '413 МБ · 3.3%', 'В списке', 'Убрать'],
      ['spotify.exeИзвестный пожиратель фона', '413 МБ · 3.3%', 'Свободен', '+ В список'],
    ]);
    expect(Array.from(document.querySelectorAll('.optimizer-hog-badge')).map((badge) => badge.className)).toEqual([
      'optimizer-hog-badge is-throttled',
      'optimizer-hog-badge is-queued',
      'optimizer-hog-badge',
    ]);

    fireEvent.click(button('Удалить eldenring.exe'));
    await flush();
    const rows = document.querySelectorAll('.optimizer-hog-row button');
    fireEvent.click(rows[2]);
    await flush();
    fireEvent.click(document.querySelectorAll('.optimizer-hog-row button')[0]);
    await flush();
    const typed = screen.getByRole('textbox', { name: 'Добавить процесс в приглушение, напр. spotify.exe' });
    fireEvent.change(typed, { target: { value: 'Telegram' } });
    fireEvent.click(button('В список'));
    await flush();
    expect(sentConfigs(bridge)).toEqual([
      { ...userConfig, watchedGames: ['cs2.exe'] },
      { ...userConfig, watchedGames: ['cs2.exe'], throttleApps: ['chrome.exe', 'obs64.exe', 'spotify.exe'] },
      { ...userConfig, watchedGames: ['cs2.exe'], throttleApps: ['obs64.exe', 'spotify.exe'] },
      { ...userConfig, watchedGames: ['cs2.exe'], throttleApps: ['obs64.exe', 'spotify.exe', 'telegram.exe'] },
    ]);
  });
});

describe('optimizer page: actions', () => {
  it('boost, trim, tweaks and clean-up send their commands; the reply becomes the status', async () => {
    const { bridge, state } = core();
    render(<OptimizerPage active />);
    await flush();
    state.status = coreStatus({ manualBoost: true, boostActive: true, message: 'Ручной буст включён' });
    fireEvent.click(button('Включить буст'));
    await flush();
    expect(statusBar()).toBe('Ручной буст включён');
    fireEvent.click(button('Остановить буст'));
    await flush();
    expect(bridge.callsOf('optimizer_toggle_boost').map((call) => call.args)).toEqual([{ enabled: true }, { enabled: false }]);

    expect(button('Вернуть как было').disabled).toBe(true);
    fireEvent.click(checkbox('Отключить прозрачность Windows'));
    state.status = coreStatus({
      tweaks: { gameDvrOff: true, gameModeOn: true, transparencyOff: false, windowedOptimizations: true, hasBackup: true },
      message: 'Безопасные игровые твики Windows применены (оригиналы сохранены для отката).',
    });
    fireEvent.click(button('Применить твики'));
    await flush();
    expect(bridge.callsOf('optimizer_apply_tweaks').map((call) => call.args)).toEqual([
      { tweaks: { gameDvrOff: true, gameModeOn: true, transparencyOff: false, windowedOptimizations: true } },
    ]);
    expect(Array.from(document.querySelectorAll('.optimizer-tweak-status')).map((tag) => [tag.textContent, tag.className])).toEqual([
      ['Отключено', 'optimizer-tweak-status on'],
      ['Активен', 'optimizer-tweak-status on'],
      ['Вкл', 'optimizer-tweak-status'],
      ['Активна', 'optimizer-tweak-status on'],
    ]);
    expect(button('Вернуть как было').disabled).toBe(false);
    fireEvent.click(button('Вернуть как было'));
    await flush();
    fireEvent.click(button('Освободить ОЗУ'));
    await flush();
    fireEvent.click(button('Очистить кэш DX & Temp'));
    await flush();
    expect(['optimizer_revert_tweaks', 'optimizer_trim_now', 'optimizer_clean_cache'].map((command) => bridge.callsOf(command).map((call) => call.args))).toEqual([[{}], [{}], [{}]]);
  });

  it('the tweaks read their lines whole and start all chosen', async () => {
    core();
    render(<OptimizerPage active />);
    await flush();
    expect(Array.from(document.querySelectorAll('.optimizer-tweak-item small')).map((line) => line.textContent)).toEqual([
      'Убирает фоновую запись клипов и кодировщик (+5–15% FPS на слабом GPU).',
      'Запрещает Windows Update и фоновые задачи мешать активной игре.',
      'Разгружает DWM-композитор и встройку на слабых видеокартах.',
      'Снижает инпут-лаг в режиме «Полный экран в окне» на Windows 11.',
    ]);
    expect(document.querySelector('.optimizer-tweak-item .nowrap')!.textContent).toBe('(+5–15%');
    expect(['Отключить Xbox Game DVR', 'Игровой режим Windows', 'Отключить прозрачность Windows', 'Оптимизация игр в окне (Flip)'].map((name) => checkbox(name).checked)).toEqual([
      true,
      true,
      true,
      true,
    ]);
  });

  it('one action at a time; a failure shows without its "Error:" until the next command', async () => {
    const { bridge } = core();
    render(<OptimizerPage active />);
    await flush();
    const held = deferred<OptimizerStatus>();
    bridge.commands.optimizer_clean_cache = () => held.promise;
    fireEvent.click(button('Очистить кэш DX & Temp'));
    await flush();
    expect([button('Включить буст'), button('Освободить ОЗУ'), button('Применить твики')].map((each) => each.disabled)).toEqual([true, true, true]);
    expect(checkbox('Авто-буст при запуске игры из списка').disabled).toBe(true);
    held.reject(new Error('  disk gone'));
    await flush();
    expect(statusBar()).toBe('Ошибка: disk gone');
    bridge.commands.optimizer_trim_now = () => {
      throw 'Фоновые процессы уже максимально сжаты в памяти.';
    };
    fireEvent.click(button('Освободить ОЗУ'));
    await flush();
    expect(statusBar()).toBe('Ошибка: Фоновые процессы уже максимально сжаты в памяти.');
  });

  it('outside the program it shows the placeholder and every button answers that it runs in the Windows application', async () => {
    render(<OptimizerPage active />);
    await wait(5000);
    expect(figures()[0]).toEqual(['ОЗУ системы', '45.3%', '7420 / 16384 МБ']);
    for (const name of ['Включить буст', 'Освободить ОЗУ', 'Применить твики', 'Очистить кэш DX & Temp']) {
      fireEvent.click(button(name));
      expect(statusBar()).toBe(`Ошибка: ${windowsOnlyText}`);
    }
    cleanup();
    // the switches and lists are not held for a status that never comes: each answers the same
    const field = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
    const controls: [string, () => HTMLInputElement | HTMLButtonElement, () => void][] = [
      ['auto boost', () => checkbox('Авто-буст при запуске игры из списка'), () => fireEvent.click(checkbox('Авто-буст при запуске игры из списка'))],
      ['ram trim', () => checkbox('Авто-очистка кэша ОЗУ фона каждые 20 с'), () => fireEvent.click(checkbox('Авто-очистка кэша ОЗУ фона каждые 20 с'))],
      ['watched game ×', () => button('Удалить cs2.exe'), () => fireEvent.click(button('Удалить cs2.exe'))],
      ['game added', () => field('Добавить игру, напр. cs2.exe'), () => {
        fireEvent.change(field('Добавить игру, напр. cs2.exe'), { target: { value: 'eldenring' } });
        fireEvent.click(button('Добавить'));
      }],
      ['program added with Enter', () => field('Добавить процесс в приглушение, напр. spotify.exe'), () => {
        fireEvent.change(field('Добавить процесс в приглушение, напр. spotify.exe'), { target: { value: 'spotify' } });
        fireEvent.keyDown(field('Добавить процесс в приглушение, напр. spotify.exe'), { key: 'Enter' });
      }],
    ];
    for (const [name, control, use] of controls) {
      const view = render(<OptimizerPage active />);
      await flush();
      expect(screen.queryByText(/Настройки откроются после первого ответа оптимизатора/), name).toBeNull();
      expect(control().disabled, name).toBe(false);
      expect(statusBar(), name).toBe(optimizerPlaceholderStatus.message);
      use();
      await flush();
      expect(statusBar(), name).toBe(`Ошибка: ${windowsOnlyText}`);
      view.unmount();
    }
  });
});
