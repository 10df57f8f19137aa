import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { metricsDefaults, type MetricsSettings } from '../monitoring/metricsSettings';
import { announceMetricsSettings, pageEvents } from '../shell/pageEvents';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { ClockOverlayView } from './ClockOverlayView';
import { ClockPage } from './ClockPage';

configure({ asyncUtilTimeout: 15_000 });

const stored = (fields: Partial<MetricsSettings> = {}): MetricsSettings => ({ ...metricsDefaults, ...fields });

// The core's one record: the page's saves and other windows' saves all land here.
function clockCore(start = stored()) {
  const bridge = FakeBridge.install();
  let record = start;
  bridge.commands.metrics_settings = () => record;
  bridge.commands.metrics_configure = (args) => (record = args.settings as MetricsSettings);
  bridge.commands.set_hud_edit_mode = () => null;
  return {
    bridge,
    record: () => record,
    // a save from another window, which this page does not hear of
    savedElsewhere: (fields: Partial<MetricsSettings>) => (record = { ...record, ...fields }),
  };
}

const preview = () => screen.getByRole('img', { name: 'Живое превью часов' });
const status = () => document.querySelector('.clock-status')?.textContent;

afterEach(() => vi.useRealTimers());

describe('clock page', () => {
  it('loads the record, saves each change at once and announces the stored record', async () => {
    const core = clockCore(stored({ clockSeconds: true }));
    const announced: unknown[] = [];
    window.addEventListener(pageEvents.metricsSettings, (event) => announced.push((event as CustomEvent).detail));
    render(<ClockPage />);
    await waitFor(() => expect(preview().querySelector('.pylar-clock-sec')).not.toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Включить часы' }));
    await waitFor(() => expect(status()).toBe('Часы включены поверх экрана'));
    expect(core.record().clockEnabled).toBe(true);
    expect(announced.at(-1)).toEqual(core.record());
    expect(screen.getByRole('button', { name: 'Выключить часы' }).className).toBe('danger-btn');
    expect(screen.getByRole('checkbox', { name: 'Показывать часы поверх экрана' })).toHaveProperty('checked', true);

    fireEvent.click(screen.getByRole('checkbox', { name: 'Показывать день недели и дату' }));
    await waitFor(() => expect(core.record().clockDate).toBe(true));
    expect(preview().querySelector('.pylar-clock-date')).not.toBeNull();
    // a change without a message of its own leaves the last one
    expect(status()).toBe('Часы включены поверх экрана');

    fireEvent.change(screen.getByRole('slider'), { target: { value: '1.25' } });
    await waitFor(() => expect(core.record().clockScale).toBe(1.25));
    expect(screen.getByText('125%')).toBeTruthy();
    expect((preview().querySelector('.pylar-clock-pill') as HTMLElement).style.fontSize).toBe('18.8px');

    fireEvent.click(screen.getByRole('button', { name: '↙ Слева снизу' }));
    await waitFor(() => expect(status()).toBe('Позиция: слева снизу'));
    expect(core.record()).toMatchObject({ clockX: 0.015, clockY: 0.96 });
    fireEvent.click(screen.getByRole('button', { name: '↗ Справа сверху' }));
    await waitFor(() => expect(status()).toBe('Позиция: справа сверху'));
    expect(core.record()).toMatchObject({ clockX: null, clockY: null });
  });

  it('keeps what other windows saved meanwhile: it reads the record again before saving', async () => {
    const core = clockCore();
    render(<ClockPage />);
    await waitFor(() => expect(core.bridge.callsOf('metrics_settings')).toHaveLength(1));
    // the HUD edit mode placed the HUD and the monitoring page changed the ping host
    core.savedElsewhere({ customX: 0.5, customY: 0.25, pingHost: 'example.org', overlay: ['ping'] });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Показывать секунды (ЧЧ:ММ:СС)' }));
    await waitFor(() => expect(core.record().clockSeconds).toBe(true));
    expect(core.record()).toEqual(stored({ customX: 0.5, customY: 0.25, pingHost: 'example.org', overlay: ['ping'], clockSeconds: true }));
  });

  it('follows the core on "settings-changed", on focus and on announced saves', async () => {
    const core = clockCore();
    render(<ClockPage />);
    await waitFor(() => expect(core.bridge.subscriptions.size).toBe(1));
    core.savedElsewhere({ clockEnabled: true });
    act(() => core.bridge.emit('settings-changed', null));
    await screen.findByRole('button', { name: 'Выключить часы' });
    core.savedElsewhere({ clockEnabled: false });
    act(() => void window.dispatchEvent(new Event('focus')));
    await screen.findByRole('button', { name: 'Включить часы' });
    act(() => announceMetricsSettings({ clockEnabled: true, clockDate: true }));
    expect(screen.getByRole('checkbox', { name: 'Показывать день недели и дату' })).toHaveProperty('checked', true);
  });

  it('disables its controls while a save is in flight and shows a failure', async () => {
    const core = clockCore();
    render(<ClockPage />);
    await waitFor(() => expect(core.bridge.callsOf('metrics_settings')).toHaveLength(1));
    const saved = deferred<unknown>();
    core.bridge.commands.metrics_configure = () => saved.promise;
    fireEvent.click(screen.getByRole('button', { name: 'Включить часы' }));
    // optimistic at once
    const off = await screen.findByRole('button', { name: 'Выключить часы' });
    await waitFor(() => expect(off).toHaveProperty('disabled', true));
    expect(screen.getByRole('checkbox', { name: 'Показывать секунды (ЧЧ:ММ:СС)' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: '↖ Слева сверху' })).toHaveProperty('disabled', true);
    await act(async () => saved.reject('Проверьте оформление и пороги метрик'));
    await waitFor(() => expect(status()).toBe('Проверьте оформление и пороги метрик'));
    expect(off).toHaveProperty('disabled', false);
    // the optimistic record stays until the next save or announcement
    expect(screen.getByRole('button', { name: 'Выключить часы' })).toBeTruthy();
  });

  it('the scale slider stays usable during a save; what it sets meanwhile goes out once, after it', async () => {
    const core = clockCore();
    render(<ClockPage />);
    await waitFor(() => expect(core.bridge.callsOf('metrics_settings')).toHaveLength(1));
    const first = deferred<unknown>();
    const store = core.bridge.commands.metrics_configure;
    core.bridge.commands.metrics_configure = (args) => first.promise.then(() => store(args));
    const slider = screen.getByRole('slider');
    fireEvent.change(slider, { target: { value: '1.1' } });
    await waitFor(() => expect(core.bridge.callsOf('metrics_configure')).toHaveLength(1));
    expect(slider).toHaveProperty('disabled', false);
    fireEvent.change(slider, { target: { value: '1.3' } });
    fireEvent.change(slider, { target: { value: '1.45' } });
    expect(screen.getByText('145%')).toBeTruthy();
    core.bridge.commands.metrics_configure = store;
    await act(async () => first.resolve(null));
    await waitFor(() => expect(core.bridge.callsOf('metrics_configure')).toHaveLength(2));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Включить часы' })).toHaveProperty('disabled', false));
    expect(core.bridge.callsOf('metrics_configure').map((call) => (call.args.settings as MetricsSettings).clockScale)).toEqual([1.1, 1.45]);
    expect(core.record().clockScale).toBe(1.45);
    // the first save's reply did not pull the slider back meanwhile
    expect(screen.getByText('145%')).toBeTruthy();
  });

  it('"Переместить на экране" asks for the edit mode and shows a refusal', async () => {
    const core = clockCore();
    render(<ClockPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Переместить на экране' }));
    await waitFor(() => expect(core.bridge.callsOf('set_hud_edit_mode')).toEqual([{ cmd: 'set_hud_edit_mode', args: { enabled: true } }]));
    core.bridge.commands.set_hud_edit_mode = () => {
      throw 'Оверлей недоступен';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Переместить на экране' }));
    await waitFor(() => expect(status()).toBe('Оверлей недоступен'));
  });
});

describe('clock overlay and pill', () => {
  it('shows the clock only while the core says so, as the update asks', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const bridge = FakeBridge.install();
    const { container } = render(<ClockOverlayView />);
    await act(async () => undefined);
    expect(bridge.subscriptions.size).toBe(1);
    const root = container.querySelector('.pylar-clock-overlay-root')!;
    expect(root.childElementCount).toBe(0);

    vi.setSystemTime(new Date('2026-03-02T09:04:59.500'));
    act(() => bridge.emit('clock-update', { visible: true, seconds: false, date: true, scale: 0, backgroundOpacity: 50 }));
    const pill = screen.getByRole('timer', { name: 'Системные часы Pylarix' });
    expect(pill.textContent).toBe('09:04Пн, 2 мар');
    expect(pill.style.fontSize).toBe('15px');
    expect(pill.style.background).toBe('rgba(11, 17, 29, 0.44)');
    // the minute turns 525 ms later, not before
    act(() => void vi.advanceTimersByTime(524));
    expect(pill.textContent).toBe('09:04Пн, 2 мар');
    act(() => void vi.advanceTimersByTime(1));
    expect(pill.textContent).toBe('09:05Пн, 2 мар');

    act(() => bridge.emit('clock-update', { visible: true, seconds: true, date: false, scale: 1.6, backgroundOpacity: 86 }));
    expect(pill.textContent).toBe('09:05:00');
    expect(pill.querySelector('.pylar-clock-sec')!.textContent).toBe(':00');
    act(() => void vi.advanceTimersByTime(1015));
    expect(pill.textContent).toBe('09:05:01');

    act(() => bridge.emit('clock-update', { visible: false, seconds: true, date: false, scale: 1, backgroundOpacity: 86 }));
    expect(root.childElementCount).toBe(0);
  });
});
