import { act, fireEvent, render as renderAlone, screen } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { VisualProvider } from '../visual/VisualProvider';
import { describe, expect, it, vi } from 'vitest';
import { fakeDocumentVisibility } from '../test/documentVisibility';
import { FakeBridge } from '../test/fakeBridge';
import { metricsSample } from '../test/metricsSample';
import { metricsDefaults } from './metricsSettings';
import { MonitoringPage } from './MonitoringPage';
import { idleFrameSnapshot } from './sample';

// The HUD card inside the settings card reads the zoom settings, as in the main view.
const withVisual = ({ children }: { children: ReactNode }) => <VisualProvider category="all">{children}</VisualProvider>;
const render = (ui: ReactElement) => renderAlone(ui, { wrapper: withVisual });

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

const page = fakeDocumentVisibility();

function core() {
  const bridge = FakeBridge.install();
  bridge.commands.metrics_panel_visibility = () => null;
  bridge.commands.frame_targets = () => [];
  bridge.commands.frame_status = () => idleFrameSnapshot;
  bridge.commands.metrics_settings = () => metricsDefaults;
  return bridge;
}

const visibility = (bridge: FakeBridge) => bridge.callsOf('metrics_panel_visibility').map((call) => call.args.visible);
const listening = (bridge: FakeBridge) => [...bridge.subscriptions.values()].filter((each) => each.event === 'metrics-update').length;
const titleLine = () => document.querySelector('.module-title p')?.textContent ?? null;
const cards = () => Array.from(document.querySelectorAll('.metric-cards > *')).map((card) => Array.from(card.children).map((part) => part.textContent));
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

const setHidden = page.setHidden;

describe('monitoring page: heartbeat and subscription', () => {
  it('tells the core every second while shown, false when the document hides and on unmount', async () => {
    const bridge = core();
    const page = render(<MonitoringPage />);
    await flush();
    expect(listening(bridge)).toBe(1);
    expect(visibility(bridge)).toEqual([true]);
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(visibility(bridge)).toEqual([true, true, true, true]);

    await setHidden(true);
    expect(visibility(bridge).at(-1)).toBe(false);
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(visibility(bridge).at(-1)).toBe(false);
    await setHidden(false);
    expect(visibility(bridge).at(-1)).toBe(true);

    page.unmount();
    await flush();
    expect(visibility(bridge).at(-1)).toBe(false);
    expect(listening(bridge)).toBe(0);
    const sent = visibility(bridge).length;
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(visibility(bridge)).toHaveLength(sent);
  });

  it('an unselected page sends false once, listens to nothing and shows no samples', async () => {
    const bridge = core();
    const page = render(<MonitoringPage active={false} />);
    await flush();
    expect(visibility(bridge)).toEqual([false]);
    expect(listening(bridge)).toBe(0);
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(visibility(bridge)).toEqual([false]);

    page.rerender(<MonitoringPage active />);
    await flush();
    expect(visibility(bridge)).toEqual([false, true]);
    page.rerender(<MonitoringPage active={false} />);
    await flush();
    expect(visibility(bridge)).toEqual([false, true, false, false]);
    expect(listening(bridge)).toBe(0);
  });

  it('samples that arrive while the document is hidden are dropped', async () => {
    const bridge = core();
    render(<MonitoringPage />);
    await flush();
    await setHidden(true);
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 60 }, { cpu: 77 })));
    expect(cards()[1][1]).toBe('—%');
    expect(titleLine()).toBe('Получаем показатели…');
    await setHidden(false);
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 60 }, { cpu: 77 })));
    expect(cards()[1][1]).toBe('77%');
    expect(titleLine()).toBeNull();
  });

  it('a failed subscription says the figures are unavailable; the heartbeat goes on', async () => {
    const bridge = core();
    bridge.commands['plugin:event|listen'] = () => {
      throw 'event.listen not allowed';
    };
    render(<MonitoringPage />);
    await flush();
    expect(titleLine()).toBe('Показатели недоступны');
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(visibility(bridge)).toEqual([true, true]);
  });

  it('a refused heartbeat is not shown', async () => {
    const bridge = core();
    bridge.commands.metrics_panel_visibility = () => {
      throw 'Требуется окно панели';
    };
    render(<MonitoringPage />);
    await flush();
    expect(titleLine()).toBe('Получаем показатели…');
  });
});

describe('monitoring page: cards, graphs and details', () => {
  it('shows the latest sample', async () => {
    const bridge = core();
    render(<MonitoringPage />);
    await flush();
    act(() =>
      bridge.emit(
        'metrics-update',
        metricsSample(
          { running: true, autoMode: true, pid: 7, target: 'game.exe', fps: 143.6, low1: 98.2 },
          {
            cpu: 33.4,
            ram: 61.5,
            gpuLoad: 75.2,
            gpuTemp: 64,
            gpuName: 'Simulated GPU',
            vramUsed: 2147483648,
            vramTotal: 8589934592,
            ping: 18.5,
            packetLoss: 0,
            pingMessage: '',
            ownCpu: 0.456,
            sampleMs: 12,
            cpuCores: [10.4, 90.6],
            pingHistory: [20, null, 18.5],
            settings: { ...metricsDefaults, pingHost: 'example.org' },
          },
        ),
      ),
    );
    expect(cards()).toEqual([
      ['FPS ИГРЫ', '144', 'Авто · game.exe · 1% 98'],
      ['CPU', '33%', 'температура н/д °C'],
      ['GPU', '75%', 'Simulated GPU', 'температура 64 °C'],
      ['ПАМЯТЬ', '62%', 'использовано'],
      ['СЕТЬ', '18.5 мс', 'example.org · потери 0%'],
    ]);
    expect(screen.getByRole('img', { name: 'FPS выбранной игры за 1 измерений, сейчас 143.6 кадров в секунду' })).toBeTruthy();
    const ping = screen.getByRole('img', { name: 'Ping: последние 60 измерений; пропуски означают отсутствие ответа' });
    expect(ping.querySelectorAll('polyline')).toHaveLength(2);
    expect(document.querySelector('.graph-card:nth-child(2) .graph-header span')?.textContent).toBe('example.org');
    expect(Array.from(document.querySelectorAll('.vram-info-list li')).map((item) => item.textContent)).toEqual([
      '2.0 / 8.0 ГБ · выделенная память выбранного GPU',
      'CPU Pylarix (основной процесс): 0.46% общей мощности CPU · сбор: 12 мс',
      'Температура CPU доступна только при наличии стандартного достоверного источника; здесь: н/д.',
    ]);
    expect(Array.from(document.querySelectorAll('.cpu-core span')).map((item) => item.textContent)).toEqual(['CPU 1 · 10%', 'CPU 2 · 91%']);
    expect(Array.from(document.querySelectorAll('.cpu-core meter')).map((meter) => meter.getAttribute('value'))).toEqual(['10.4', '90.6']);
  });

  it('missing values: "—%" for the CPU, "н/д" without "%" for the GPU load, and the waiting texts', async () => {
    const bridge = core();
    render(<MonitoringPage />);
    await flush();
    expect(cards()[0]).toEqual(['FPS ИГРЫ', '—', 'автозахват при включении оверлея']);
    expect(screen.getByText('Ожидаем первое измерение…')).toBeTruthy();
    expect(screen.getByText('Ожидаем измерение…')).toBeTruthy();
    act(() =>
      bridge.emit(
        'metrics-update',
        metricsSample(
          { running: true, autoMode: false, target: '', fps: null, low1: null },
          {
            cpu: null,
            // the core always sends a figure here; the page shows one it does not get as missing all the same
            ram: null as unknown as number,
            gpuLoad: null,
            ping: null,
            packetLoss: 100,
            pingMessage: 'Превышен интервал ожидания',
            pingHistory: [],
            ownCpu: null,
            cpuCores: [],
            settings: { ...metricsDefaults, perCore: true },
          },
        ),
      ),
    );
    expect(cards()).toEqual([
      ['FPS ИГРЫ', '—', 'активное окно'],
      ['CPU', '—%', 'температура н/д °C'],
      ['GPU', 'н/д', 'Адаптер не определён', 'температура н/д °C'],
      ['ПАМЯТЬ', '—', 'использовано'],
      ['СЕТЬ', '— мс', '1.1.1.1 · потери 100%', 'Превышен интервал ожидания'],
    ]);
    expect(screen.getByText('Показатели логических ядер: н/д')).toBeTruthy();
    expect(screen.getByText('Ожидаем измерение…')).toBeTruthy();
    expect(document.querySelector('.vram-info-list li:nth-child(2)')?.textContent).toBe('CPU Pylarix (основной процесс): н/д% общей мощности CPU · сбор: 3 мс');
    // every ping failed: nothing to draw, so the card keeps waiting
    act(() => bridge.emit('metrics-update', metricsSample({}, { ping: null, packetLoss: 100, pingHistory: [null, null, null] })));
    expect(screen.getByText('Ожидаем измерение…')).toBeTruthy();
    expect(document.querySelector('.ping-graph')).toBeNull();
  });

  it('another measured process restarts the FPS graph, a sample without FPS empties it', async () => {
    const bridge = core();
    render(<MonitoringPage />);
    await flush();
    const graph = () => document.querySelector('.metric-graph')?.getAttribute('aria-label') ?? null;
    act(() => {
      bridge.emit('metrics-update', metricsSample({ pid: 7, fps: 60 }));
      bridge.emit('metrics-update', metricsSample({ pid: 7, fps: 58 }));
    });
    expect(graph()).toBe('FPS выбранной игры за 2 измерений, сейчас 58 кадров в секунду');
    act(() => bridge.emit('metrics-update', metricsSample({ pid: 9, fps: 120 })));
    expect(graph()).toBe('FPS выбранной игры за 1 измерений, сейчас 120 кадров в секунду');
    act(() => bridge.emit('metrics-update', metricsSample({ pid: 9, fps: null })));
    expect(graph()).toBeNull();
    expect(screen.getByText('Ожидаем первое измерение…')).toBeTruthy();
  });
});

describe('monitoring page: recording, export and HUD buttons', () => {
  it('records, exports the recorded samples and keeps them after a failed export', async () => {
    const bridge = core();
    let fail = true;
    bridge.commands.export_metrics = () => {
      if (fail) throw 'Отказано в доступе. (os error 5)';
      return '/data/metrics-1704067200.json';
    };
    render(<MonitoringPage />);
    await flush();
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 61 })));
    fireEvent.click(button('Записать метрики'));
    await flush();
    expect(titleLine()).toBe('Запись метрик идёт…');
    expect(button('Экспорт JSON').className).toBe('danger-btn');
    const sent = [metricsSample({ fps: 62 }), metricsSample({ fps: 63 })];
    act(() => sent.forEach((each) => bridge.emit('metrics-update', each)));

    fireEvent.click(button('Экспорт JSON'));
    await flush();
    expect(titleLine()).toBe('Ошибка экспорта: Отказано в доступе. (os error 5)');
    expect(bridge.callsOf('export_metrics').map((call) => call.args)).toEqual([{ entries: sent }]);

    fail = false;
    fireEvent.click(button('Экспорт JSON'));
    await flush();
    expect(bridge.callsOf('export_metrics')[1].args).toEqual({ entries: sent });
    expect(titleLine()).toBe('Лог сохранён: /data/metrics-1704067200.json');
    expect(button('Записать метрики').className).toBe('secondary');
    // the heartbeat keeps going through the recording's changes
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(visibility(bridge).at(-1)).toBe(true);
    expect(listening(bridge)).toBe(1);
  });

  it('an export right after starting sends an empty list', async () => {
    const bridge = core();
    bridge.commands.export_metrics = () => '/data/metrics-0.json';
    render(<MonitoringPage />);
    await flush();
    fireEvent.click(button('Записать метрики'));
    await flush();
    fireEvent.click(button('Экспорт JSON'));
    await flush();
    expect(bridge.callsOf('export_metrics').map((call) => call.args)).toEqual([{ entries: [] }]);
  });

  it('recording survives switching to another module; samples meanwhile are not recorded', async () => {
    const bridge = core();
    bridge.commands.export_metrics = () => '/data/m.json';
    const page = render(<MonitoringPage />);
    await flush();
    fireEvent.click(button('Записать метрики'));
    await flush();
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 5 })));
    page.rerender(<MonitoringPage active={false} />);
    await flush();
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 6 })));
    page.rerender(<MonitoringPage active />);
    await flush();
    fireEvent.click(button('Экспорт JSON'));
    await flush();
    expect(bridge.callsOf('export_metrics')[0].args).toEqual({ entries: [metricsSample({ fps: 5 })] });
  });

  it('the HUD buttons ask the core and say when it refused', async () => {
    const bridge = core();
    bridge.commands.set_hud_edit_mode = () => {
      throw 'Оверлей недоступен';
    };
    bridge.commands.toggle_fps_overlay = () => null;
    render(<MonitoringPage />);
    await flush();
    fireEvent.click(button('Оверлей'));
    await flush();
    expect(bridge.callsOf('toggle_fps_overlay').map((call) => call.args)).toEqual([{}]);
    expect(titleLine()).toBe('Получаем показатели…');
    fireEvent.click(button('Редактировать интерфейс'));
    await flush();
    expect(bridge.callsOf('set_hud_edit_mode').map((call) => call.args)).toEqual([{ enabled: true }]);
    expect(titleLine()).toBe('Не удалось открыть режим редактирования. Проверьте доступ и повторите.');
    bridge.commands.toggle_fps_overlay = () => {
      throw 'Оверлей недоступен';
    };
    fireEvent.click(button('Оверлей'));
    await flush();
    expect(titleLine()).toBe('Не удалось переключить оверлей. Проверьте доступ и повторите.');
  });
});

describe('monitoring page: thresholds and the warning', () => {
  const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
  const stored = () => JSON.parse(localStorage.getItem('pylar-fps-thresholds')!);

  it('reads the stored thresholds, writes them at mount and after each change, raising the sync event', async () => {
    core();
    localStorage.setItem('pylar-fps-thresholds', '{"lowFps":50,"overtemp":80}');
    const changes = vi.fn();
    window.addEventListener('pylar-settings-changed', changes);
    render(<MonitoringPage />);
    await flush();
    expect(field('Мин. FPS игры').value).toBe('50');
    expect(changes).toHaveBeenCalledTimes(1);

    fireEvent.change(field('Мин. FPS игры'), { target: { value: '' } });
    expect(stored()).toEqual({ lowFps: 50, overtemp: 80 });
    // emptied while typing, the stored value again once the field is left
    expect(field('Мин. FPS игры').value).toBe('');
    fireEvent.blur(field('Мин. FPS игры'));
    expect(field('Мин. FPS игры').value).toBe('50');
    fireEvent.change(field('Мин. FPS игры'), { target: { value: '0' } });
    expect(stored()).toEqual({ lowFps: 1, overtemp: 80 });
    fireEvent.change(field('Мин. FPS игры'), { target: { value: '400' } });
    fireEvent.change(field('Перегрев GPU, °C'), { target: { value: '400' } });
    expect(stored()).toEqual({ lowFps: 300, overtemp: 150 });
    expect(field('Перегрев GPU, °C').value).toBe('150');
    expect(changes).toHaveBeenCalledTimes(4);
    window.removeEventListener('pylar-settings-changed', changes);
  });

  it('low FPS warns only while the page is seen; a hot GPU warns always; no temperature never', async () => {
    const bridge = core();
    render(<MonitoringPage />);
    await flush();
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 30 })));
    expect(screen.getByRole('alert').textContent).toBe('Порог предупреждения превышен');
    await setHidden(true);
    expect(screen.queryByRole('alert')).toBeNull();
    await setHidden(false);
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 60 }, { gpuTemp: null })));
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => bridge.emit('metrics-update', metricsSample({ fps: 60 }, { gpuTemp: 90 })));
    expect(screen.queryByRole('alert')).not.toBeNull();
    fireEvent.change(field('Перегрев GPU, °C'), { target: { value: '95' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
