import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { metricsDefaults, type MetricsSettings } from '../monitoring/metricsSettings';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { HudOverlayView } from './HudOverlayView';
import type { HudSample } from './hudLayout';

configure({ asyncUtilTimeout: 15_000 });

const stored = (fields: Partial<MetricsSettings> = {}): MetricsSettings => ({ ...metricsDefaults, ...fields });

function sample(fps: number | null, fields: Partial<HudSample> = {}, pid = 7): HudSample {
  return {
    frames: { running: true, autoMode: true, pid, target: 'game.exe', fps, frameMs: fps ? 1000 / fps : null, low1: fps ? fps * 0.8 : null, message: 'Сбор кадров: ждём игру' },
    cpu: 41,
    ram: 63,
    gpuLoad: 99,
    gpuTemp: 71,
    ping: 18,
    settings: stored(),
    ...fields,
  };
}

async function showHud(saved = stored()) {
  const bridge = FakeBridge.install();
  bridge.commands.metrics_settings = () => saved;
  bridge.commands.metrics_configure = (args) => args.settings;
  bridge.commands.set_hud_edit_mode = () => null;
  render(<HudOverlayView />);
  await waitFor(() => expect(new Set(Array.from(bridge.subscriptions.values(), (each) => each.event))).toEqual(new Set(['activity-update', 'metrics-update'])));
  return bridge;
}

const fpsValue = () => document.querySelector('.hud-fps-val')!;

describe('HUD view', () => {
  it('stays hidden until the core shows it, then shows the latest figures', async () => {
    const bridge = await showHud();
    act(() => bridge.emit('metrics-update', sample(144)));
    expect(document.querySelector('.hud-overlay')).toHaveProperty('hidden', true);
    act(() => bridge.emit('activity-update', { hud: true, competitive: false, editMode: false }));
    const hud = screen.getByRole('group', { name: 'Игровые показатели Pylarix' });
    expect(document.querySelector('.hud-overlay')).toHaveProperty('hidden', false);
    expect(fpsValue().textContent).toBe('144');
    expect(fpsValue().className).toBe('hud-fps-val tone-good');
    expect(hud.querySelector('.hud-target-pill')!.getAttribute('title')).toBe('game.exe');
    expect(Array.from(hud.querySelectorAll('.hud-pill'), (pill) => pill.textContent)).toEqual(['6.9 мс', '115 1%']);
    expect(Array.from(hud.querySelectorAll('.hud-chip'), (chip) => chip.textContent)).toEqual(['CPU 41%', 'GPU 99%', 'RAM 63%', 'Ping 18мс']);
    expect(hud.querySelector('.hud-chip[data-metric="gpu"] .chip-value')!.className).toBe('chip-value tone-bad');
    expect(hud.style.fontSize).toBe('12px');
    expect(hud.style.background).toBe('rgba(11, 17, 29, 0.76)');
    expect(screen.getByRole('img', { name: 'Среднее время кадра' }).querySelectorAll('polyline')).toHaveLength(1);

    act(() => bridge.emit('activity-update', { hud: false, competitive: false, editMode: false }));
    expect(document.querySelector('.hud-overlay')).toHaveProperty('hidden', true);
  });

  it('draws with the settings of the latest sample: fewer metrics, no graph, no frames', async () => {
    const bridge = await showHud();
    act(() => bridge.emit('activity-update', { hud: true, competitive: false, editMode: false }));
    act(() => bridge.emit('metrics-update', sample(60, { settings: stored({ overlay: ['frames'], graph: false, fontSize: 20, backgroundOpacity: 0 }) })));
    const hud = screen.getByRole('group', { name: 'Игровые показатели Pylarix' });
    expect(hud.querySelector('.hud-chips-row')).toBeNull();
    expect(screen.queryByRole('img', { name: 'Среднее время кадра' })).toBeNull();
    expect(hud.style.fontSize).toBe('20px');
    expect(hud.style.background).toBe('rgba(11, 17, 29, 0)');
    act(() => bridge.emit('metrics-update', sample(60, { settings: stored({ overlay: ['ping'] }) })));
    expect(document.querySelector('.hud-fps-val')).toBeNull();
    // the target pill shows whatever the list
    expect(hud.querySelector('.hud-target-pill')!.textContent).toBe('game.exe');
    expect(hud.querySelector('.hud-chips-row')!.textContent).toBe('Ping 18мс');
  });

  it('marks a sudden FPS drop of one process and forgets it for the next', async () => {
    const bridge = await showHud();
    act(() => bridge.emit('activity-update', { hud: true, competitive: false, editMode: false }));
    for (const fps of [120, 120, 120, 80]) act(() => bridge.emit('metrics-update', sample(fps, { settings: stored({ thresholdColors: false }) })));
    expect(fpsValue().className).toBe('hud-fps-val tone-bad fps-drop');
    expect(document.querySelector('.hud-fps-label')!.textContent).toBe('FPS ↓');
    act(() => bridge.emit('metrics-update', sample(80, { settings: stored({ thresholdColors: false }) }, 8)));
    expect(fpsValue().className).toBe('hud-fps-val tone-neutral');
    expect(document.querySelector('.hud-fps-label')!.textContent).toBe('FPS');
    // missing figures keep the layout
    act(() => bridge.emit('metrics-update', { settings: stored() }));
    expect(fpsValue().textContent).toBe('—');
    expect(Array.from(document.querySelectorAll('.hud-pill'), (pill) => pill.textContent)).toEqual(['—', '— 1%']);
    expect(Array.from(document.querySelectorAll('.hud-chip'), (chip) => chip.textContent)).toEqual(['CPU н/д', 'GPU н/д', 'RAM н/д', 'Ping н/д']);
  });

  it('competitive layout: the compact box, with the status while there is no frame rate', async () => {
    const bridge = await showHud();
    act(() => bridge.emit('activity-update', { hud: true, competitive: true, editMode: false }));
    act(() => bridge.emit('metrics-update', sample(0)));
    const hud = screen.getByRole('group', { name: 'Компактные метрики справа сверху' });
    expect(Array.from(hud.querySelectorAll('.hud-row'), (row) => row.textContent)).toEqual(['0FPS—мс18ping', '1% low—GPU71°']);
    expect(hud.querySelector('.hud-status')!.textContent).toBe('Сбор кадров: ждём игру');
    expect(hud.style.background).toBe('');
    act(() => bridge.emit('metrics-update', sample(240)));
    expect(hud.querySelector('.hud-status')).toBeNull();
    expect(hud.querySelector('.hud-row')!.textContent).toBe('240FPS4.2мс18ping');
  });
});

describe('HUD edit mode', () => {
  const editing = { hud: true, competitive: false, editMode: true };
  const box = (name: string) => document.querySelector<HTMLElement>(`.hud-draggable-box[data-box="${name}"]`)!;
  const tag = (name: string) => box(name).querySelector('.hud-drag-tag')!.textContent;

  async function enterEdit(saved = stored()) {
    const bridge = await showHud(saved);
    act(() => bridge.emit('metrics-update', sample(90)));
    act(() => bridge.emit('activity-update', editing));
    await waitFor(() => expect(bridge.callsOf('metrics_settings')).toHaveLength(1));
    // the stage edits the record once its reply is in, not before
    for (let i = 0; i < 5; i++) await act(async () => {});
    return bridge;
  }

  it('loads the stored record and places the boxes by their corner or fractions', async () => {
    await enterEdit(stored({ corner: 'bottom-right', clockEnabled: true, clockX: 0.25, clockY: 0.5 }));
    screen.getByRole('dialog', { name: 'Режим редактирования интерфейса Pylarix' });
    // jsdom's window is 1024 × 768 and lays nothing out: the HUD box is 280 × 96, the clock 120 × 48
    await waitFor(() => expect(box('hud').style.left).toBe('720px'));
    expect(box('hud').style.top).toBe('648px');
    expect(tag('hud')).toBe('✥ HUD · 97% / 96%');
    expect(box('clock').style.left).toBe('226px');
    expect(box('clock').style.top).toBe('360px');
    expect(tag('clock')).toBe('✥ Часы · 25% / 50%');
    expect(screen.getByText('HUD: 97% / 96%')).toBeTruthy();
  });

  it('falls back to the latest sample\'s settings when the stored record cannot be read', async () => {
    const bridge = FakeBridge.install();
    bridge.commands.metrics_settings = () => {
      throw 'Метрики заняты';
    };
    render(<HudOverlayView />);
    await waitFor(() => expect(bridge.subscriptions.size).toBe(2));
    act(() => bridge.emit('metrics-update', sample(90, { settings: stored({ clockEnabled: true, customX: 0.5, customY: 0 }) })));
    act(() => bridge.emit('activity-update', editing));
    await waitFor(() => expect(box('clock')).toBeTruthy());
    expect(tag('hud')).toBe('✥ HUD · 50% / 0%');
  });

  it('drags a box with the pointer captured, snapping to the centre with the guides shown', async () => {
    const bridge = await enterEdit();
    await waitFor(() => expect(box('hud').style.left).toBe('24px'));
    const hud = box('hud');
    const captured = new Set<number>();
    hud.setPointerCapture = (id) => captured.add(id);
    hud.hasPointerCapture = (id) => captured.has(id);
    hud.releasePointerCapture = (id) => captured.delete(id);
    fireEvent.pointerDown(hud, { button: 0, pointerId: 3, clientX: 30, clientY: 30 });
    expect(hud.className).toBe('hud-draggable-box is-dragging');
    expect(captured).toEqual(new Set([3]));
    // offset 6 × 6 inside the box; free space 744 × 672, centre 372 × 336
    fireEvent.pointerMove(hud, { pointerId: 3, clientX: 380, clientY: 350 });
    expect(document.querySelector('.hud-snap-guide-x')).not.toBeNull();
    expect(document.querySelector('.hud-snap-guide-y')).not.toBeNull();
    expect(tag('hud')).toBe('✥ HUD · 50% / 50%');
    expect(hud.style.left).toBe('372px');
    fireEvent.pointerMove(hud, { pointerId: 3, clientX: 206, clientY: 706 });
    expect(document.querySelector('.hud-snap-guide-x')).toBeNull();
    expect(tag('hud')).toBe('✥ HUD · 27% / 96%');
    fireEvent.pointerUp(hud, { pointerId: 3 });
    expect(hud.className).toBe('hud-draggable-box');
    expect(captured.size).toBe(0);
    fireEvent.pointerMove(hud, { pointerId: 3, clientX: 500, clientY: 500 });
    expect(tag('hud')).toBe('✥ HUD · 27% / 96%');
    // other buttons do not drag
    fireEvent.pointerDown(hud, { button: 2, pointerId: 4, clientX: 300, clientY: 700 });
    expect(hud.className).toBe('hud-draggable-box');

    fireEvent.click(screen.getByRole('button', { name: 'Готово (Esc)' }));
    await waitFor(() => expect(bridge.callsOf('set_hud_edit_mode')).toHaveLength(1));
    // 200 / 744 and 672 − 24 = 648 px of 672
    expect(bridge.callsOf('metrics_configure')[0].args.settings).toEqual(stored({ customX: 0.2688, customY: 0.9643 }));
    expect(bridge.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:'))).toEqual(['metrics_settings', 'metrics_configure', 'set_hud_edit_mode']);
    expect(bridge.callsOf('set_hud_edit_mode')[0].args).toEqual({ enabled: false });
  });

  it('the dock edits the record: corners, size, metrics, clock, reset', async () => {
    const bridge = await enterEdit(stored({ customX: 0.4, customY: 0.4, clockEnabled: false }));
    await waitFor(() => expect(tag('hud')).toBe('✥ HUD · 40% / 40%'));
    fireEvent.click(screen.getByRole('button', { name: 'Справа снизу' }));
    expect(tag('hud')).toBe('✥ HUD · 97% / 96%');
    fireEvent.change(screen.getByRole('slider', { name: /Размер/ }), { target: { value: '18' } });
    expect(screen.getByText('18px')).toBeTruthy();
    fireEvent.change(screen.getByRole('slider', { name: /Фон/ }), { target: { value: '40' } });
    fireEvent.click(screen.getByRole('button', { name: 'CPU' }));
    fireEvent.click(screen.getByRole('button', { name: 'VRAM' }));
    fireEvent.click(screen.getByRole('button', { name: 'Часы поверх экрана' }));
    expect(box('clock')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'График' }));
    expect(screen.getByRole('button', { name: 'VRAM' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Сброс' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(bridge.callsOf('set_hud_edit_mode')).toHaveLength(1));
    expect(bridge.callsOf('metrics_configure')[0].args.settings).toEqual(
      stored({ overlay: ['frames', 'gpu', 'ram', 'ping', 'vram'], graph: false, clockEnabled: true }),
    );
  });

  it('the competitive dock has no size, background or metric toggles', async () => {
    const bridge = await showHud();
    act(() => bridge.emit('activity-update', { hud: true, competitive: true, editMode: true }));
    await waitFor(() => expect(bridge.callsOf('metrics_settings')).toHaveLength(1));
    expect(screen.queryByRole('slider')).toBeNull();
    expect(screen.queryByRole('button', { name: 'График' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Часы поверх экрана' })).toBeTruthy();
    await waitFor(() => expect(screen.getByRole('group', { name: 'Компактные метрики справа сверху' }).style.background).toBe('rgba(11, 17, 29, 0.79)'));
    expect(tag('hud')).toBe('✥ HUD · 97% / 4%');
  });

  it('saves once however often "Готово" is pressed, and the core\'s next update ends the stage', async () => {
    const bridge = await enterEdit();
    const saved = deferred<unknown>();
    bridge.commands.metrics_configure = () => saved.promise;
    fireEvent.click(screen.getByRole('button', { name: 'Готово (Esc)' }));
    const button = await screen.findByRole('button', { name: 'Сохраняем…' });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(button);
    await act(async () => saved.resolve(stored()));
    await waitFor(() => expect(bridge.callsOf('set_hud_edit_mode')).toHaveLength(1));
    expect(bridge.callsOf('metrics_configure')).toHaveLength(1);
    // still the stage until the core has left the edit mode
    expect(screen.getByRole('dialog')).toBeTruthy();
    act(() => bridge.emit('activity-update', { hud: true, competitive: false, editMode: false }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('.hud-overlay')).toHaveProperty('hidden', false);
  });

  it('a failed save keeps the edit mode open with the failure shown', async () => {
    const bridge = await enterEdit();
    bridge.commands.metrics_configure = () => {
      throw 'Клавиша удержания метрик конфликтует с другой функцией Pylarix';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Готово (Esc)' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Клавиша удержания метрик конфликтует с другой функцией Pylarix');
    expect(bridge.callsOf('set_hud_edit_mode')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Готово (Esc)' })).toHaveProperty('disabled', false);
    // a later save that works ends it
    bridge.commands.metrics_configure = (args) => args.settings;
    fireEvent.click(screen.getByRole('button', { name: 'Готово (Esc)' }));
    await waitFor(() => expect(bridge.callsOf('set_hud_edit_mode')).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('unsaved changes go when the core ends the edit mode; the next one reads the record again', async () => {
    const bridge = await enterEdit(stored({ customX: 0.1, customY: 0.1 }));
    await waitFor(() => expect(tag('hud')).toBe('✥ HUD · 10% / 10%'));
    fireEvent.click(screen.getByRole('button', { name: 'Слева снизу' }));
    act(() => bridge.emit('activity-update', { hud: false, competitive: false, editMode: false }));
    act(() => bridge.emit('activity-update', editing));
    await waitFor(() => expect(bridge.callsOf('metrics_settings')).toHaveLength(2));
    await waitFor(() => expect(tag('hud')).toBe('✥ HUD · 10% / 10%'));
    expect(bridge.callsOf('metrics_configure')).toEqual([]);
  });
});
