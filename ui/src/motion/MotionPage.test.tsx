import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { MotionPage, motionStatusLine, telemetryRows, type GenerationStatus, type GenerationTarget } from './MotionPage';

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};
const idle: GenerationStatus = { running: false, visible: false, fps: 0, originals: 0, submitMs: 0, error: 0, message: '' };
const game: GenerationTarget = { id: '4242', pid: 77, title: 'Игра' };
const other: GenerationTarget = { id: '5151', pid: 78, title: 'Другая игра' };

function core(targets: GenerationTarget[] = [game]) {
  const bridge = FakeBridge.install();
  let status = idle;
  const state = { targets, setStatus: (next: GenerationStatus) => (status = next) };
  bridge.commands.get_generation_targets = () => state.targets;
  bridge.commands.get_generation_status = () => status;
  bridge.commands.start_frame_generation = () => {
    status = { ...idle, running: true, message: 'Захват запущен' };
    return null;
  };
  bridge.commands.stop_frame_generation = () => {
    status = idle;
    return null;
  };
  return { bridge, state };
}

const line = () => screen.getByRole('status').textContent;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const list = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('motion smoothing: telemetry and status line', () => {
  it.each<[string, GenerationStatus | null, string[]]>([
    ['no status', null, ['Скрыт', '—', '0', '—', 'Ожидание запуска']],
    ['starting up', { ...idle, running: true }, ['Инициализация', '—', '0', '—', 'Ожидание запуска']],
    ['shown', { ...idle, running: true, visible: true, fps: 59.94, originals: 1200, submitMs: 1.234, message: 'Активно' }, ['Активен поверх игры', '59.9 FPS', '1200', '1.23 мс (нулевой инпут-лаг)', 'Активно']],
  ])('rows for %s', (_, status, values) => {
    expect(telemetryRows(status).map(([, value]) => value)).toEqual(values);
  });

  it.each<[string, boolean, GenerationStatus | null, string, string]>([
    ['starting, whatever the status says', true, { ...idle, running: true, message: 'x' }, 'y', 'Подготовка D3D11 устройства и захвата…'],
    ['running with a message', false, { ...idle, running: true, message: 'Работает' }, 'y', 'Работает'],
    ['running without one', false, { ...idle, running: true }, 'y', 'Сглаживание движения активно'],
    ['stopped with a page message', false, { ...idle, error: 3, message: 'Сбой' }, 'Остановлено', 'Остановлено'],
    ['stopped after an engine error', false, { ...idle, error: 3, message: 'Сбой' }, '', 'Ошибка: Сбой'],
    ['stopped', false, idle, '', 'Сглаживание выключено. Прямой вывод игры.'],
  ])('status line %s', (_, starting, status, message, text) => {
    expect(motionStatusLine(starting, status, message)).toBe(text);
  });
});

describe('motion smoothing page', () => {
  it('lists the windows, starts on the first with the chosen preset and rate, then stops', async () => {
    const { bridge } = core([game, other]);
    render(<MotionPage />);
    await flush();
    expect(list('Окно для сглаживания движения').value).toBe('4242');
    fireEvent.change(list('Режим сглаживания движения'), { target: { value: '4' } });
    fireEvent.change(list('Целевая частота'), { target: { value: '120' } });
    expect(button('Выключить').disabled).toBe(true);
    fireEvent.click(button('Включить сглаживание движения'));
    await flush();
    expect(bridge.callsOf('start_frame_generation').map((call) => call.args)).toEqual([{ target: '4242', sourceFps: 120, multiplier: 4 }]);
    expect(line()).toBe('Захват запущен');
    expect(list('Окно для сглаживания движения').disabled).toBe(true);
    expect(button('Обновить').disabled).toBe(true);
    expect(button('Выключить').disabled).toBe(false);

    fireEvent.click(button('Выключить'));
    await flush();
    expect(bridge.callsOf('stop_frame_generation')).toHaveLength(1);
    expect(line()).toBe('Сглаживание движения остановлено. Прямой вывод игры восстановлен.');
    expect(list('Целевая частота').disabled).toBe(false);
  });

  it('with no window the start stays disabled; a refresh that finds windows chooses the first, and keeps a choice still listed', async () => {
    const { state } = core([]);
    render(<MotionPage />);
    await flush();
    expect(button('Включить сглаживание движения').disabled).toBe(true);
    state.targets = [game, other];
    fireEvent.click(button('Обновить'));
    await flush();
    expect(list('Окно для сглаживания движения').value).toBe('4242');
    fireEvent.change(list('Окно для сглаживания движения'), { target: { value: '5151' } });
    state.targets = [other];
    fireEvent.click(button('Обновить'));
    await flush();
    expect(list('Окно для сглаживания движения').value).toBe('5151');
    expect(button('Включить сглаживание движения').disabled).toBe(false);
  });

  it('polls the status every second while mounted, ignoring failures', async () => {
    const { bridge, state } = core();
    const view = render(<MotionPage />);
    await flush();
    state.setStatus({ ...idle, running: true, visible: true, fps: 60, originals: 5, submitMs: 0.5, message: 'Активно' });
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(screen.getByRole('row', { name: /Слой сглаживания/ }).querySelector('strong')!.textContent).toBe('Активен поверх игры');
    bridge.commands.get_generation_status = () => {
      throw 'Главное окно требуется';
    };
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(line()).toBe('Активно');
    const asked = bridge.callsOf('get_generation_status').length;
    view.unmount();
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(bridge.callsOf('get_generation_status')).toHaveLength(asked);
  });

  it('a refused start or stop says so; the start shows its preparing text meanwhile', async () => {
    const { bridge } = core();
    const start = deferred<unknown>();
    bridge.commands.start_frame_generation = () => start.promise;
    render(<MotionPage />);
    await flush();
    fireEvent.click(button('Включить сглаживание движения'));
    await flush();
    expect(button('Подготовка…').disabled).toBe(true);
    expect(line()).toBe('Подготовка D3D11 устройства и захвата…');
    await act(async () => start.reject('Окно закрыто. Обновите список игр'));
    await flush();
    expect(line()).toBe('Ошибка запуска: Окно закрыто. Обновите список игр');

    bridge.commands.get_generation_status = () => ({ ...idle, visible: true });
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    bridge.commands.stop_frame_generation = () => {
      throw 'Генератор кадров занят';
    };
    fireEvent.click(button('Выключить'));
    await flush();
    expect(line()).toBe('Ошибка остановки: Генератор кадров занят');
  });

  it('a refused window list shows its text; outside the application nothing is called', async () => {
    const { bridge } = core();
    bridge.commands.get_generation_targets = () => {
      throw 'Главное окно требуется';
    };
    const view = render(<MotionPage />);
    await flush();
    expect(line()).toBe('Главное окно требуется');
    view.unmount();
    delete window.__PYLARIX__;
    render(<MotionPage />);
    await flush();
    expect(line()).toBe('Сглаживание выключено. Прямой вывод игры.');
  });
});
