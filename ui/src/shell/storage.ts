import { pageEvents } from './pageEvents';

// Every key the page keeps in web storage; values are JSON texts.
export const storageKeys = {
  ui: 'pylar-ui',
  vision: 'pylar-vision',
  visionProfiles: 'vision-profiles',
  fpsThresholds: 'pylar-fps-thresholds',
  restorePaused: 'pylar-restore-paused',
  quickStart: 'pylar-quick-start',
  navDrawers: 'pylar-nav-drawers',
  cloudAuto: 'pylar-cloud-auto',
  updateDeferred: 'pylar-update-deferred',
  changelogSeen: 'pylar-changelog-seen',
} as const;

export type StorageKey = (typeof storageKeys)[keyof typeof storageKeys];

// Writing one of these raises "pylar-settings-changed"; a cloud copy carries exactly these.
export const syncedStorageKeys: readonly string[] = [
  storageKeys.ui,
  storageKeys.vision,
  storageKeys.fpsThresholds,
  storageKeys.visionProfiles,
];

export interface VisionFilter {
  brightness: number;
  contrast: number;
  gamma: number;
  saturation: number;
  hue: number;
  temperature: number;
}

export interface FpsThresholds {
  lowFps: number;
  overtemp: number;
}

export interface QuickStartState {
  hidden: boolean;
  done: string[];
}

export interface UpdateDeferral {
  version: string;
  until: number;
}

// Values used when a key is absent or unreadable ("pylar-ui" has its own, with the preferences).
export const storedDefaults = {
  vision: { brightness: 100, contrast: 100, gamma: 1, saturation: 100, hue: 0, temperature: 0 } as VisionFilter,
  visionProfiles: {} as Record<string, VisionFilter>,
  fpsThresholds: { lowFps: 45, overtemp: 85 } as FpsThresholds,
  restorePaused: false,
  quickStart: { hidden: false, done: [] } as QuickStartState,
  navDrawers: ['visual', 'system'],
  cloudAuto: false,
  changelogSeen: '0.0.0',
};

// Keys from before the rename are still read, never written.
export function legacyStorageKey(key: string): string | null {
  return key.startsWith('pylar-') ? 'vexor-' + key.slice('pylar-'.length) : null;
}

export function readStored<T>(key: string, fallback: T): T {
  const legacy = legacyStorageKey(key);
  try {
    let text = window.localStorage.getItem(key);
    if (!text && legacy) text = window.localStorage.getItem(legacy);
    if (!text) return fallback;
    return JSON.parse(text) as T;
  } catch {
    for (const bad of legacy ? [key, legacy] : [key]) {
      try {
        window.localStorage.removeItem(bad);
      } catch {
        // storage unavailable: nothing more to clean
      }
    }
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    const text = JSON.stringify(value);
    // undefined and functions have no JSON text; storing "undefined" would only be unreadable later
    if (text === undefined) return;
    window.localStorage.setItem(key, text);
  } catch {
    return;
  }
  if (syncedStorageKeys.includes(key)) window.dispatchEvent(new Event(pageEvents.settingsChanged));
}
