import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultHotkeys, readPreferences, rootClasses, useUiPreferences, type UiPreferences } from './preferences';

function systemWantsReducedMotion(reduce: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduce && query === '(prefers-reduced-motion: reduce)' }));
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('reading the interface preferences', () => {
  it('gives the defaults when nothing usable is stored', () => {
    systemWantsReducedMotion(true);
    const defaults = { accent: 'red', compact: false, reducedMotion: true, interfaceSounds: false, startTab: 'home', theme: 'dark', hotkeys: defaultHotkeys() };
    expect(readPreferences()).toEqual(defaults);
    for (const stored of ['[1,2]', '7', 'null', '{broken']) {
      localStorage.setItem('pylar-ui', stored);
      expect(readPreferences()).toEqual(defaults);
    }
  });

  it('overlays the stored fields on the defaults, hotkeys included', () => {
    systemWantsReducedMotion(false);
    localStorage.setItem(
      'pylar-ui',
      JSON.stringify({ theme: 'light', compact: true, extra: 1, hotkeys: { velk: 'Ctrl+Alt+P', legacyKey: 'F9' }, startTab: 'zoom' }),
    );
    expect(readPreferences()).toEqual({
      accent: 'red',
      compact: true,
      reducedMotion: false,
      interfaceSounds: false,
      startTab: 'zoom',
      theme: 'light',
      extra: 1,
      hotkeys: { ...defaultHotkeys(), velk: 'Ctrl+Alt+P', legacyKey: 'F9' },
    });
  });

  it.each([
    ['nowhere', 'home'],
    ['', 'home'],
    [42, 'home'],
    ['cloud', 'cloud'],
    ['roadmap', 'roadmap'],
  ])('keeps a stored start tab of %j as %s', (startTab, kept) => {
    localStorage.setItem('pylar-ui', JSON.stringify({ startTab }));
    expect(readPreferences().startTab).toBe(kept);
  });

  it('keeps every hotkey text when the stored hotkeys are not an object', () => {
    localStorage.setItem('pylar-ui', JSON.stringify({ hotkeys: 'Ctrl+K' }));
    expect(readPreferences().hotkeys).toEqual(defaultHotkeys());
  });
});

describe('root classes', () => {
  const base = { accent: 'red', compact: false, reducedMotion: false, interfaceSounds: false, startTab: 'home', theme: 'dark', hotkeys: defaultHotkeys() };
  it.each<[Partial<UiPreferences>, string]>([
    [{}, 'velk-shell theme-dark'],
    [{ theme: 'light' }, 'velk-shell theme-light'],
    [{ theme: 'Light' }, 'velk-shell theme-dark'],
    [{ theme: 'sepia', compact: true }, 'velk-shell theme-dark compact'],
    [{ theme: 'light', compact: true, reducedMotion: true }, 'velk-shell theme-light compact reduced-motion'],
  ])('%j gives %s', (change, classes) => {
    expect(rootClasses({ ...base, ...change })).toBe(classes);
  });
});

it('saving replaces the preferences, writes them whole and announces the change', () => {
  const announced = vi.fn();
  window.addEventListener('pylar-settings-changed', announced);
  const { result } = renderHook(() => useUiPreferences());
  const next = { ...result.current[0], theme: 'light' };
  act(() => result.current[1](next));
  window.removeEventListener('pylar-settings-changed', announced);
  expect(result.current[0]).toEqual(next);
  expect(JSON.parse(localStorage.getItem('pylar-ui')!)).toEqual(next);
  expect(announced).toHaveBeenCalledTimes(1);
});
