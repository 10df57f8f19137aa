import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ExperienceContext, type Category } from '../main/categories';
import { revealSetting } from '../shell/pageEvents';
import { FakeBridge } from '../test/fakeBridge';
import { VisionPage } from './VisionPage';
import { neutralVision, type VisionSettings } from './visionSettings';

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(async () => {});
};
const wait = async (ms: number) => {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  await flush();
};

interface Core {
  bridge: FakeBridge;
  running: string[];
  failures: Partial<Record<string, string>>;
  applyReply: { colorEffect: boolean; gammaRamp: boolean };
  resetReply: { colorEffect: boolean; gammaRamp: boolean };
}

function core(): Core {
  const state: Core = {
    bridge: FakeBridge.install(),
    running: [],
    failures: {},
    applyReply: { colorEffect: true, gammaRamp: true },
    resetReply: { colorEffect: true, gammaRamp: true },
  };
  const answer = (name: string, reply: () => unknown) => {
    state.bridge.commands[name] = () => {
      const failure = state.failures[name];
      if (failure !== undefined) throw failure;
      return reply();
    };
  };
  answer('apply_display_filter', () => state.applyReply);
  answer('reset_display_filter', () => state.resetReply);
  answer('night_manual_override', () => null);
  answer('set_monitor_vcp', () => null);
  answer('get_running_games', () => [...state.running]);
  answer('night_status', () => ({ settings: { enabled: false, start: 1320, end: 420, strength: 35, ramp: 20 }, active: false, paused: false, message: '' }));
  return state;
}

const toasts: string[] = [];
const heardToast = (event: Event) => toasts.push((event as CustomEvent<string>).detail);

async function mount(category: Category = 'all', props: { automaticProfiles?: boolean } = {}) {
  const view = render(
    <ExperienceContext.Provider value={category}>
      <VisionPage {...props} />
    </ExperienceContext.Provider>,
  );
  await flush();
  return view;
}

const status = () => document.querySelector('.vision-status')!.textContent;
const stored = <T,>(key: string) => JSON.parse(localStorage.getItem(key) ?? 'null') as T;
const slider = (label: string) => screen.getByRole('slider', { name: label }) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const click = async (name: string | RegExp) => {
  fireEvent.click(button(name));
  await flush();
};
const commands = (c: Core) => c.bridge.calls.filter((call) => !call.cmd.startsWith('plugin:') && call.cmd !== 'night_status');
const names = (c: Core) => commands(c).map((call) => call.cmd);
const applied = (c: Core) => c.bridge.callsOf('apply_display_filter').map((call) => call.args.settings);

const user: VisionSettings = { brightness: 90, contrast: 110, gamma: 1.2, saturation: 120, hue: 5, temperature: -10 };
const profile: VisionSettings = { brightness: 120, contrast: 130, gamma: 0.8, saturation: 150, hue: 0, temperature: 20 };
const other: VisionSettings = { ...profile, brightness: 80 };

function storeProfiles(profiles: Record<string, VisionSettings>) {
  localStorage.setItem('vision-profiles', JSON.stringify(profiles));
}

// The user's own filter stored, a profile for a.exe, and a.exe running.
function profileGameRunning(): Core {
  const c = core();
  localStorage.setItem('pylar-vision', JSON.stringify(user));
  storeProfiles({ 'a.exe': profile });
  c.running = ['a.exe'];
  return c;
}

beforeEach(() => {
  vi.useFakeTimers();
  toasts.length = 0;
  window.addEventListener('pylar-toast', heardToast);
});
afterEach(() => {
  window.removeEventListener('pylar-toast', heardToast);
  window.history.replaceState(null, '', '/');
  vi.useRealTimers();
});

describe('System Vision: settings and the live filter', () => {
  it('a stored filter out of range loads sanitised and is written back so', async () => {
    core();
    localStorage.setItem('pylar-vision', JSON.stringify({ brightness: 300, gamma: 'x' }));
    await mount('competitive');
    expect(slider('Яркость изображения').value).toBe('130');
    expect(slider('Гамма').value).toBe('1');
    expect(stored('pylar-vision')).toEqual({ ...neutralVision, brightness: 130 });
  });

  it('applies 75 ms after the last change while the filter is on, each change after a night override', async () => {
    const c = core();
    await mount();
    await click('Системный Vision');
    await click('Включить системный фильтр');
    expect(status()).toBe('Системный фильтр и гамма применены');
    expect(button('Системный фильтр включён')).toBeTruthy();
    await wait(75);
    expect(applied(c)).toEqual([neutralVision, neutralVision]);

    fireEvent.change(slider('Контраст'), { target: { value: '120' } });
    await wait(40);
    fireEvent.change(slider('Контраст'), { target: { value: '125' } });
    await wait(74);
    expect(applied(c)).toHaveLength(2);
    await wait(1);
    expect(applied(c).at(-1)).toEqual({ ...neutralVision, contrast: 125 });
    expect(c.bridge.callsOf('night_manual_override')).toHaveLength(2);
    expect(stored('pylar-vision')).toEqual({ ...neutralVision, contrast: 125 });

    c.failures.apply_display_filter = 'Vision занят';
    fireEvent.click(button('Кино'));
    await wait(75);
    expect(status()).toBe('Ошибка системного фильтра: Vision занят');
    expect(stored('pylar-vision')).toEqual({ brightness: 96, contrast: 108, gamma: 0.95, saturation: 108, hue: 0, temperature: 8 });
  });

  it('switching the filter off resets it, and a refused reset keeps it on', async () => {
    const c = core();
    await mount('competitive');
    await click('Включить системный фильтр');
    c.failures.reset_display_filter = 'Vision занят';
    await click('Выключить фильтр');
    expect(status()).toBe('Не удалось сбросить фильтр: Vision занят');
    expect(button('Системный фильтр включён')).toBeTruthy();
    delete c.failures.reset_display_filter;
    await click('Выключить фильтр');
    expect(status()).toBe('Системный цветофильтр выключен');
    expect(button('Включить системный фильтр')).toBeTruthy();
  });

  it.each([
    { colorEffect: false, gammaRamp: true },
    { colorEffect: true, gammaRamp: false },
  ])('a reset whose reply %j does not confirm both is not reported as done, and the filter stays on', async (reply) => {
    const c = core();
    await mount('competitive');
    await click('Включить системный фильтр');
    c.resetReply = reply;
    await click('Выключить фильтр');
    expect(status()).toBe('Не удалось сбросить фильтр: Windows не подтвердил сброс цвета/гаммы');
    expect(button('Системный фильтр включён')).toBeTruthy();
  });

  it.each<[number, number]>([
    [70, 0],
    [100, 50],
    [130, 100],
  ])('brightness %i sets the backlight to %i', async (brightness, value) => {
    const c = core();
    localStorage.setItem('pylar-vision', JSON.stringify({ ...neutralVision, brightness }));
    await mount('competitive');
    await click('Применить подсветку (DDC-CI)');
    expect(c.bridge.callsOf('set_monitor_vcp').map((call) => call.args)).toEqual([{ code: 16, value }]);
    expect(status()).toBe(`Аппаратная подсветка установлена: ${value}%`);
  });

  it('a refused backlight says so', async () => {
    const c = core();
    c.failures.set_monitor_vcp = 'Монитор отклонил DDC-CI команду';
    await mount('competitive');
    await click('Применить подсветку (DDC-CI)');
    expect(status()).toBe('DDC-CI яркость недоступна: Монитор отклонил DDC-CI команду');
  });

  it.each<[string, Partial<Record<string, string>>, { colorEffect: boolean; gammaRamp: boolean }, string]>([
    ['both done', {}, { colorEffect: true, gammaRamp: true }, 'Экран сброшен: нейтральные цвета, подсветка 50%'],
    ['the backlight refused', { set_monitor_vcp: 'нет' }, { colorEffect: true, gammaRamp: true }, 'Цвета сброшены, но 1 аппаратная команда не выполнилась'],
    ['the reset refused', { reset_display_filter: 'Vision занят' }, { colorEffect: true, gammaRamp: true }, 'Не удалось сбросить цвета: Vision занят. Подсветка установлена на 50%'],
    ['both refused', { reset_display_filter: 'Vision занят', set_monitor_vcp: 'нет' }, { colorEffect: true, gammaRamp: true }, 'Не удалось сбросить цвета: Vision занят. Подсветка тоже не сброшена'],
    ['the gamma ramp not reset', {}, { colorEffect: true, gammaRamp: false }, 'Не удалось сбросить цвета: Windows не подтвердил сброс цвета/гаммы. Подсветка установлена на 50%'],
  ])('the safe reset with %s', async (_, failures, resetReply, text) => {
    const c = core();
    localStorage.setItem('pylar-vision', JSON.stringify(user));
    await mount('competitive');
    await click('Включить системный фильтр');
    c.failures = failures;
    c.resetReply = resetReply;
    await click('Безопасный сброс');
    expect(status()).toBe(text);
    expect(c.bridge.callsOf('set_monitor_vcp').map((call) => call.args)).toEqual([{ code: 16, value: 50 }]);
    expect(c.bridge.callsOf('reset_display_filter')).toHaveLength(1);
    expect(stored('pylar-vision')).toEqual(neutralVision);
    expect(button('Включить системный фильтр')).toBeTruthy();
  });

  it('outside the application nothing is sent', async () => {
    await mount('competitive');
    await click('Включить системный фильтр');
    expect(status()).toBe('Системный фильтр доступен в приложении для Windows.');
    await click('Применить подсветку (DDC-CI)');
    expect(status()).toBe('Управление подсветкой доступно в приложении для Windows.');
    await click('Безопасный сброс');
    expect(status()).toBe('Настройки предпросмотра сброшены');
    await click('Выключить фильтр');
    expect(status()).toBe('Системный фильтр выключен в режиме предпросмотра.');
  });

  it('the preview carries the filter of the settings', async () => {
    core();
    localStorage.setItem('pylar-vision', JSON.stringify({ ...neutralVision, brightness: 110, temperature: 50 }));
    await mount('competitive');
    const scene = screen.getByRole('img', { name: 'Предпросмотр цветокоррекции' }).querySelector('.preview-scene') as HTMLElement;
    expect(scene.style.filter).toBe('brightness(110%) contrast(100%) saturate(100%) hue-rotate(0deg) sepia(0.175)');
  });

  it('another window writing the filter reloads it; the on switch applies it again', async () => {
    const c = core();
    await mount('competitive');
    await click('Включить системный фильтр');
    await wait(75);
    localStorage.setItem('pylar-vision', JSON.stringify({ ...neutralVision, saturation: 160 }));
    await act(async () => void window.dispatchEvent(new StorageEvent('storage', { key: 'pylar-vision' })));
    await wait(75);
    expect(slider('Насыщенность').value).toBe('160');
    expect(applied(c).at(-1)).toEqual({ ...neutralVision, saturation: 160 });
  });
});

describe('System Vision: tabs', () => {
  it('starts on Color Studio, shows only System Vision in competitive, and follows the settings search', async () => {
    core();
    const view = await mount('all');
    expect(status()).toBe('Цвет и чёткость выбранной игры');
    expect(button('Color Studio · LUT').getAttribute('aria-pressed')).toBe('true');
    await act(async () => revealSetting({ module: 'vision', label: 'Дополнительная теплота' }));
    expect(button('Системный Vision').getAttribute('aria-pressed')).toBe('true');
    await act(async () => revealSetting({ module: 'vision', label: 'Резкость' }));
    expect(button('Color Studio · LUT').getAttribute('aria-pressed')).toBe('true');
    view.rerender(
      <ExperienceContext.Provider value="competitive">
        <VisionPage />
      </ExperienceContext.Provider>,
    );
    expect(screen.queryByRole('group', { name: 'Разделы Vision' })).toBeNull();
    expect(status()).toBe('Системный цветофильтр выключен');
  });
});

describe('System Vision: profiles', () => {
  it('saves under a cleaned name and refuses one that is no executable', async () => {
    core();
    localStorage.setItem('pylar-vision', JSON.stringify(user));
    await mount('competitive');
    const field = screen.getByRole('textbox', { name: 'Процесс игры' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'game' } });
    await click('Сохранить');
    expect(status()).toBe('Укажите имя процесса игры, например cs2.exe');
    expect(localStorage.getItem('vision-profiles')).toBeNull();
    fireEvent.change(field, { target: { value: '  Game.EXE ' } });
    await click('Сохранить');
    expect(status()).toBe('Профиль сохранён: game.exe');
    expect(field.value).toBe('game.exe');
    expect(stored('vision-profiles')).toEqual({ 'game.exe': user });
    expect(screen.getByRole('heading', { name: 'Мои профили · 1' })).toBeTruthy();
    expect(screen.getByRole('list', { name: 'Сохранённые игровые профили' }).textContent).toContain('Яркость 90% · контраст 110%');
  });

  it('the live apply after a profile keeps its outcome in view for a while, then may replace it', async () => {
    const c = core();
    storeProfiles({ 'game.exe': profile });
    await mount('competitive', { automaticProfiles: false });
    await click(/^game\.exe/);
    await wait(100);
    expect(names(c)).toEqual(['night_manual_override', 'apply_display_filter', 'apply_display_filter']);
    expect(status()).toBe('Профиль применён: game.exe');
    await wait(4000);
    fireEvent.click(button('Кино'));
    await wait(100);
    expect(status()).toBe('Системный фильтр и гамма применены');
  });

  it('applies a profile by hand, and says when Windows refused it', async () => {
    const c = core();
    storeProfiles({ 'game.exe': profile });
    await mount('competitive', { automaticProfiles: false });
    await click(/^game\.exe/);
    expect(names(c)).toEqual(['night_manual_override', 'apply_display_filter']);
    expect(status()).toBe('Профиль применён: game.exe');
    expect(toasts).toEqual(['Vision: game.exe']);
    expect(stored('pylar-vision')).toEqual(profile);
    c.applyReply = { colorEffect: false, gammaRamp: true };
    await click(/^game\.exe/);
    expect(status()).toBe('Windows не применил системный фильтр');
    c.failures.night_manual_override = 'Vision занят';
    await click(/^game\.exe/);
    expect(status()).toBe('Не удалось применить профиль game.exe: Vision занят');
  });
});

describe('System Vision: automatic profiles', () => {
  it('no stored profiles, no running-games call', async () => {
    const c = core();
    await mount();
    await wait(5000);
    expect(c.bridge.callsOf('get_running_games')).toEqual([]);
  });

  it('applies the first running game, keeps it while it runs, leaves the stored filter alone and restores it when the game ends', async () => {
    const c = core();
    localStorage.setItem('pylar-vision', JSON.stringify(user));
    storeProfiles({ 'a.exe': profile, 'b.exe': other });
    await mount('competitive');
    await click('Включить системный фильтр');
    await wait(75);

    c.running = ['b.exe', 'a.exe'];
    await wait(2500);
    expect(c.bridge.callsOf('get_running_games').at(-1)!.args).toEqual({ candidates: ['a.exe', 'b.exe'] });
    expect(applied(c).at(-1)).toEqual(other);
    await wait(100);
    expect(status()).toBe('Автопрофиль включён: b.exe');
    expect(toasts).toEqual(['Vision: b.exe']);
    expect(slider('Яркость изображения').value).toBe('80');

    c.running = ['a.exe', 'b.exe'];
    await wait(2500);
    const after = applied(c).length;
    await wait(2500);
    expect(applied(c)).toHaveLength(after);
    expect(applied(c).at(-1)).toEqual(other);
    // the user's own filter stays in storage all the while, and nothing was announced for backup
    expect(stored('pylar-vision')).toEqual(user);

    c.running = [];
    await wait(2500);
    await wait(75);
    expect(applied(c).slice(-2)).toEqual([user, user]);
    expect(status()).toBe('Игра закрыта — исходный Vision восстановлен');
    expect(toasts).toEqual(['Vision: b.exe', 'Исходный Vision восстановлен']);
    expect(slider('Яркость изображения').value).toBe('90');
    expect(stored('pylar-vision')).toEqual(user);
  });

  it('a reload during a profile game finds the user filter in storage and resets at the end', async () => {
    const c = profileGameRunning();
    const first = await mount('competitive');
    await wait(100);
    expect(applied(c)).toEqual([profile, profile]);
    first.unmount();

    await mount('competitive');
    expect(status()).toBe('Автопрофиль включён: a.exe');
    expect(stored('pylar-vision')).toEqual(user);
    await wait(100);
    c.running = [];
    const resets = c.bridge.callsOf('reset_display_filter').length;
    await wait(2500);
    // the filter was off in the reloaded page before the profile took over
    expect(c.bridge.callsOf('reset_display_filter')).toHaveLength(resets + 1);
    expect(status()).toBe('Игра закрыта — исходный Vision восстановлен');
  });

  it('a slider move during a profile ends it for that game, and nothing is restored afterwards', async () => {
    const c = profileGameRunning();
    await mount('competitive');
    await wait(100);
    fireEvent.change(slider('Гамма'), { target: { value: '1.5' } });
    await wait(75);
    expect(applied(c).at(-1)).toEqual({ ...profile, gamma: 1.5 });
    expect(stored('pylar-vision')).toEqual({ ...profile, gamma: 1.5 });
    const count = applied(c).length;
    await wait(5000);
    expect(applied(c)).toHaveLength(count);
    c.running = [];
    await wait(2500);
    expect(applied(c)).toHaveLength(count);
    expect(c.bridge.callsOf('reset_display_filter')).toEqual([]);
    // suppression ends with the game: the next start applies again
    c.running = ['a.exe'];
    await wait(2500);
    expect(applied(c).at(-1)).toEqual(profile);
  });

  it('after the emergency hide no profile applies until the filter is switched on by hand', async () => {
    const c = core();
    storeProfiles({ 'a.exe': profile });
    await mount('competitive');
    await click('Включить системный фильтр');
    c.bridge.emit('pylar-panic-hide', null);
    await flush();
    expect(names(c).at(-1)).toBe('reset_display_filter');
    expect(status()).toBe('Vision скрыт аварийной клавишей. Для включения примените настройки вручную.');
    expect(stored('pylar-restore-paused')).toBe(true);
    expect(button('Включить системный фильтр')).toBeTruthy();

    c.running = ['a.exe'];
    const asked = c.bridge.callsOf('get_running_games').length;
    await wait(7500);
    expect(c.bridge.callsOf('get_running_games')).toHaveLength(asked);
    await click('Включить системный фильтр');
    expect(stored('pylar-restore-paused')).toBe(false);
    // the game that ran during the hide stays without its profile; its next start gets it
    await wait(2500);
    expect(applied(c)).not.toContainEqual(profile);
    c.running = [];
    await wait(2500);
    c.running = ['a.exe'];
    await wait(2500);
    expect(applied(c).at(-1)).toEqual(profile);
    expect(status()).toBe('Автопрофиль включён: a.exe');
  });

  it('a live apply answered after the emergency hide does not take back its message', async () => {
    const c = core();
    await mount('competitive');
    await click('Включить системный фильтр');
    let answer!: (value: unknown) => void;
    c.bridge.commands.apply_display_filter = () => new Promise((done) => (answer = done));
    await wait(75);
    c.bridge.emit('pylar-panic-hide', null);
    await act(async () => answer({ colorEffect: true, gammaRamp: true }));
    await flush();
    expect(status()).toBe('Vision скрыт аварийной клавишей. Для включения примените настройки вручную.');
  });

  it('the emergency hide before a pending live apply cancels it, so the display stays reset', async () => {
    const c = core();
    await mount('competitive');
    await click('Включить системный фильтр');
    fireEvent.change(slider('Контраст'), { target: { value: '120' } });
    await flush();
    const count = applied(c).length;
    // delivered and the timer due before React has rendered the hide
    act(() => {
      c.bridge.emit('pylar-panic-hide', null);
      vi.advanceTimersByTime(75);
    });
    await wait(200);
    expect(applied(c)).toHaveLength(count);
    expect(names(c).at(-1)).toBe('reset_display_filter');
    expect(status()).toBe('Vision скрыт аварийной клавишей. Для включения примените настройки вручную.');
  });

  it('a profile Windows applies only as a gamma ramp fails the pass', async () => {
    const c = core();
    storeProfiles({ 'a.exe': profile });
    c.running = ['a.exe'];
    c.applyReply = { colorEffect: false, gammaRamp: true };
    await mount('competitive');
    expect(status()).toBe('Автопрофиль недоступен: Windows не применил системный фильтр');
    expect(button('Включить системный фильтр')).toBeTruthy();
  });

  it('a manual action during a pass drops its outcome and puts back what the page holds', async () => {
    const c = core();
    storeProfiles({ 'a.exe': profile });
    c.running = ['a.exe'];
    let release!: () => void;
    c.bridge.commands.night_manual_override = () => new Promise((done) => (release = () => done(null)));
    await mount('competitive');
    c.bridge.commands.night_manual_override = () => null;
    await click('Выключить фильтр');
    release();
    await flush();
    expect(applied(c)).toEqual([]);
    expect(status()).toBe('Системный цветофильтр выключен');
  });

  it('deleting the active profile restores the user filter', async () => {
    const c = profileGameRunning();
    await mount('competitive');
    await wait(100);
    await click('Удалить профиль a.exe');
    expect(c.bridge.callsOf('reset_display_filter')).toHaveLength(1);
    expect(status()).toBe('Профиль удалён: a.exe');
    expect(stored('vision-profiles')).toEqual({});
    expect(slider('Яркость изображения').value).toBe('90');
  });

  it('runs in the main window only, not in the game panel', async () => {
    const c = core();
    storeProfiles({ 'a.exe': profile });
    c.running = ['a.exe'];
    window.history.replaceState(null, '', '/?gamePanel');
    await mount('competitive');
    await wait(5000);
    expect(c.bridge.callsOf('get_running_games')).toEqual([]);
  });
});
