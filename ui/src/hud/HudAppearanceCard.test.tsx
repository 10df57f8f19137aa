import { configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { ExperienceContext, type Category } from '../main/categories';
import { metricsDefaults, type MetricsSettings } from '../monitoring/metricsSettings';
import { writeStored } from '../shell/storage';
import { fakeVisualCore } from '../test/visualCore';
import { VisualProvider } from '../visual/VisualProvider';
import { HudAppearanceCard } from './HudAppearanceCard';

configure({ asyncUtilTimeout: 15_000 });

let changes: MetricsSettings[] = [];

function Host({ start, category }: { start: MetricsSettings; category: Category }) {
  const [settings, setSettings] = useState(start);
  return (
    <ExperienceContext.Provider value={category}>
      <VisualProvider category={category}>
        <HudAppearanceCard
          settings={settings}
          onChange={(next) => {
            changes.push(next);
            setSettings(next);
          }}
        />
      </VisualProvider>
    </ExperienceContext.Provider>
  );
}

function show(fields: Partial<MetricsSettings> = {}, category: Category = 'all') {
  changes = [];
  const bridge = fakeVisualCore();
  bridge.commands.set_hud_edit_mode = () => null;
  render(<Host start={{ ...metricsDefaults, ...fields }} category={category} />);
  return bridge;
}

const switchLabels = () => Array.from(document.querySelectorAll('.switch-row span')).map((span) => span.textContent);

describe('HUD appearance card', () => {
  it('changes only the fields it edits and hands the whole record on', () => {
    show({ customX: 0.5, customY: 0.257, clockEnabled: true, clockX: 0.1, clockY: 0.2, pingHost: 'example.org' });
    fireEvent.click(screen.getByRole('button', { name: 'Сбросить позицию (50%, 26%)' }));
    expect(changes.at(-1)).toEqual({ ...metricsDefaults, customX: null, customY: null, clockEnabled: true, clockX: 0.1, clockY: 0.2, pingHost: 'example.org' });
    expect(screen.queryByRole('button', { name: /Сбросить позицию/ })).toBeNull();

    fireEvent.click(screen.getByRole('checkbox', { name: 'Цвета по порогам' }));
    expect(changes.at(-1)!.thresholdColors).toBe(false);
    fireEvent.change(screen.getByRole('slider', { name: 'Падение FPS, %' }), { target: { value: '90' } });
    expect(changes.at(-1)!.dropPercent).toBe(75);
  });

  it('a corner choice drops the custom place', () => {
    show({ customX: 0.3, customY: 0.4 });
    fireEvent.change(screen.getByRole('combobox', { name: 'Угол метрик' }), { target: { value: 'bottom-right' } });
    expect(changes.at(-1)).toMatchObject({ corner: 'bottom-right', customX: null, customY: null });
  });

  it('leaves the layout controls, the graph and the zoom switch out in the competitive category', () => {
    show({}, 'competitive');
    expect(screen.getByText(/Соревновательный HUD: компактный блок метрик/)).toBeTruthy();
    expect(screen.queryByRole('combobox', { name: 'Угол метрик' })).toBeNull();
    expect(switchLabels()).toEqual(['Цвета по порогам', 'Выделять 1% low', 'Подсветка резкого падения FPS', 'Показывать только при удержании клавиши']);
    expect(screen.getByRole('slider', { name: 'Жёлтый порог FPS' })).toBeTruthy();
  });

  it('asks the core for the edit mode', async () => {
    const bridge = show();
    fireEvent.click(screen.getByRole('button', { name: 'Редактировать интерфейс на экране' }));
    await waitFor(() => expect(bridge.callsOf('set_hud_edit_mode')).toEqual([{ cmd: 'set_hud_edit_mode', args: { enabled: true } }]));
  });

  it('shows the hold key only while held-key showing is on, with its clashes', async () => {
    writeStored('pylar-ui', { hotkeys: { fps: 'F12', velk: 'Ctrl+F8' } });
    show({ holdKey: 'F12' });
    expect(screen.queryByRole('textbox', { name: 'Клавиша удержания метрик' })).toBeNull();
    // the zoom key works with extra modifiers held, so the stored Ctrl+F8 clashes with F8
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Конфликт: velk ↔ Zoom: Ctrl+F8 / F8'));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Показывать только при удержании клавиши' }));
    expect((screen.getByRole('textbox', { name: 'Клавиша удержания метрик' }) as HTMLInputElement).value).toBe('F12');
    expect(Array.from(screen.getByRole('status').querySelectorAll('p')).map((line) => line.textContent)).toEqual([
      'Конфликт: velk ↔ Zoom: Ctrl+F8 / F8',
      'Конфликт: Удерживать метрики ↔ fps: F12 / F12',
    ]);
  });
});
