import type { VisionFilter } from '../shell/storage';

export type VisionSettings = VisionFilter;
export type VisionField = keyof VisionSettings;

export interface VisionRange {
  field: VisionField;
  label: string;
  min: number;
  max: number;
  neutral: number;
  step?: number;
}

// In the order the sliders show them.
export const visionRanges: readonly VisionRange[] = [
  { field: 'brightness', label: 'Яркость изображения', min: 70, max: 130, neutral: 100 },
  { field: 'contrast', label: 'Контраст', min: 50, max: 150, neutral: 100 },
  { field: 'gamma', label: 'Гамма', min: 0.5, max: 2, neutral: 1, step: 0.01 },
  { field: 'saturation', label: 'Насыщенность', min: 0, max: 200, neutral: 100 },
  { field: 'hue', label: 'Сдвиг оттенка', min: -180, max: 180, neutral: 0 },
  { field: 'temperature', label: 'Температура', min: -100, max: 100, neutral: 0 },
];

export const neutralVision: VisionSettings = { brightness: 100, contrast: 100, gamma: 1, saturation: 100, hue: 0, temperature: 0 };

const limited = (value: unknown, min: number, max: number, neutral: number) =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : neutral;

export function sanitizeVision(input: unknown): VisionSettings {
  const given = input !== null && typeof input === 'object' ? (input as Record<string, unknown>) : {};
  const settings = { ...neutralVision };
  for (const { field, min, max, neutral } of visionRanges) settings[field] = limited(given[field], min, max, neutral);
  return settings;
}

// Game executable name, lower-cased, to its settings.
export function sanitizeProfiles(input: unknown): Record<string, VisionSettings> {
  const profiles: Record<string, VisionSettings> = {};
  if (input === null || typeof input !== 'object' || Array.isArray(input)) return profiles;
  for (const [name, settings] of Object.entries(input)) profiles[name.toLowerCase()] = sanitizeVision(settings);
  return profiles;
}

export const profileNamePattern = /^[a-z0-9_.-]{1,120}\.exe$/;

// The cleaned name, or null when it is no executable name a profile can have.
export function profileName(typed: string): string | null {
  const name = typed.trim().toLowerCase();
  return profileNamePattern.test(name) ? name : null;
}

type PresetValues = [number, number, number, number, number, number];
const preset = (name: string, [brightness, contrast, gamma, saturation, hue, temperature]: PresetValues) => ({
  name,
  settings: { brightness, contrast, gamma, saturation, hue, temperature },
});
export const visionPresets: readonly { name: string; settings: VisionSettings }[] = [
  preset('FPS', [108, 118, 1.08, 116, 0, 0]),
  preset('Кино', [96, 108, 0.95, 108, 0, 8]),
  preset('Контраст', [102, 130, 1.08, 105, 0, 0]),
  preset('Тёплый', [100, 100, 1, 104, -3, 25]),
  preset('Холодный', [100, 100, 1, 102, 3, -25]),
];

export interface FilterResult {
  colorEffect: boolean;
  gammaRamp: boolean;
}

export function filterResultText(result: Partial<FilterResult> | null | undefined): string {
  if (result?.colorEffect === true && result.gammaRamp === true) return 'Системный фильтр и гамма применены';
  if (result?.colorEffect === true) return 'Цветовая матрица применена · gamma ramp отклонена драйвером/HDR';
  return 'Windows не применил системный цветофильтр';
}

// MCCS luminance (VCP code 16) for the slider's 70..130 %.
export const luminanceCode = 16;
export function hardwareBrightness(brightness: number): number {
  return Math.min(100, Math.max(0, Math.round(((brightness - 70) / 60) * 100)));
}

// The CSS look of the preview; gamma and cool temperatures have no CSS counterpart.
export function previewFilter(settings: VisionSettings): string {
  const sepia = Math.max(0, settings.temperature / 100) * 0.35;
  return `brightness(${settings.brightness}%) contrast(${settings.contrast}%) saturate(${settings.saturation}%) hue-rotate(${settings.hue}deg) sepia(${sepia})`;
}

// Labels of the System Vision tab: a settings-search hit on one of them opens that tab.
export const systemTabLabels: readonly string[] = [
  'Гамма',
  'Яркость изображения',
  'Контраст',
  'Насыщенность',
  'Температура',
  'Сдвиг оттенка',
  'Дополнительная теплота',
  'Плавный переход, минут',
];
