import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, type FakeBridge } from '../test/fakeBridge';
import { fakeVisualCore } from '../test/visualCore';
import { VisualProvider } from '../visual/VisualProvider';
import { ScreenFitPage } from './ScreenFitPage';
import { shownModes, type DisplayMode, type MonitorInfo, type ScreenFitStatus } from './screenfitModes';

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

const mode = (width: number, height: number, hz: number): DisplayMode => ({ width, height, hz });
const first: MonitorInfo = { device: '\\\\.\\DISPLAY1', name: 'Pylarix Simulated Display Adapter', width: 1920, height: 1080, hz: 60 };
const second: MonitorInfo = { device: '\\\\.\\DISPLAY2', name: 'Side Monitor', width: 1280, height: 1024, hz: 75 };
const firstModes = [mode(1280, 1024, 60), mode(1024, 768, 60), mode(1366, 768, 60), mode(1920, 1080, 60), mode(1920, 1080, 144), mode(1680, 1050, 60)];
const secondModes = [mode(1280, 1024, 60), mode(1280, 1024, 75)];
const game = { id: '4242', pid: 77, title: 'Witcher', process: 'witcher3.exe' };

const idle: ScreenFitStatus = { active: false, confirmed: false, secondsLeft: 0, auto: false, profiles: { entries: {} }, message: '' };

function core(monitors: MonitorInfo[] = [first]) {
  const bridge = fakeVisualCore({}, [game]);
  const state = { monitors, status: idle };
  // a fresh list each time, as from the core's JSON
  bridge.commands.screenfit_monitors = () => state.monitors.map((monitor) => ({ ...monitor }));
  bridge.commands.screenfit_modes = (args) => (args.device === second.device ? secondModes : firstModes);
  bridge.commands.screenfit_status = () => state.status;
  for (const command of ['screenfit_apply', 'screenfit_confirm', 'screenfit_restore', 'screenfit_save_profile', 'screenfit_auto', 'screenfit_delete_profile']) {
    bridge.commands[command] = () => null;
  }
  return { bridge, state };
}

async function mount(_bridge: FakeBridge) {
  const view = render(
    <VisualProvider category="all">
      <ScreenFitPage />
    </VisualProvider>,
  );
  await flush();
  return view;
}

const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const options = (name: string) => Array.from(select(name).options).map((option) => option.textContent);
const modeOptions = () => options('Разрешение и частота ScreenFit').slice(1);
const statusText = () => screen.getByRole('status').textContent;
const alertBox = () => screen.queryByRole('alert');
const filter = (label: string) => fireEvent.click(within(screen.getByRole('group', { name: 'Пропорции ScreenFit' })).getByRole('button', { name: label }));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  // @ts-expect-error jsdom has no scrolling of its own: a test that watches it puts it in
  delete Element.prototype.scrollIntoView;
});

describe('ScreenFit modes', () => {
  it.each([
    ['Все', ['1920×1080 · 144 Гц', '1920×1080 · 60 Гц', '1680×1050 · 60 Гц', '1366×768 · 60 Гц', '1280×1024 · 60 Гц', '1024×768 · 60 Гц']],
    ['4:3', ['1024×768 · 60 Гц']],
    ['16:10', ['1680×1050 · 60 Гц']],
    ['16:9', ['1920×1080 · 144 Гц', '1920×1080 · 60 Гц', '1366×768 · 60 Гц']],
  ])('under "%s" the list shows, largest first, %j', async (label, shown) => {
    const { bridge } = core();
    await mount(bridge);
    filter(label);
    expect(modeOptions()).toEqual(shown);
    expect(within(screen.getByRole('group', { name: 'Пропорции ScreenFit' })).getByRole('button', { name: label }).getAttribute('aria-pressed')).toBe('true');
  });

  it('sorts by width, height and rate, each descending, and keeps ratios just inside the tolerance', () => {
    const modes = [mode(1360, 768, 60), mode(1280, 720, 60), mode(1280, 800, 60), mode(1280, 720, 120), mode(1920, 1200, 60)];
    // 1360 × 768 is 1.7708: 0.0069 from 16/9
    expect(shownModes(modes, '16:9')).toEqual([mode(1360, 768, 60), mode(1280, 720, 120), mode(1280, 720, 60)]);
    expect(shownModes(modes, 'all')).toEqual([mode(1920, 1200, 60), mode(1360, 768, 60), mode(1280, 800, 60), mode(1280, 720, 120), mode(1280, 720, 60)]);
    expect(shownModes(modes, '4:3')).toEqual([]);
  });

  it("preselects the monitor's current mode; a filter clears the choice; an empty filter says so", async () => {
    const { bridge, state } = core([first, second]);
    await mount(bridge);
    expect(options('Монитор ScreenFit')).toEqual(['1. Pylarix Simulated Display Adapter · 1920×1080 · 60 Гц', '2. Side Monitor · 1280×1024 · 75 Гц']);
    expect(select('Разрешение и частота ScreenFit').value).toBe('1920x1080@60');
    expect(button('Проверить и применить').disabled).toBe(false);
    filter('16:9');
    expect(select('Разрешение и частота ScreenFit').value).toBe('');
    expect(button('Проверить и применить').disabled).toBe(true);

    // the second monitor's current mode is listed, but the filter hides it: it is not chosen unseen
    fireEvent.change(select('Монитор ScreenFit'), { target: { value: second.device } });
    await flush();
    expect(bridge.callsOf('screenfit_modes').map((call) => call.args)).toEqual([{ device: first.device }, { device: second.device }]);
    expect(modeOptions()).toEqual([]);
    expect(screen.getByText('Драйвер не сообщает режимов с этими пропорциями.')).toBeTruthy();
    filter('Все');
    expect(modeOptions()).toEqual(['1280×1024 · 75 Гц', '1280×1024 · 60 Гц']);
    expect(select('Разрешение и частота ScreenFit').value).toBe('');
    expect(screen.queryByText('Драйвер не сообщает режимов с этими пропорциями.')).toBeNull();

    // the chosen monitor unplugged: the refresh takes the first listed and loads its modes
    state.monitors = [first];
    fireEvent.click(button('Обновить мониторы'));
    await flush();
    expect(select('Монитор ScreenFit').value).toBe(first.device);
    expect(bridge.callsOf('screenfit_modes').at(-1)!.args).toEqual({ device: first.device });
    expect(select('Разрешение и частота ScreenFit').value).toBe('1920x1080@60');
  });

  it.each([
    {
      name: 'the monitor changed meanwhile',
      again: async () => {
        fireEvent.change(select('Монитор ScreenFit'), { target: { value: second.device } });
      },
    },
    {
      name: 'the monitor list was loaded again meanwhile',
      again: async () => {
        fireEvent.click(button('Обновить мониторы'));
      },
    },
  ])('a modes reply that comes late is dropped when $name', async ({ again }) => {
    const { bridge } = core([first, second]);
    const late = deferred<DisplayMode[]>();
    let calls = 0;
    bridge.commands.screenfit_modes = (args) => (calls++ === 0 ? late.promise : args.device === second.device ? secondModes : [mode(800, 600, 60)]);
    await mount(bridge);
    await again();
    await flush();
    const answered = modeOptions();
    expect(answered.length).toBeGreaterThan(0);
    late.resolve(firstModes);
    await flush();
    expect(modeOptions()).toEqual(answered);
  });

  it('a failed list says why in the status line', async () => {
    const { bridge } = core();
    bridge.commands.screenfit_modes = () => {
      throw 'Монитор отключён';
    };
    await mount(bridge);
    expect(statusText()).toBe('Монитор отключён');
  });
});

describe('ScreenFit apply and confirmation', () => {
  it('applies the chosen mode with the scaling and the game, then fetches the status', async () => {
    const { bridge, state } = core();
    bridge.commands.screenfit_apply = () => {
      state.status = { ...idle, active: true, secondsLeft: 20, message: 'Подтвердите изображение за 20 секунд. При закрытии приложения или игры режим восстановится.' };
      return null;
    };
    await mount(bridge);
    fireEvent.change(select('Разрешение и частота ScreenFit'), { target: { value: '1366x768@60' } });
    fireEvent.change(select('Масштабирование ScreenFit'), { target: { value: '2' } });
    fireEvent.change(select('Игра ScreenFit'), { target: { value: '4242' } });
    fireEvent.click(button('Проверить и применить'));
    await flush();
    const [applied] = bridge.callsOf('screenfit_apply');
    expect(applied.args).toEqual({ config: { width: 1366, height: 768, hz: 60, device: first.device, scaling: 2 }, target: '4242' });
    expect(Object.keys(applied.args.config as object)).toEqual(['width', 'height', 'hz', 'device', 'scaling']);
    expect(bridge.callsOf('screenfit_status')).toHaveLength(1);
    expect(statusText()).toBe('Подтвердите изображение за 20 секунд. При закрытии приложения или игры режим восстановится.');
  });

  it('an unconfirmed mode disables apply and locks the monitor; after confirmation only the monitor stays locked', async () => {
    const { bridge, state } = core();
    await mount(bridge);
    state.status = { ...idle, active: true, secondsLeft: 18 };
    await wait(700);
    expect(within(alertBox()!).getByText('Изображение видно? Откат через 18 с')).toBeTruthy();
    expect(button('Проверить и применить').disabled).toBe(true);
    expect(select('Монитор ScreenFit').disabled).toBe(true);
    expect(statusText()).toBe('Режим ScreenFit активен');

    bridge.commands.screenfit_confirm = () => {
      state.status = { ...idle, active: true, confirmed: true, message: 'Режим подтверждён. После выхода из игры или Pylarix экран восстановится.' };
      return null;
    };
    fireEvent.click(button('Изображение видно — оставить'));
    await flush();
    expect(alertBox()).toBeNull();
    expect(select('Монитор ScreenFit').disabled).toBe(true);
    expect(button('Проверить и применить').disabled).toBe(false);
    expect(button('Сохранить подтверждённый режим').disabled).toBe(false);

    state.status = idle;
    await wait(700);
    expect(select('Монитор ScreenFit').disabled).toBe(false);
    expect(button('Сохранить подтверждённый режим').disabled).toBe(true);
  });

  it('the countdown follows the poll to 0, then the page shows the restored mode', async () => {
    const { bridge, state } = core();
    await mount(bridge);
    for (let left = 20; left >= 0; left--) {
      state.status = { ...idle, active: true, secondsLeft: left };
      await wait(700);
      expect(alertBox()!.textContent).toContain(`Откат через ${left} с`);
    }
    state.status = { ...idle, message: 'ScreenFit завершён. Восстановление исходного режима выполнено.' };
    await wait(700);
    expect(alertBox()).toBeNull();
    expect(statusText()).toBe('ScreenFit завершён. Восстановление исходного режима выполнено.');
    expect(select('Монитор ScreenFit').disabled).toBe(false);
    expect(button('Проверить и применить').disabled).toBe(false);
    expect(bridge.callsOf('screenfit_confirm')).toEqual([]);
  });

  it('"Вернуть исходный режим" works while another action is in flight', async () => {
    const { bridge, state } = core();
    await mount(bridge);
    state.status = { ...idle, active: true, secondsLeft: 12 };
    await wait(700);
    const held = deferred<null>();
    bridge.commands.screenfit_confirm = () => held.promise;
    fireEvent.click(button('Изображение видно — оставить'));
    await flush();
    expect(button('Изображение видно — оставить').disabled).toBe(true);
    expect(button('Восстановить экран').disabled).toBe(true);
    const restore = button('Вернуть исходный режим');
    expect(restore.disabled).toBe(false);
    fireEvent.click(restore);
    await flush();
    expect(bridge.callsOf('screenfit_restore')).toHaveLength(1);
    // the page stays busy until both have answered
    expect(button('Восстановить экран').disabled).toBe(true);
    state.status = idle;
    held.resolve(null);
    await flush();
    expect(button('Восстановить экран').disabled).toBe(false);
    expect(alertBox()).toBeNull();
  });

  it('a refused command shows its text as a failure, in view, and fetches no status; the next action clears it', async () => {
    const { bridge } = core();
    bridge.commands.screenfit_apply = () => {
      throw 'Windows/драйвер отклонил режим ScreenFit (-2). Выберите доступный режим или масштабирование драйвера.';
    };
    const shown = vi.fn();
    Element.prototype.scrollIntoView = shown;
    await mount(bridge);
    fireEvent.click(button('Проверить и применить'));
    await flush();
    expect(statusText()).toBe('Windows/драйвер отклонил режим ScreenFit (-2). Выберите доступный режим или масштабирование драйвера.');
    const line = document.querySelector('.screenfit-status')!;
    expect(line.className).toBe('screenfit-status failed');
    // the line below both sections is brought to the screen the button is on
    expect(shown.mock.contexts.at(-1)).toBe(line);
    expect(shown).toHaveBeenLastCalledWith({ block: 'nearest' });
    expect(bridge.callsOf('screenfit_status')).toEqual([]);
    // the poll does not take the error away
    await wait(700);
    expect(statusText()).toBe('Windows/драйвер отклонил режим ScreenFit (-2). Выберите доступный режим или масштабирование драйвера.');
    fireEvent.click(button('Восстановить экран'));
    await flush();
    expect(statusText()).toBe('Исходный режим монитора');
    expect(line.className).toBe('screenfit-status');
  });

  it('polls every 700 ms from mount until unmount; outside the program it sends nothing', async () => {
    const { bridge } = core();
    const view = await mount(bridge);
    expect(bridge.callsOf('screenfit_status')).toHaveLength(0);
    await wait(699);
    expect(bridge.callsOf('screenfit_status')).toHaveLength(0);
    await wait(1);
    expect(bridge.callsOf('screenfit_status')).toHaveLength(1);
    await wait(1400);
    expect(bridge.callsOf('screenfit_status')).toHaveLength(3);
    view.unmount();
    await wait(5000);
    expect(bridge.callsOf('screenfit_status')).toHaveLength(3);

    delete window.__PYLARIX__;
    render(
      <VisualProvider category="all">
        <ScreenFitPage />
      </VisualProvider>,
    );
    await wait(2000);
    expect(statusText()).toBe('Исходный режим монитора');
    expect(options('Монитор ScreenFit')).toEqual([]);
    // its buttons call no command there, so no failure of a missing core shows either
    for (const name of ['Восстановить экран', 'Обновить мониторы', 'Обновить окна игр']) {
      fireEvent.click(button(name));
      await flush();
      expect(statusText()).toBe('Исходный режим монитора');
    }
  });
});

describe('ScreenFit profiles', () => {
  const profiled: ScreenFitStatus = {
    ...idle,
    auto: true,
    profiles: {
      entries: {
        'valorant.exe': { device: first.device, width: 1280, height: 1024, hz: 144, scaling: 1 },
        'cs2.exe': { device: first.device, width: 1280, height: 960, hz: 240, scaling: 1 },
      },
    },
  };

  it('lists the profiles in the order received, deletes one and switches the automatic profiles', async () => {
    const { bridge, state } = core();
    state.status = profiled;
    await mount(bridge);
    await wait(700);
    expect(Array.from(document.querySelectorAll('.screenfit-profiles li span')).map((line) => line.textContent)).toEqual([
      'valorant.exe · 1280×1024 · 144 Гц',
      'cs2.exe · 1280×960 · 240 Гц',
    ]);
    const automatic = screen.getByRole('checkbox', { name: 'Автопрофили ScreenFit' }) as HTMLInputElement;
    expect([automatic.checked, automatic.disabled]).toEqual([true, false]);
    fireEvent.click(automatic);
    await flush();
    expect(bridge.callsOf('screenfit_auto').map((call) => call.args)).toEqual([{ enabled: false }]);

    fireEvent.click(button('Удалить профиль ScreenFit cs2.exe'));
    await flush();
    expect(bridge.callsOf('screenfit_delete_profile').map((call) => call.args)).toEqual([{ game: 'cs2.exe' }]);
  });

  it('the automatic switch is disabled without profiles even when on; the save sends the name as typed', async () => {
    const { bridge, state } = core();
    state.status = { ...idle, auto: true, active: true, confirmed: true };
    await mount(bridge);
    await wait(700);
    const automatic = screen.getByRole('checkbox', { name: 'Автопрофили ScreenFit' }) as HTMLInputElement;
    expect([automatic.checked, automatic.disabled]).toEqual([true, true]);
    const field = screen.getByRole('textbox', { name: 'Процесс профиля ScreenFit' }) as HTMLInputElement;
    expect([field.value, field.maxLength]).toEqual(['cs2.exe', 100]);
    fireEvent.change(field, { target: { value: ' Apex.EXE ' } });
    fireEvent.click(button('Сохранить подтверждённый режим'));
    await flush();
    expect(bridge.callsOf('screenfit_save_profile').map((call) => call.args)).toEqual([{ game: ' Apex.EXE ' }]);
  });
});
