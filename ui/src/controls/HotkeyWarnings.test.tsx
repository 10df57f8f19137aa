import { act, configure, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { announceMetricsSettings } from '../shell/pageEvents';
import { writeStored } from '../shell/storage';
import { fakeVisualCore } from '../test/visualCore';
import { useVisual, VisualProvider, type VisualContextValue } from '../visual/VisualProvider';
import type { PreflightReport } from '../visual/visualConfig';
import { HotkeyWarnings } from './HotkeyWarnings';
import { PreflightPanel } from './PreflightPanel';

// the store and the page's first drawing take a while on a busy machine
configure({ asyncUtilTimeout: 15_000 });

let visual: VisualContextValue;
function Probe() {
  visual = useVisual();
  return null;
}

function core(holdOnly = false) {
  const bridge = fakeVisualCore({}, [{ id: '7', pid: 1, title: 'Game', process: 'game.exe' }]);
  bridge.commands.metrics_settings = () => ({ holdKey: 'Ctrl+F9', holdOnly });
  return bridge;
}

const warnings = () => Array.from(document.querySelectorAll('.hotkey-warnings p')).map((line) => line.textContent);

describe('hotkey warnings', () => {
  it('lists clashes of the zoom keys, the hold key and the stored hotkeys in entry order', async () => {
    writeStored('pylar-ui', { hotkeys: { fps: 'Ctrl+F8', velk: 'shift+ctrl+a', crosshair: 'Ctrl+Shift+A', screenshot: '' } });
    core(true);
    render(
      <VisualProvider category="all">
        <Probe />
        <HotkeyWarnings />
      </VisualProvider>,
    );
    await waitFor(() => expect(warnings()).toHaveLength(3));
    expect(warnings()).toEqual([
      'Конфликт клавиш: Удерживать метрики ↔ Ступени Zoom: Ctrl+F9 / F9',
      'Конфликт клавиш: fps ↔ Zoom: Ctrl+F8 / F8',
      'Конфликт клавиш: crosshair ↔ velk: Ctrl+Shift+A / shift+ctrl+a',
    ]);

    act(() => visual.change({ hotkey: 'F7', cycleHotkey: 'F6' }));
    act(() => announceMetricsSettings({ holdKey: 'F12', holdOnly: false }));
    expect(warnings()).toEqual(['Конфликт клавиш: crosshair ↔ velk: Ctrl+Shift+A / shift+ctrl+a']);
    // the stored hotkeys are read afresh
    act(() => writeStored('pylar-ui', { hotkeys: { velk: 'F10' } }));
    expect(warnings()).toEqual(['Конфликт клавиш: velk ↔ Сравнение с оригиналом: F10 / F10']);
  });
});

describe('preflight panel', () => {
  const report: PreflightReport = {
    canStart: false, supported: true, primary: true, sdr: false, borderless: false, focused: false,
    width: 2560, height: 1440, gpu: '', warnings: ['Игра не в режиме без рамки', 'HDR включён'],
  };

  it('checks the chosen window and shows the report', async () => {
    const bridge = core();
    bridge.commands.visual_preflight = () => report;
    render(
      <VisualProvider category="all">
        <Probe />
        <PreflightPanel />
      </VisualProvider>,
    );
    const check = screen.getByRole('button', { name: 'Проверить экран и игру' }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
    await waitFor(() => expect(visual.targets).toHaveLength(1));
    act(() => visual.setTarget('7'));
    expect(check.disabled).toBe(false);
    act(() => check.click());
    const panel = screen.getByRole('region', { name: 'Диагностика эффектов' });
    await waitFor(() => expect(panel.textContent).toContain('GPU не определён · 2560×1440 · HDR / неизвестно'));
    expect(bridge.callsOf('visual_preflight')).toEqual([{ cmd: 'visual_preflight', args: { target: '7' } }]);
    expect(panel.textContent).toContain('Нужно изменить настройки экрана или игры');
    expect(Array.from(panel.querySelectorAll('li')).map((item) => item.textContent)).toEqual(report.warnings);
    expect(panel.textContent).toContain('Проверка автоматически выполняется перед каждым запуском обработки.');

    bridge.commands.visual_preflight = () => ({ ...report, canStart: true, sdr: true, gpu: 'Simulated GPU', warnings: [] });
    act(() => check.click());
    await waitFor(() => expect(panel.textContent).toContain('Simulated GPU · 2560×1440 · SDR'));
    expect(panel.textContent).toContain('Базовые условия выполнены');
  });
});
