// The crosshair document as the page shapes it. The core stores whatever the page saves, so every
// document the page reads (from the file or from the other window) is repaired here field by
// field, never rejected.

export type CrosshairShape = 'classic' | 't-shape' | 'dot' | 'ring' | 'chevron' | 'custom';

export interface CrosshairConfig {
  shape: CrosshairShape;
  size: number;
  thickness: number;
  gap: number;
  color: string;
  outlineColor: string;
  outline: number;
  opacity: number;
  enabled: boolean;
  autoToggle: boolean;
  customPath: string;
}

export interface CrosshairPreset {
  id: string;
  name: string;
  config: CrosshairConfig;
  [other: string]: unknown;
}

export interface CrosshairDocument {
  active: CrosshairConfig;
  presets: CrosshairPreset[];
  watchedGames: string[];
}

export const crosshairShapes: readonly { shape: CrosshairShape; label: string }[] = [
  { shape: 'classic', label: 'Классика' },
  { shape: 't-shape', label: 'T-форма' },
  { shape: 'dot', label: 'Точка' },
  { shape: 'ring', label: 'Кольцо' },
  { shape: 'chevron', label: 'Шеврон' },
  { shape: 'custom', label: 'Свой SVG path' },
];

export const crosshairDefaults: CrosshairConfig = {
  shape: 'classic',
  size: 20,
  thickness: 3,
  gap: 5,
  color: '#00ff88',
  outlineColor: '#000000',
  outline: 1,
  opacity: 1,
  enabled: true,
  autoToggle: false,
  customPath: 'M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z',
};

export const defaultWatchedGames: readonly string[] = [
  'r5apex.exe',
  'valorant-win64-shipping.exe',
  'cs2.exe',
  'overwatch.exe',
  'fortniteclient-win64-shipping.exe',
];

export function defaultCrosshairDocument(): CrosshairDocument {
  return { active: { ...crosshairDefaults }, presets: [], watchedGames: [...defaultWatchedGames] };
}

export const customPathLimit = 4096;
export const presetNameLimit = 80;
export const hexColor = /^#[0-9a-fA-F]{6}$/;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

// Characters as the user sees them: a cut never splits a surrogate pair, which would leave text
// that is no valid Unicode.
const characters = (text: string) => Array.from(text);

function number(value: unknown, fallback: number, min: number, max: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, value));
}

export function normalizeCrosshairConfig(input: unknown): CrosshairConfig {
  const given: Json = isObject(input) ? input : {};
  const d = crosshairDefaults;
  const shape = crosshairShapes.some((entry) => entry.shape === given.shape) ? (given.shape as CrosshairShape) : d.shape;
  const color = (value: unknown, fallback: string) => (typeof value === 'string' && hexColor.test(value) ? value : fallback);
  const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);
  const path = given.customPath;
  return {
    shape,
    size: number(given.size, d.size, 2, 80),
    thickness: number(given.thickness, d.thickness, 1, 15),
    gap: number(given.gap, d.gap, 0, 30),
    color: color(given.color, d.color),
    outlineColor: color(given.outlineColor, d.outlineColor),
    outline: number(given.outline, d.outline, 0, 8),
    opacity: number(given.opacity, d.opacity, 0.1, 1),
    enabled: flag(given.enabled, d.enabled),
    autoToggle: flag(given.autoToggle, d.autoToggle),
    customPath: typeof path === 'string' && characters(path).length <= customPathLimit ? path : d.customPath,
  };
}

// id, name and config first, then the preset's other keys sorted, so that the same preset
// has the same text whether it comes from this page or back from the core's file (whose keys are
// sorted).
function normalizePreset(entry: unknown): CrosshairPreset | null {
  if (!isObject(entry)) return null;
  const { id, name, config, ...others } = entry;
  if (typeof id !== 'string' || typeof name !== 'string' || !isObject(config) || Object.keys(config).length === 0) return null;
  const preset: CrosshairPreset = { id, name: characters(name).slice(0, presetNameLimit).join(''), config: normalizeCrosshairConfig(config) };
  for (const key of Object.keys(others).sort()) preset[key] = others[key];
  return preset;
}

export function normalizeCrosshairDocument(input: unknown): CrosshairDocument {
  if (!isObject(input)) return defaultCrosshairDocument();
  return {
    active: normalizeCrosshairConfig(input.active ?? crosshairDefaults),
    presets: Array.isArray(input.presets) ? input.presets.map(normalizePreset).filter((preset) => preset !== null) : [],
    watchedGames: Array.isArray(input.watchedGames)
      ? input.watchedGames.filter((game): game is string => typeof game === 'string' && game.trim() !== '')
      : [...defaultWatchedGames],
  };
}

// The text area's lines as the list: trimmed, empty ones dropped.
export function watchedGamesFromText(text: string): string[] {
  return text
    .split(/\r?\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}
