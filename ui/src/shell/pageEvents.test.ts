import { describe, expect, it, vi } from 'vitest';
import { announceMetricsSettings, revealSetting, showToast } from './pageEvents';

describe('page events', () => {
  it.each([
    ['pylar-toast', () => showToast('Профиль сохранён'), 'Профиль сохранён'],
    ['pylar-metrics-settings', () => announceMetricsSettings({ showFps: true }), { showFps: true }],
    ['pylar-reveal-setting', () => revealSetting({ module: 'vision', label: 'Гамма' }), { module: 'vision', label: 'Гамма' }],
  ])('%s carries its detail on the window', (name, raise, detail) => {
    const heard = vi.fn((event: Event) => (event as CustomEvent).detail);
    window.addEventListener(name, heard);
    raise();
    window.removeEventListener(name, heard);
    expect(heard).toHaveReturnedWith(detail);
  });
});
