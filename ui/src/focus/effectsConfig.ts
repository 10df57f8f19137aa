export type FocusShape = 'ellipse' | 'circle' | 'rectangle';

export interface EffectsConfig {
  focus: boolean;
  focusRadius: number;
  dim: number;
  shape: FocusShape;
  x: number;
  y: number;
  softness: number;
}

type NumberField = 'focusRadius' | 'dim' | 'x' | 'y' | 'softness';

export const effectsDefaults: EffectsConfig = { focus: false, focusRadius: 55, dim: 35, shape: 'ellipse', x: 50, y: 50, softness: 15 };

// In the order of the page's sliders.
export const effectsRanges: readonly { field: NumberField; label: string; min: number; max: number }[] = [
  { field: 'focusRadius', label: 'Область фокуса', min: 25, max: 85 },
  { field: 'dim', label: 'Затемнение', min: 0, max: 70 },
  { field: 'softness', label: 'Мягкость краёв', min: 0, max: 40 },
  { field: 'x', label: 'Центр по X', min: 0, max: 100 },
  { field: 'y', label: 'Центр по Y', min: 0, max: 100 },
];

export const focusShapes: readonly { shape: FocusShape; label: string }[] = [
  { shape: 'ellipse', label: 'Овал' },
  { shape: 'circle', label: 'Круг' },
  { shape: 'rectangle', label: 'Прямоугольник' },
];

export function sanitizeEffects(input: unknown): EffectsConfig {
  const given = input !== null && typeof input === 'object' ? (input as Record<string, unknown>) : {};
  const config = { ...effectsDefaults, focus: given.focus === true };
  for (const { field, min, max } of effectsRanges) {
    const value = given[field];
    config[field] = typeof value === 'number' && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : effectsDefaults[field];
  }
  config.shape = given.shape === 'circle' || given.shape === 'rectangle' ? given.shape : 'ellipse';
  return config;
}

export const focusQuickModes: readonly { name: string; config: Partial<EffectsConfig> }[] = [
  { name: 'Мягкий', config: { focus: true, shape: 'ellipse', focusRadius: 72, dim: 18, softness: 24, x: 50, y: 50 } },
  { name: 'Тактика', config: { focus: true, shape: 'circle', focusRadius: 48, dim: 35, softness: 12, x: 50, y: 50 } },
  { name: 'Широкий обзор', config: { focus: true, shape: 'rectangle', focusRadius: 82, dim: 12, softness: 8, x: 50, y: 50 } },
];

// The vignette's geometry in a w × h box.
export function vignetteGeometry(config: EffectsConfig, width: number, height: number) {
  return {
    cx: (width * config.x) / 100,
    cy: (height * config.y) / 100,
    rx: (width * config.focusRadius) / 200,
    ry: (height * config.focusRadius) / 200,
    sigma: (Math.min(width, height) * config.softness) / 1000,
  };
}
