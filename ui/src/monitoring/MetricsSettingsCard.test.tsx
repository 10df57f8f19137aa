import { act, fireEvent, render as renderAlone, screen } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { VisualProvider } from '../visual/VisualProvider';
import { describe, expect, it, vi } from 'vitest';
import { ExperienceContext, type Category } from '../main/categories';
import { FakeBridge } from '../test/fakeBridge';
import { editedOver, MetricsSettingsCard, toggledMetric } from './MetricsSettingsCard';
import { metricsDefaults, type MetricsSettings } from './metricsSettings';

// The HUD card inside the settings card reads the zoom settings, as in the main view.
const withVisual = ({ children }: { children: ReactNode }) => <VisualProvider category="all">{children}</VisualProvider>;
const render = (ui: ReactElement) => renderAlone(ui, { wrapper: withVisual });

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

// A core that stores what it is given, as metrics_configure does (validation aside).
function core(stored: Partial<MetricsSettings> = {}) {
  const bridge = FakeBridge.install();
  const state = { settings: { ...metricsDefaults, ...stored } as MetricsSettings };
  bridge.commands.metrics_settings = () => state.settings;
  bridge.commands.metrics_configure = (args) => {
    state.settings = args.settings as MetricsSettings;
    return state.settings;
  };
  return { bridge, state };
}

const renderCard = (category: Category = 'all') =>
  render(
    <ExperienceContext.Provider value={category}>
      <MetricsSettingsCard />
    </ExperienceContext.Provider>,
  );
const save = async () => {
  fireEvent.click(screen.getByRole('button', { name: 'Сохранить настройки метрик' }));
  await flush();
};
const line = () => document.querySelector('.metrics-settings-status')!.textContent;
const checkbox = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;

describe('metrics settings card', () => {
  it('shows the stored settings merged over the defaults', async () => {
    const bridge = FakeBridge.install();
    // an older core's record without the clock members
    bridge.commands.metrics_settings = () => ({ intervalMs: 2000, pingHost: 'example.org', perCore: true, overlay: ['cpu'] });
    renderCard();
    await flush();
    expect((screen.getByLabelText('Интервал обновления') as HTMLSelectElement).value).toBe('2000');
    expect(Array.from((screen.getByLabelText('Интервал обновления') as HTMLSelectElement).options).map((option) => option.textContent)).toEqual([
      '0,5 с',
      '1 с',
      '2 с',
      '5 с',
    ]);
    expect((screen.getByLabelText('Хост для ping') as HTMLInputElement).value).toBe('example.org');
    expect(checkbox('Показывать загрузку логических ядер CPU').checked).toBe(true);
    expect(checkbox('CPU').checked).toBe(true);
    expect(checkbox('Кадры игры').checked).toBe(false);
    expect(line()).toBe('');
  });

  it('saves the edited fields over what the core holds now, then announces the stored record', async () => {
    const { bridge, state } = core({ clockEnabled: false, customX: null });
    const announced = vi.fn();
    const heard = (event: Event) => announced((event as CustomEvent).detail);
    window.addEventListener('pylar-metrics-settings', heard);
    renderCard();
    await flush();
    // meanwhile the clock page and the HUD's edit mode saved their fields
    state.settings = { ...state.settings, clockEnabled: true, clockX: 0.25, clockY: 0.75, customX: 0.5, customY: 0.1 };

    fireEvent.change(screen.getByLabelText('Интервал обновления'), { target: { value: '500' } });
    fireEvent.change(screen.getByLabelText('Хост для ping'), { target: { value: '8.8.8.8' } });
    fireEvent.click(checkbox('Кадры игры'));
    fireEvent.click(checkbox('Кадры игры'));
    fireEvent.click(checkbox('Температура GPU'));
    await save();

    const sent = bridge.callsOf('metrics_configure')[0].args.settings as MetricsSettings;
    expect(sent).toEqual({
      ...metricsDefaults,
      intervalMs: 500,
      pingHost: '8.8.8.8',
      overlay: ['cpu', 'gpu', 'ram', 'ping', 'frames', 'gpuTemp'],
      clockEnabled: true,
      clockX: 0.25,
      clockY: 0.75,
      customX: 0.5,
      customY: 0.1,
    });
    expect(line()).toBe('Настройки метрик сохранены');
    expect(announced).toHaveBeenLastCalledWith(sent);

    // a second save still sends only its own later edits
    state.settings = { ...state.settings, clockEnabled: false };
    fireEvent.click(checkbox('Показывать загрузку логических ядер CPU'));
    await save();
    expect(bridge.callsOf('metrics_configure')[1].args.settings).toEqual({ ...sent, clockEnabled: false, perCore: true });
    window.removeEventListener('pylar-metrics-settings', heard);
  });

  it('an unchanged card sends back the current record as it is', async () => {
    const { bridge, state } = core();
    renderCard();
    await flush();
    state.settings = { ...state.settings, holdKey: 'F9', holdOnly: true };
    await save();
    expect(bridge.callsOf('metrics_configure')[0].args.settings).toEqual(state.settings);
  });

  it("the core's stored reply replaces the card's record", async () => {
    const { bridge } = core();
    bridge.commands.metrics_configure = (args) => ({ ...(args.settings as MetricsSettings), pingHost: 'normalised.example' });
    renderCard();
    await flush();
    fireEvent.change(screen.getByLabelText('Хост для ping'), { target: { value: 'Normalised.Example' } });
    await save();
    expect((screen.getByLabelText('Хост для ping') as HTMLInputElement).value).toBe('normalised.example');
  });

  it("a refused save shows the core's text, announces nothing and keeps the edits", async () => {
    const { bridge } = core();
    bridge.commands.metrics_configure = () => {
      throw 'Укажите имя хоста ASCII или IP, без порта, URL и пробелов (до 253 символов)';
    };
    const announced = vi.fn();
    window.addEventListener('pylar-metrics-settings', announced);
    renderCard();
    await flush();
    fireEvent.change(screen.getByLabelText('Хост для ping'), { target: { value: 'http://x' } });
    await save();
    expect(line()).toBe('Укажите имя хоста ASCII или IP, без порта, URL и пробелов (до 253 символов)');
    expect(announced).not.toHaveBeenCalled();
    expect((screen.getByLabelText('Хост для ping') as HTMLInputElement).value).toBe('http://x');
    expect((screen.getByRole('button', { name: 'Сохранить настройки метрик' }) as HTMLButtonElement).disabled).toBe(false);
    window.removeEventListener('pylar-metrics-settings', announced);
  });

  it('a failed read shows its text, at mount and before a save (nothing is then saved)', async () => {
    const { bridge } = core();
    bridge.commands.metrics_settings = () => {
      throw 'Метрики заняты';
    };
    renderCard();
    await flush();
    expect(line()).toBe('Метрики заняты');
    await save();
    expect(bridge.callsOf('metrics_configure')).toHaveLength(0);
    expect(line()).toBe('Метрики заняты');
  });

  it('the competitive category has no overlay metric choice', async () => {
    core();
    renderCard('competitive');
    await flush();
    expect(screen.queryByRole('group', { name: 'Показатели компактного оверлея' })).toBeNull();
    expect(screen.getByLabelText('Хост для ping')).toBeTruthy();
  });
});

describe('settings helpers', () => {
  it.each<[string[], string, boolean, string[]]>([
    [['frames', 'cpu'], 'ping', true, ['frames', 'cpu', 'ping']],
    [['frames', 'cpu'], 'frames', true, ['cpu', 'frames']],
    [['frames', 'cpu'], 'frames', false, ['cpu']],
    [[], 'vram', false, []],
  ])('%j with %s %s gives %j', (overlay, metric, on, next) => {
    expect(toggledMetric(overlay as never, metric as never, on)).toEqual(next);
  });

  it('only fields that differ from the loaded record are laid over the current one', () => {
    const loaded = { ...metricsDefaults, overlay: ['cpu' as const] };
    const edited = { ...loaded, overlay: ['cpu' as const, 'ram' as const], fontSize: 14 };
    const current = { ...metricsDefaults, overlay: ['cpu' as const], clockScale: 1.5, fontSize: 16 };
    expect(editedOver(current, loaded, edited)).toEqual({ ...current, overlay: ['cpu', 'ram'], fontSize: 14 });
    expect(editedOver(current, loaded, loaded)).toEqual(current);
  });
});
