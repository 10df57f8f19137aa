import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { FrameCaptureControls, frameHint, permissionText } from './FrameCaptureControls';
import { idleFrameSnapshot, type CaptureTarget, type FrameSnapshot } from './sample';

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const game: CaptureTarget = { id: '131088', pid: 4242, title: 'Scripted Game', process: 'game.exe' };
const other: CaptureTarget = { id: '131089', pid: 5151, title: 'Другая игра', process: 'other.exe' };
const stopped: FrameSnapshot = { ...idleFrameSnapshot, autoMode: false, message: 'Мониторинг FPS выключен' };

// A frame-capture core: starting measures, stopping ends; `refuse` makes Windows refuse the trace.
function core(targets: CaptureTarget[] = [game, other]) {
  const bridge = FakeBridge.install();
  const state = { targets, status: stopped, refuse: false };
  bridge.commands.frame_targets = () => state.targets;
  bridge.commands.frame_status = () => state.status;
  bridge.commands.frame_start = (args) => {
    state.status = state.refuse
      ? { ...stopped, needsPermission: true, message: 'Windows не дал доступ к ETW' }
      : { ...stopped, running: true, pid: Number(args.pid), target: 'Scripted Game', fps: 59.44, frameMs: 16.8234, low1: 30, samples: 120, message: '' };
    return null;
  };
  bridge.commands.frame_start_auto = () => {
    state.status = { ...stopped, running: true, autoMode: true, target: 'game.exe', message: 'Авто-FPS' };
    return null;
  };
  bridge.commands.frame_stop = () => {
    state.status = stopped;
    return null;
  };
  bridge.commands.frame_restart_elevated = () => {
    state.status = { ...stopped, running: true, pid: 4242, target: 'Scripted Game', message: 'Сборщик запущен' };
    return null;
  };
  return { bridge, state };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const line = () => screen.getByRole('status').textContent;
const badge = () => document.querySelector('.frame-live-badge');
const stats = () => Array.from(document.querySelectorAll('.frame-stat-item')).map((item) => [item.children[0].textContent, item.children[1].textContent]);

describe('frame capture controls', () => {
  it('starts with the waiting message, lists the windows and polls the status every second', async () => {
    const { bridge } = core();
    bridge.commands.frame_status = () => {
      throw 'Окно управления требуется';
    };
    const view = render(<FrameCaptureControls />);
    await flush();
    expect(line()).toBe('Авто-FPS включается сразу при запуске оверлея или вкладки метрик');
    expect(Array.from(screen.getByLabelText('Режим захвата').querySelectorAll('option')).map((option) => [option.value, option.textContent])).toEqual([
      ['', 'Авто (активное окно без выбора)'],
      ['4242', 'Scripted Game'],
      ['5151', 'Другая игра'],
    ]);
    expect(badge()?.textContent).toBe('Остановлен');
    expect(stats()).toEqual([
      ['FPS игры', '—'],
      ['Время кадра', '—'],
      ['1% Low', '—'],
      ['Кадров в выборке', '0'],
    ]);
    expect(screen.getByText(frameHint)).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(bridge.callsOf('frame_status')).toHaveLength(4);
    view.unmount();
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(bridge.callsOf('frame_status')).toHaveLength(4);
  });

  it('measures the chosen window, shows its figures and stops', async () => {
    const { bridge } = core();
    render(<FrameCaptureControls />);
    await flush();
    expect(button('Включить авто-FPS')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Режим захвата'), { target: { value: '4242' } });
    fireEvent.click(button('Измерять окно'));
    await flush();
    expect(bridge.callsOf('frame_start').map((call) => call.args)).toEqual([{ pid: 4242 }]);
    expect(badge()?.textContent).toBe('Замер активен');
    expect(badge()?.classList.contains('running')).toBe(true);
    expect(stats()).toEqual([
      ['FPS игры', '59'],
      ['Время кадра', '16.82 мс'],
      ['1% Low', '30'],
      ['Кадров в выборке', '120'],
    ]);
    // an empty message falls back to the waiting one
    expect(line()).toBe('Авто-FPS включается сразу при запуске оверлея или вкладки метрик');
    expect(button('Остановить замер').className).toBe('danger-btn');
    fireEvent.click(button('Остановить замер'));
    await flush();
    expect(bridge.callsOf('frame_stop')).toHaveLength(1);
    expect(line()).toBe('Мониторинг FPS выключен');
    expect(badge()?.textContent).toBe('Остановлен · авто-FPS выключен');
  });

  it("the badge names a stop's hold until a start, or until the page has left the screen", async () => {
    const { state } = core();
    const view = render(<FrameCaptureControls />);
    await flush();
    fireEvent.click(button('Включить авто-FPS'));
    await flush();
    fireEvent.click(button('Остановить замер'));
    await flush();
    expect(badge()?.textContent).toBe('Остановлен · авто-FPS выключен');
    fireEvent.click(button('Включить авто-FPS'));
    await flush();
    expect(badge()?.textContent).toBe('Авто-FPS · game.exe');
    fireEvent.click(button('Остановить замер'));
    await flush();
    view.rerender(<FrameCaptureControls onScreen={false} />);
    await flush();
    expect(badge()?.textContent).toBe('Остановлен');
    // a start from elsewhere (the HUD switched on) ends the hold as well
    view.rerender(<FrameCaptureControls />);
    fireEvent.click(button('Включить авто-FPS'));
    await flush();
    fireEvent.click(button('Остановить замер'));
    await flush();
    state.status = { ...stopped, running: true, autoMode: true, target: 'game.exe' };
    await act(async () => void vi.advanceTimersByTime(1000));
    await flush();
    state.status = stopped;
    await act(async () => void vi.advanceTimersByTime(1000));
    await flush();
    expect(badge()?.textContent).toBe('Остановлен');
  });

  it('without a selection starts the automatic mode, named in the badge', async () => {
    const { bridge } = core();
    render(<FrameCaptureControls />);
    await flush();
    fireEvent.click(button('Включить авто-FPS'));
    await flush();
    expect(bridge.callsOf('frame_start_auto')).toHaveLength(1);
    expect(bridge.callsOf('frame_start')).toHaveLength(0);
    expect(badge()?.textContent).toBe('Авто-FPS · game.exe');
  });

  it('every control waits while an action runs, and one action runs at a time', async () => {
    const { bridge } = core();
    const answer = deferred<unknown>();
    bridge.commands.frame_start_auto = () => answer.promise;
    render(<FrameCaptureControls />);
    await flush();
    fireEvent.click(button('Включить авто-FPS'));
    await flush();
    expect(button('Подождите…').disabled).toBe(true);
    expect(button('Обновить окна').disabled).toBe(true);
    expect((screen.getByLabelText('Режим захвата') as HTMLSelectElement).disabled).toBe(true);
    fireEvent.click(button('Подождите…'));
    await flush();
    expect(bridge.callsOf('frame_start_auto')).toHaveLength(1);
    const before = bridge.callsOf('frame_status').length;
    answer.resolve(null);
    await flush();
    expect(bridge.callsOf('frame_status').length).toBe(before + 1);
    expect(button('Обновить окна').disabled).toBe(false);
  });

  it("a failed start shows the core's text and the status is still fetched", async () => {
    const { bridge } = core();
    bridge.commands.frame_start = () => {
      throw 'Окно игры закрыто. Обновите список';
    };
    render(<FrameCaptureControls />);
    await flush();
    fireEvent.change(screen.getByLabelText('Режим захвата'), { target: { value: '5151' } });
    const before = bridge.callsOf('frame_status').length;
    fireEvent.click(button('Измерять окно'));
    await flush();
    expect(line()).toBe('Окно игры закрыто. Обновите список');
    expect(bridge.callsOf('frame_status').length).toBe(before + 1);
    // the next action clears it
    fireEvent.click(button('Обновить окна'));
    await flush();
    expect(line()).toBe('Мониторинг FPS выключен');
  });

  it('a refreshed list drops a window that has gone from the selection', async () => {
    const { state } = core();
    render(<FrameCaptureControls />);
    await flush();
    fireEvent.change(screen.getByLabelText('Режим захвата'), { target: { value: '5151' } });
    expect(button('Измерять окно')).toBeTruthy();
    state.targets = [game];
    fireEvent.click(button('Обновить окна'));
    await flush();
    expect((screen.getByLabelText('Режим захвата') as HTMLSelectElement).value).toBe('');
    expect(button('Включить авто-FPS')).toBeTruthy();
  });

  it('a failed window list shows its text', async () => {
    const { bridge } = core();
    bridge.commands.frame_targets = () => {
      throw 'Окно управления требуется';
    };
    render(<FrameCaptureControls />);
    await flush();
    expect(line()).toBe('Окно управления требуется');
  });

  it('a refused trace asks for Windows permission; the elevated restart runs as an action', async () => {
    const { bridge, state } = core();
    state.refuse = true;
    render(<FrameCaptureControls />);
    await flush();
    fireEvent.change(screen.getByLabelText('Режим захвата'), { target: { value: '4242' } });
    fireEvent.click(button('Измерять окно'));
    await flush();
    expect(line()).toBe('Windows не дал доступ к ETW');
    expect(screen.getByText(permissionText)).toBeTruthy();
    // the block stays while the status says so
    await act(async () => void vi.advanceTimersByTime(2000));
    expect(screen.getByText(permissionText)).toBeTruthy();

    const answer = deferred<unknown>();
    bridge.commands.frame_restart_elevated = () => answer.promise;
    fireEvent.click(button('Разрешить FPS через Windows'));
    await flush();
    expect(button('Разрешить FPS через Windows').disabled).toBe(true);
    expect(button('Подождите…').disabled).toBe(true);
    state.status = { ...stopped, running: true, pid: 4242, target: 'Scripted Game', message: 'Сборщик запущен' };
    answer.resolve(null);
    await flush();
    expect(bridge.callsOf('frame_restart_elevated')).toHaveLength(1);
    expect(screen.queryByText(permissionText)).toBeNull();
    expect(line()).toBe('Сборщик запущен');
    expect(badge()?.textContent).toBe('Замер активен');
  });

  it('a declined elevation prompt shows its text and keeps the permission block', async () => {
    const { bridge, state } = core();
    state.status = { ...stopped, needsPermission: true, message: 'Нужен доступ' };
    bridge.commands.frame_restart_elevated = () => {
      throw 'Операция отменена пользователем. (os error 1223)';
    };
    render(<FrameCaptureControls />);
    await flush();
    fireEvent.click(button('Разрешить FPS через Windows'));
    await flush();
    expect(line()).toBe('Операция отменена пользователем. (os error 1223)');
    expect(screen.getByText(permissionText)).toBeTruthy();
  });

  it('the embedded form: its own label and shorter button texts', async () => {
    const { bridge } = core();
    render(<FrameCaptureControls embedded />);
    await flush();
    expect(document.querySelector('.frame-controls-card')).toBeNull();
    expect(document.querySelector('.frame-stats-grid')).toBeNull();
    fireEvent.click(button('Авто-FPS'));
    await flush();
    expect(bridge.callsOf('frame_start_auto')).toHaveLength(1);
    fireEvent.click(button('Остановить'));
    await flush();
    fireEvent.change(screen.getByLabelText('Окно игры'), { target: { value: '4242' } });
    expect(button('Измерять окно')).toBeTruthy();
    expect(screen.getByText(frameHint)).toBeTruthy();
  });
});
