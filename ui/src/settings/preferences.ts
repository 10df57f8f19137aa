import { useCallback, useState } from 'react';
import { readStored, storageKeys, writeStored } from '../shell/storage';
import { isModuleId } from '../main/navigation';

export interface HotkeySettings {
  velk: string;
  crosshair: string;
  hideOverlays: string;
  fps: string;
  quickPanel: string;
  fullPanel: string;
  replay: string;
  screenshot: string;
}

export interface UiPreferences {
  accent: string;
  compact: boolean;
  reducedMotion: boolean;
  interfaceSounds: boolean;
  startTab: string;
  theme: string;
  hotkeys: HotkeySettings;
}

export function defaultHotkeys(): HotkeySettings {
  return { velk: '', crosshair: '', hideOverlays: '', fps: '', quickPanel: '', fullPanel: '', replay: '', screenshot: '' };
}

function systemAsksReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function defaultPreferences(): UiPreferences {
  return {
    accent: 'red',
    compact: false,
    reducedMotion: systemAsksReducedMotion(),
    interfaceSounds: false,
    startTab: 'home',
    theme: 'dark',
    hotkeys: defaultHotkeys(),
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// The defaults overlaid field by field with what is stored; the hotkeys likewise, so all eight
// keys are present and stored extra keys stay.
export function readPreferences(): UiPreferences {
  const defaults = defaultPreferences();
  const stored = readStored<unknown>(storageKeys.ui, defaults);
  if (!isObject(stored)) return defaults;
  const merged = { ...defaults, ...stored } as UiPreferences;
  merged.startTab = isModuleId(stored.startTab) ? stored.startTab : 'home';
  merged.hotkeys = { ...defaults.hotkeys, ...(isObject(stored.hotkeys) ? stored.hotkeys : {}) } as HotkeySettings;
  return merged;
}

// The preferences and the one way to replace them: written whole to storage at once.
export function useUiPreferences(): [UiPreferences, (next: UiPreferences) => void] {
  const [preferences, setPreferences] = useState(readPreferences);
  const savePreferences = useCallback((next: UiPreferences) => {
    setPreferences(next);
    writeStored(storageKeys.ui, next);
  }, []);
  return [preferences, savePreferences];
}

export function rootClasses(preferences: UiPreferences): string {
  return [
    'velk-shell',
    preferences.theme === 'light' ? 'theme-light' : 'theme-dark',
    preferences.compact ? 'compact' : null,
    preferences.reducedMotion ? 'reduced-motion' : null,
  ]
    .filter(Boolean)
    .join(' ');
}
