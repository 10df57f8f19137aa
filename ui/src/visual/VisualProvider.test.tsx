import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Category } from '../main/categories';
import { deferred, type FakeBridge } from '../test/fakeBridge';
import { fakeVisualCore, idleStatus as idle } from '../test/visualCore';
import { useVisual, VisualProvider, visualTexts, type VisualContextValue } from './VisualProvider';
import { canApply, startConfig, visualDefaults, type PreflightReport, type VisualConfig, type VisualStatus } from './visualConfig';

const flush = () => act(async () => {});
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

const game = { id: '4242', pid: 77, title: 'Witcher', process: 'witcher3.exe' };
const goodReport: PreflightReport = {
  canStart: true, supported: true, primary: true, sdr: true, borderless: true, focused: false,
  width: 1920, height: 1080, gpu: 'Simulated GPU', warnings: [],
};
const running: VisualStatus = { running: true, visible: false, zooming: false, frames: 0, fps: 0, ageMs: 0, scale: 1, error: 0, message: 'Ready: switch to the selected borderless game' };

function core(stored: Partial<VisualConfig> = {}) {
  const bridge = fakeVisualCore(stored, [game]);
  bridge.commands.visual_preflight = () => goodReport;
  bridge.commands.start_visual_capture = () => null;
  return bridge;
}

let visual: VisualContextValue;
function Probe() {
  visual = useVisual();
  return null;
}

async function mount(category: Category = 'story', bridge = core()) {
  const view = render(
    <VisualProvider category={category}>
      <Probe />
    </VisualProvider>,
  );
  await flush();
  return { bridge, view };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('visual provider: configuration', () => {
  it('saves the loaded configuration once, 400 ms after the first load, then once per burst of changes', async () => {
    const { bridge } = await mount('story', core({ scale: 3.5, vibrance: 20 }));
    expect(visual.config).toEqual({ ...visualDefaults, scale: 3.5, vibrance: 20 });
    await wait(399);
    expect(bridge.callsOf('save_zoom_settings')).toEqual([]);
    await wait(1);
    expect(bridge.callsOf('save_zoom_settings')).toEqual([{ cmd: 'save_zoom_settings', args: { config: { ...visualDefaults, scale: 3.5, vibrance: 20 } } }]);
    await wait(5000);
    expect(bridge.callsOf('save_zoom_settings')).toHaveLength(1);

    act(() => visual.change({ scale: 2 }));
    await wait(200);
    act(() => visual.change({ width: 60 }));
    await wait(399);
    expect(bridge.callsOf('save_zoom_settings')).toHaveLength(1);
    await wait(1);
    expect(bridge.callsOf('save_zoom_settings').at(-1)!.args.config).toEqual({ ...visualDefaults, scale: 2, vibrance: 20, width: 60 });
  });

  it('fills what the reply lacks from the page defaults', async () => {
    const bridge = core();
    bridge.commands.get_zoom_settings = () => ({ scale: 4 });
    await mount('story', bridge);
    expect(visual.config).toEqual({ ...visualDefaults, scale: 4 });
  });

  it('a window the core refuses the settings to never saves, and says why', async () => {
    const bridge = core();
    bridge.commands.get_zoom_settings = () => {
      throw 'Главное окно требуется';
    };
    await mount('story', bridge);
    act(() => visual.change({ scale: 3 }));
    await wait(2000);
    expect(bridge.callsOf('save_zoom_settings')).toEqual([]);
    expect(visual.message).toBe('Главное окно требуется');
  });

  it('a refused save is reported', async () => {
    const bridge = core();
    bridge.commands.save_zoom_settings = () => {
      throw 'Масштаб должен быть от 1 до 5';
    };
    await mount('story', bridge);
    await wait(400);
    expect(visual.message).toBe(visualTexts.notSaved + 'Масштаб должен быть от 1 до 5');
  });
});

describe('visual provider: targets and status', () => {
  it('polls the status every 750 ms and stops when unmounted', async () => {
    const { bridge, view } = await mount();
    expect(bridge.callsOf('get_visual_capture_status')).toHaveLength(1);
    await wait(750 * 3);
    expect(bridge.callsOf('get_visual_capture_status')).toHaveLength(4);
    view.unmount();
    await wait(750 * 3);
    expect(bridge.callsOf('get_visual_capture_status')).toHaveLength(4);
  });

  it('a failed poll keeps the last status', async () => {
    const bridge = core();
    bridge.commands.get_visual_capture_status = () => running;
    await mount('story', bridge);
    bridge.commands.get_visual_capture_status = () => {
      throw 'busy';
    };
    await wait(750);
    expect(visual.status).toEqual(running);
    expect(visual.message).toBe('');
  });

  it('a refreshed list without the chosen window empties the choice, and apply is off again', async () => {
    const { bridge } = await mount('story', core({ zoom: true }));
    act(() => visual.setTarget(game.id));
    expect(visual.targetProcess).toBe('witcher3.exe');
    expect(visual.canApply).toBe(true);
    await act(() => visual.refresh());
    expect(visual.target).toBe(game.id);
    bridge.commands.get_visual_capture_targets = () => [{ ...game, id: '99' }];
    await act(() => visual.refresh());
    expect(visual.target).toBe('');
    expect(visual.targetProcess).toBe('');
    expect(visual.canApply).toBe(false);
  });

  it('a check stores its report until the window changes', async () => {
    await mount();
    act(() => visual.setTarget(game.id));
    await act(async () => expect(await visual.check()).toEqual(goodReport));
    expect(visual.diagnostics).toEqual(goodReport);
    act(() => visual.setTarget(''));
    expect(visual.diagnostics).toBeNull();
  });
});

describe('visual provider: apply and stop', () => {
  it.each<[Category, string, Partial<VisualConfig>, boolean]>([
    ['story', '', { zoom: true }, false],
    ['story', '1', { zoom: true }, true],
    ['story', '1', { zoom: false }, false],
    ['story', '1', { zoom: false, vibrance: 10 }, true],
    ['all', '1', { zoom: true }, false],
    ['all', '1', { zoom: true, sharpness: 5 }, true],
    ['all', '1', { haloGuard: 100 }, false],
    ['all', '1', { whiteLimit: 99 }, true],
    ['all', '1', { lutStrength: 50 }, false],
    ['all', '1', { lut: { title: 't', size: 2, domainMin: [0, 0, 0], domainMax: [1, 1, 1], values: [] }, lutStrength: 0 }, false],
    ['all', '1', { lut: { title: 't', size: 2, domainMin: [0, 0, 0], domainMax: [1, 1, 1], values: [] }, lutStrength: 1 }, true],
    ['all', '1', { shadowTemperature: -1 }, true],
    ['all', '1', { edgeGlow: 1 }, true],
    ['competitive', '1', { zoom: true, vibrance: 40 }, false],
  ])('canApply in %s with target %j and %j is %s', (category, target, fields, expected) => {
    expect(canApply(category, target, { ...visualDefaults, ...fields })).toBe(expected);
  });

  it.each<[Category, boolean]>([
    ['story', true],
    ['all', false],
  ])('in %s the lens and its crosshair go as they are: %s', async (category, kept) => {
    const { bridge } = await mount(category, core({ zoom: true, lensCrosshair: true, vibrance: 30 }));
    act(() => visual.setTarget(game.id));
    await act(() => visual.apply());
    const sent = bridge.callsOf('start_visual_capture')[0].args;
    expect(sent.target).toBe(game.id);
    expect(sent.config).toEqual({ ...visualDefaults, vibrance: 30, zoom: kept, lensCrosshair: kept });
    expect(startConfig(category, visual.config)).toEqual(sent.config);
    expect(visual.busy).toBe(false);
  });

  it.each<[string, (bridge: FakeBridge) => void]>([
    ['the start succeeds', () => undefined],
    ['the start is refused', (b) => (b.commands.start_visual_capture = () => Promise.reject('Включение отменено'))],
  ])('outside "story" the stored lens switches are saved back after the start: %s', async (_, script) => {
    const bridge = core({ zoom: true, lensCrosshair: true, vibrance: 30 });
    script(bridge);
    await mount('all', bridge);
    await wait(400);
    act(() => visual.setTarget(game.id));
    await act(() => visual.apply());
    const order = bridge.calls.map((call) => call.cmd).filter((cmd) => cmd === 'start_visual_capture' || cmd === 'save_zoom_settings');
    expect(order).toEqual(['save_zoom_settings', 'start_visual_capture', 'save_zoom_settings']);
    expect(bridge.callsOf('save_zoom_settings').at(-1)!.args.config).toEqual({ ...visualDefaults, vibrance: 30, zoom: true, lensCrosshair: true });
  });

  it('in "story", or with the lens switches off, nothing is saved besides the start', async () => {
    for (const [category, stored] of [['story', { zoom: true, vibrance: 30 }], ['all', { vibrance: 30 }]] as const) {
      const bridge = core(stored);
      const { view } = await mount(category, bridge);
      await wait(400);
      act(() => visual.setTarget(game.id));
      await act(() => visual.apply());
      expect(bridge.callsOf('save_zoom_settings')).toHaveLength(1);
      view.unmount();
    }
  });

  it('runs the preflight, starts, then shows the status it fetched', async () => {
    const { bridge } = await mount('story', core({ zoom: true }));
    act(() => visual.setTarget(game.id));
    bridge.commands.get_visual_capture_status = () => running;
    const started = deferred<null>();
    bridge.commands.start_visual_capture = () => started.promise;
    let applying!: Promise<void>;
    act(() => void (applying = visual.apply()));
    await flush();
    expect(visual.busy).toBe(true);
    expect(bridge.callsOf('visual_preflight')).toEqual([{ cmd: 'visual_preflight', args: { target: game.id } }]);
    started.resolve(null);
    await act(() => applying);
    expect(visual.busy).toBe(false);
    expect(visual.status).toEqual(running);
    expect(visual.message).toBe('');
  });

  it.each<[string, (bridge: FakeBridge) => void, string]>([
    ['the preflight is refused', (b) => (b.commands.visual_preflight = () => Promise.reject('Выберите открытое окно игры')), 'Выберите открытое окно игры'],
    ['the preflight says no', (b) => (b.commands.visual_preflight = () => ({ ...goodReport, canStart: false })), visualTexts.preflightStopped],
    ['the start is refused', (b) => (b.commands.start_visual_capture = () => Promise.reject('Эта основная клавиша уже используется другой функцией Pylarix')), 'Эта основная клавиша уже используется другой функцией Pylarix'],
  ])('when %s the page is free again and says why', async (_, script, text) => {
    const { bridge } = await mount('story', core({ zoom: true }));
    script(bridge);
    act(() => visual.setTarget(game.id));
    await act(() => visual.apply());
    expect(visual.busy).toBe(false);
    expect(visual.message).toBe(text);
  });

  it('in the competitive category nothing is started', async () => {
    const { bridge } = await mount('competitive', core({ vibrance: 20 }));
    act(() => visual.setTarget(game.id));
    await act(() => visual.apply());
    expect(visual.message).toBe(visualTexts.competitive);
    expect(bridge.callsOf('visual_preflight')).toEqual([]);
    expect(bridge.callsOf('start_visual_capture')).toEqual([]);
  });

  it.each(['preflight', 'start'])('an emergency hide during the %s frees the page at once and drops the late outcome', async (stage) => {
    const { bridge } = await mount('story', core({ zoom: true }));
    const pending = deferred<unknown>();
    if (stage === 'preflight') bridge.commands.visual_preflight = () => pending.promise;
    else bridge.commands.start_visual_capture = () => pending.promise;
    act(() => visual.setTarget(game.id));
    let applying!: Promise<void>;
    act(() => void (applying = visual.apply()));
    await flush();
    expect(visual.busy).toBe(true);

    act(() => bridge.emit('pylar-panic-hide', null));
    expect(visual.busy).toBe(false);
    expect(visual.message).toBe(visualTexts.panicHide);

    const statusCalls = bridge.callsOf('get_visual_capture_status').length;
    bridge.commands.get_visual_capture_status = () => running;
    pending.reject('Включение отменено');
    await act(() => applying);
    expect(visual.message).toBe(visualTexts.panicHide);
    expect(visual.busy).toBe(false);
    expect(bridge.callsOf('get_visual_capture_status')).toHaveLength(statusCalls);
    expect(visual.status).toEqual(idle);
  });

  it('a newer apply owns busy: the older one ending does not clear it', async () => {
    const { bridge } = await mount('story', core({ zoom: true }));
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first, second];
    bridge.commands.start_visual_capture = () => answers.shift()!.promise;
    act(() => visual.setTarget(game.id));
    let one!: Promise<void>;
    let two!: Promise<void>;
    act(() => void (one = visual.apply()));
    await flush();
    act(() => void (two = visual.apply()));
    await flush();
    first.reject('Включение отменено');
    await act(() => one);
    expect(visual.busy).toBe(true);
    expect(visual.message).toBe('');
    second.resolve(null);
    await act(() => two);
    expect(visual.busy).toBe(false);
  });

  it('stop cancels an apply, stops the engine and reports it', async () => {
    const { bridge } = await mount('story', core({ zoom: true }));
    const pending = deferred<unknown>();
    bridge.commands.start_visual_capture = () => pending.promise;
    act(() => visual.setTarget(game.id));
    let applying!: Promise<void>;
    act(() => void (applying = visual.apply()));
    await flush();
    const stopped = deferred<null>();
    bridge.commands.stop_visual_capture = () => stopped.promise;
    let stopping!: Promise<void>;
    act(() => void (stopping = visual.stop()));
    expect(visual.busy).toBe(false);
    expect(visual.stopping).toBe(true);
    stopped.resolve(null);
    await act(() => stopping);
    expect(visual.stopping).toBe(false);
    expect(visual.message).toBe(visualTexts.stopped);
    pending.reject('Включение отменено');
    await act(() => applying);
    expect(visual.message).toBe(visualTexts.stopped);
  });
});

describe('visual provider: outside', () => {
  it('a consumer without a provider fails at once', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('VisualProvider required');
    vi.restoreAllMocks();
  });

  it('outside the desktop application nothing is called', async () => {
    render(
      <VisualProvider category="story">
        <Probe />
      </VisualProvider>,
    );
    await wait(2000);
    expect(visual.config).toEqual(visualDefaults);
    act(() => visual.change({ scale: 3 }));
    await act(() => visual.apply());
    expect(visual.busy).toBe(false);
  });
});
