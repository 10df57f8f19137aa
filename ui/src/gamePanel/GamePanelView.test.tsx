import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effectsDefaults } from '../focus/effectsConfig';
import { deferred } from '../test/fakeBridge';
import { metricsSample } from '../test/metricsSample';
import { fakeVisualCore } from '../test/visualCore';
import { idleFrameSnapshot } from '../monitoring/sample';
import { GamePanelView, statePollMs, type GamePanelStatus } from './GamePanelView';

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(async () => {});
};
const wait = async (ms: number) => {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  await flush();
};

beforeEach(() => void vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The core as the panel sees it: the panel status follows the switches, the category is fixed
// by the test, and the display filter answers with `filterReply`.
function core(category = 'story', status: Partial<GamePanelStatus> = {}) {
  const bridge = fakeVisualCore();
  const state = {
    category,
    status: { full: false, crosshair: false, hud: false, focus: { ...effectsDefaults }, ...status } as GamePanelStatus,
    filterReply: { colorEffect: true, gammaRamp: true },
    failures: {} as Record<string, string>,
  };
  const answer = (name: string, reply: (args: Record<string, unknown>) => unknown) => {
    bridge.commands[name] = (args) => {
      if (state.failures[name] !== undefined) throw state.failures[name];
      return reply(args);
    };
  };
  answer('game_panel_state', () => structuredClone(state.status));
  answer('experience_get', () => state.category);
  answer('game_panel_open', (args) => {
    state.status.full = Boolean(args.full);
    return null;
  });
  answer('game_panel_close', () => null);
  answer('game_panel_crosshair', (args) => {
    state.status.crosshair = Boolean(args.enabled);
    return true;
  });
  answer('set_fps_overlay_visible', (args) => {
    state.status.hud = Boolean(args.visible);
    return null;
  });
  answer('set_hud_edit_mode', () => null);
  answer('game_panel_focus', (args) => {
    state.status.focus = args.config as GamePanelStatus['focus'];
    return null;
  });
  answer('apply_display_filter', () => state.filterReply);
  answer('reset_display_filter', () => ({ colorEffect: true, gammaRamp: true }));
  answer('frame_status', () => idleFrameSnapshot);
  answer('frame_targets', () => []);
  return { bridge, state };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const footer = () => screen.getByRole('dialog').querySelector('footer [aria-live="polite"]')!.textContent;
const slider = (name: RegExp) => screen.getByRole('slider', { name }) as HTMLInputElement;
const storedVision = () => JSON.parse(window.localStorage.getItem('pylar-vision') ?? 'null');

async function mount() {
  const view = render(<GamePanelView />);
  await flush();
  return view;
}

describe('game panel status', () => {
  it('shows what the core reports and follows its poll every 5 s', async () => {
    const { bridge, state } = core('story', { crosshair: true });
    await mount();
    expect(screen.getByRole('dialog', { name: 'Pylarix' }).className).toBe('game-panel-surface quick');
    expect(screen.getByText('Быстрая панель')).toBeTruthy();
    expect(button(/^Crosshair/).getAttribute('aria-pressed')).toBe('true');
    expect(button(/^Crosshair/).textContent).toBe('CrosshairВключён');
    expect(button(/^Метрики поверх игры/).textContent).toBe('Метрики поверх игрыВыключены');
    expect(footer()).toBe('Escape — вернуться в игру');

    // the HUD was switched elsewhere: the next poll shows it, the category is not asked again
    state.status.hud = true;
    state.category = 'competitive';
    await wait(statePollMs - 10);
    expect(button(/^Метрики поверх игры/).getAttribute('aria-pressed')).toBe('false');
    await wait(10);
    expect(button(/^Метрики поверх игры/).getAttribute('aria-pressed')).toBe('true');
    expect(bridge.callsOf('experience_get')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: /^Crosshair/ })).not.toBeNull();

    // a failed poll changes nothing and says nothing
    state.failures.game_panel_state = 'Окно управления требуется';
    await wait(statePollMs);
    expect(footer()).toBe('Escape — вернуться в игру');
  });

  it('rereads the interface preferences on a storage change and on focus', async () => {
    core();
    await mount();
    const surface = screen.getByRole('dialog');
    expect(surface.classList.contains('reduced-motion')).toBe(false);
    window.localStorage.setItem('pylar-ui', JSON.stringify({ reducedMotion: true }));
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'pylar-ui' })));
    expect(surface.className).toBe('game-panel-surface quick reduced-motion');
    window.localStorage.setItem('pylar-ui', JSON.stringify({ reducedMotion: false }));
    act(() => void window.dispatchEvent(new FocusEvent('focus')));
    expect(surface.className).toBe('game-panel-surface quick');
  });

  it('shows a failed first refresh in the footer', async () => {
    const { state } = core();
    state.failures.game_panel_state = 'Окно управления требуется';
    await mount();
    expect(footer()).toBe('Окно управления требуется');
  });

  it('shows the latest sample, with a dash for what it lacks', async () => {
    const { bridge } = core();
    await mount();
    const figures = () => Array.from(document.querySelectorAll('.game-panel-metrics strong')).map((item) => item.textContent);
    expect(figures()).toEqual(['—', '—', '—', '—']);
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 143.5, frameMs: 6.9684, low1: null }, { gpuTemp: 71.6 })));
    expect(figures()).toEqual(['144', '6.97', '—', '72']);
  });

  it('has no crosshair switch and no crosshair tab outside the story category', async () => {
    for (const category of ['competitive', 'all']) {
      core(category, { full: true });
      const view = await mount();
      expect(screen.queryByRole('button', { name: /^Crosshair/ })).toBeNull();
      const tabs = Array.from(screen.getByRole('navigation', { name: 'Разделы игрового оверлея' }).querySelectorAll('button')).map((item) => item.textContent);
      expect(tabs).toEqual(['Быстрые действия', 'Vision', 'Производительность']);
      view.unmount();
    }
  });
});

describe('game panel switches', () => {
  it('send the inverse of the status and refresh after each', async () => {
    const { bridge, state } = core('story', { focus: { ...effectsDefaults, dim: 60, shape: 'circle' } });
    await mount();
    fireEvent.click(button(/^Crosshair/));
    await flush();
    expect(bridge.callsOf('game_panel_crosshair').map((call) => call.args)).toEqual([{ enabled: true }]);
    expect(button(/^Crosshair/).getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(button(/^Метрики поверх игры/));
    await flush();
    expect(bridge.callsOf('set_fps_overlay_visible').map((call) => call.args)).toEqual([{ visible: true }]);
    expect(button(/^Метрики поверх игры/).textContent).toBe('Метрики поверх игрыВключены');

    // Focus goes back whole, only its switch inverted
    fireEvent.click(button(/^Focus/));
    await flush();
    expect(bridge.callsOf('game_panel_focus').map((call) => call.args)).toEqual([{ config: { ...effectsDefaults, dim: 60, shape: 'circle', focus: true } }]);
    expect(state.status.focus.focus).toBe(true);
    expect(button(/^Focus/).getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(button(/^Редактировать HUD/));
    await flush();
    expect(bridge.callsOf('set_hud_edit_mode').map((call) => call.args)).toEqual([{ enabled: true }]);
    expect(bridge.callsOf('game_panel_state')).toHaveLength(5);
  });

  it('run one action at a time and show a failure as the core sent it', async () => {
    const { bridge, state } = core();
    const pending = deferred<null>();
    bridge.commands.set_fps_overlay_visible = () => pending.promise;
    await mount();
    fireEvent.click(button(/^Метрики поверх игры/));
    await flush();
    expect(button(/^Focus/).disabled).toBe(true);
    expect(button('Развернуть').disabled).toBe(true);
    expect(button('Закрыть панель, Escape').disabled).toBe(false);
    fireEvent.click(button(/^Focus/));
    fireEvent.click(button(/^Метрики поверх игры/));
    await act(async () => pending.resolve(null));
    await flush();
    expect(bridge.callsOf('set_fps_overlay_visible')).toHaveLength(1);
    expect(bridge.callsOf('game_panel_focus')).toHaveLength(0);

    state.failures.game_panel_focus = 'Окно управления требуется';
    fireEvent.click(button(/^Focus/));
    await flush();
    expect(footer()).toBe('Окно управления требуется');
    expect(button(/^Focus/).disabled).toBe(false);
    // the next action clears it
    delete state.failures.game_panel_focus;
    fireEvent.click(button(/^Focus/));
    await flush();
    expect(footer()).toBe('Escape — вернуться в игру');
  });

  it('apply the sliders to the display and store them; any other action drops an unapplied move', async () => {
    window.localStorage.setItem('pylar-vision', JSON.stringify({ brightness: 90, contrast: 110, gamma: 1.2, saturation: 80, hue: 5, temperature: -10 }));
    const { bridge, state } = core();
    await mount();
    expect(slider(/Насыщенность/).value).toBe('80');
    expect(screen.getByText('1.20')).toBeTruthy();

    fireEvent.change(slider(/Насыщенность/), { target: { value: '150' } });
    fireEvent.click(button(/^Метрики поверх игры/));
    await flush();
    expect(slider(/Насыщенность/).value).toBe('80');

    const changed = vi.fn();
    window.addEventListener('pylar-settings-changed', changed);
    fireEvent.change(slider(/Насыщенность/), { target: { value: '150' } });
    fireEvent.change(slider(/Гамма/), { target: { value: '0.8' } });
    fireEvent.click(button('Применить Vision'));
    await flush();
    const applied = { brightness: 90, contrast: 110, gamma: 0.8, saturation: 150, hue: 5, temperature: -10 };
    expect(bridge.callsOf('apply_display_filter').map((call) => call.args)).toEqual([{ settings: applied }]);
    expect(storedVision()).toEqual(applied);
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener('pylar-settings-changed', changed);

    // a filter the display takes in neither form is the view's own error and is not stored
    state.filterReply = { colorEffect: false, gammaRamp: false };
    fireEvent.change(slider(/Насыщенность/), { target: { value: '10' } });
    fireEvent.click(button('Применить Vision'));
    await flush();
    expect(footer()).toBe('Error: Фильтр не поддерживается текущим экраном');
    expect(storedVision()).toEqual(applied);

    // one of the two forms is enough
    state.filterReply = { colorEffect: false, gammaRamp: true };
    fireEvent.click(button('Применить Vision'));
    await flush();
    expect(storedVision().saturation).toBe(10);

    // reset leaves the store alone, so the sliders come back to it
    fireEvent.change(slider(/Насыщенность/), { target: { value: '190' } });
    fireEvent.click(button('Сбросить'));
    await flush();
    expect(bridge.callsOf('reset_display_filter')).toHaveLength(1);
    expect(storedVision().saturation).toBe(10);
    expect(slider(/Насыщенность/).value).toBe('10');
  });
});

describe('game panel closing and keyboard', () => {
  it('asks the core to close from the button and Escape, never showing its failure', async () => {
    const { bridge, state } = core();
    await mount();
    fireEvent.click(button('Закрыть панель, Escape'));
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    act(() => void window.dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(true);
    state.failures.game_panel_close = 'Окно управления требуется';
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(bridge.callsOf('game_panel_close')).toHaveLength(3);
    expect(footer()).toBe('Escape — вернуться в игру');
  });

  it('keeps Tab inside the panel, skipping disabled and unlaid controls', async () => {
    core('competitive');
    await mount();
    // jsdom lays nothing out: everything has a box but what is marked hidden here
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
      return (this.closest('.frame-controls') ? [] : [{}]) as unknown as DOMRectList;
    });
    const mode = button('Развернуть');
    const lastTool = button('Сбросить');
    mode.focus();
    const tab = (shiftKey: boolean) => {
      const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true });
      act(() => void window.dispatchEvent(event));
      return event.defaultPrevented;
    };
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(lastTool);
    expect(tab(false)).toBe(true);
    expect(document.activeElement).toBe(mode);
    // in the middle the browser moves on by itself
    button(/^Focus/).focus();
    expect(tab(false)).toBe(false);

    // while busy the last enabled control is the close button
    lastTool.disabled = true;
    screen.getAllByRole('slider').forEach((item) => ((item as HTMLInputElement).disabled = true));
    button('Применить Vision').disabled = true;
    lastTool.focus();
    const close = button('Закрыть панель, Escape');
    close.focus();
    button(/^Focus/).disabled = true;
    button(/^Метрики поверх игры/).disabled = true;
    button(/^Редактировать HUD/).disabled = true;
    mode.disabled = true;
    expect(tab(false)).toBe(true);
    expect(document.activeElement).toBe(close);
  });
});

describe('game panel modes', () => {
  it('changes mode only when the core says so, and shows the module pages on its tabs', async () => {
    const { bridge, state } = core('story');
    const pending = deferred<null>();
    bridge.commands.game_panel_open = () => pending.promise;
    await mount();
    fireEvent.click(button('Развернуть'));
    await flush();
    expect(bridge.callsOf('game_panel_open').map((call) => call.args)).toEqual([{ full: true }]);
    expect(screen.getByRole('dialog').classList.contains('quick')).toBe(true);
    state.status.full = true;
    await act(async () => pending.resolve(null));
    await flush();
    const surface = screen.getByRole('dialog');
    expect(surface.className).toBe('game-panel-surface full');
    expect(screen.getByText('Игровой оверлей')).toBeTruthy();
    expect(button('Компактно')).toBeTruthy();

    const content = () => document.querySelector('.game-panel-content')!;
    const tabs = screen.getByRole('navigation', { name: 'Разделы игрового оверлея' });
    const tabButton = (name: string) => Array.from(tabs.querySelectorAll('button')).find((item) => item.textContent === name)!;
    expect(content().className).toBe('game-panel-content is-tools');
    expect(tabButton('Быстрые действия').getAttribute('aria-pressed')).toBe('true');
    expect(content().querySelector('.frame-controls')).not.toBeNull();

    for (const [name, page] of [['Vision', 'vision'], ['Crosshair', 'crosshair'], ['Производительность', 'fps']]) {
      fireEvent.click(tabButton(name));
      await flush();
      expect(tabButton(name).getAttribute('aria-pressed')).toBe('true');
      expect(content().className).toBe('game-panel-content');
      expect(Array.from(content().querySelectorAll('[data-page]')).map((item) => item.getAttribute('data-page'))).toEqual([page]);
    }
    expect(content().querySelector('[data-page="fps"]')!.getAttribute('data-selected')).toBe('true');

    // a category change takes the panel back to its tools
    fireEvent.click(tabButton('Crosshair'));
    state.category = 'competitive';
    act(() => bridge.emit('experience-changed', 'competitive'));
    await flush();
    expect(content().className).toBe('game-panel-content is-tools');
    expect(tabs.textContent).not.toContain('Crosshair');

    // each opening refreshes and puts the keyboard on the first button
    state.status.full = false;
    act(() => bridge.emit('panel-opened', false));
    await flush();
    expect(surface.classList.contains('quick')).toBe(true);
    expect(document.activeElement).toBe(button('Развернуть'));
  });

  it('puts the keyboard on the mode button after a mode change of its own, not on the close button', async () => {
    const { bridge, state } = core('story');
    let pending = deferred<null>();
    bridge.commands.game_panel_open = () => pending.promise;
    await mount();
    for (const [press, next] of [['Развернуть', 'Компактно'], ['Компактно', 'Развернуть']]) {
      pending = deferred<null>();
      const mode = button(press);
      mode.focus();
      fireEvent.click(mode);
      await flush();
      expect(mode.disabled).toBe(true);
      // the core re-places the window and says so before its reply to the panel
      state.status.full = next === 'Компактно';
      act(() => bridge.emit('panel-opened', state.status.full));
      await flush();
      expect(document.activeElement).not.toBe(button('Закрыть панель, Escape'));
      await act(async () => pending.resolve(null));
      await flush();
      expect(document.activeElement).toBe(button(next));
    }
  });

  it('renders outside the desktop application without commands', async () => {
    render(<GamePanelView />);
    await flush();
    fireEvent.click(button('Развернуть'));
    fireEvent.click(button('Закрыть панель, Escape'));
    await flush();
    expect(footer()).toBe('Escape — вернуться в игру');
    expect(screen.getByRole('dialog').getAttribute('data-desktop-app')).toBe('false');
  });
});
