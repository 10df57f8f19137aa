import type { Category } from '../main/categories';

// A 3D colour table as import_color_lut answers it: size³ triples, red index fastest.
export interface Lut {
  title: string;
  size: number;
  domainMin: [number, number, number];
  domainMax: [number, number, number];
  values: [number, number, number][];
}

export type ZoomMode = 'ellipse' | 'rectangle' | 'fullscreen';
export type ZoomAnchor = 'center' | 'cursor' | 'custom' | 'crosshair';
export type ZoomTrigger = 'hold' | 'toggle';

// The one zoom-and-picture configuration the core keeps in "zoom-visuals.json".
export interface VisualConfig {
  zoom: boolean;
  mode: ZoomMode;
  anchor: ZoomAnchor;
  trigger: ZoomTrigger;
  hotkey: string;
  scale: number;
  width: number;
  height: number;
  x: number;
  y: number;
  duration: number;
  releaseDuration: number;
  sharpness: number;
  shadows: number;
  clarity: number;
  haloGuard: number;
  vibrance: number;
  shadowTemperature: number;
  highlightTemperature: number;
  highlights: number;
  lutStrength: number;
  lut: Lut | null;
  compareHotkey: string;
  wheelZoom: boolean;
  wheelStep: number;
  cycleHotkey: string;
  zoomSteps: number[];
  arrowZoom: boolean;
  arrowSpeed: number;
  borderColor: string;
  borderWidth: number;
  outsideDim: number;
  feather: number;
  lensCrosshair: boolean;
  whiteLimit: number;
  whiteBalance: number;
  edgeGlow: number;
}

export const visualDefaults: Readonly<VisualConfig> = Object.freeze({
  zoom: false,
  mode: 'ellipse',
  anchor: 'center',
  trigger: 'hold',
  hotkey: 'F8',
  scale: 2,
  width: 40,
  height: 45,
  x: 50,
  y: 50,
  duration: 160,
  releaseDuration: 160,
  sharpness: 0,
  shadows: 0,
  clarity: 0,
  haloGuard: 75,
  vibrance: 0,
  shadowTemperature: 0,
  highlightTemperature: 0,
  highlights: 0,
  lutStrength: 0,
  lut: null,
  compareHotkey: 'F10',
  wheelZoom: false,
  wheelStep: 0.25,
  cycleHotkey: 'F9',
  zoomSteps: [1.5, 2, 3],
  arrowZoom: false,
  arrowSpeed: 1,
  borderColor: '#f06469',
  borderWidth: 0,
  outsideDim: 0,
  feather: 0,
  lensCrosshair: false,
  whiteLimit: 100,
  whiteBalance: 0,
  edgeGlow: 0,
});

// The colour fields that profiles, slots, presets and the community library carry, in this order.
export const colorFields = [
  'vibrance',
  'shadowTemperature',
  'highlightTemperature',
  'highlights',
  'lutStrength',
  'lut',
  'sharpness',
  'shadows',
  'clarity',
  'haloGuard',
  'whiteLimit',
  'whiteBalance',
  'edgeGlow',
] as const;

export type ColorField = (typeof colorFields)[number];
export type ColorValues = Pick<VisualConfig, ColorField>;

export function colorValuesOf(config: ColorValues): ColorValues {
  const values = {} as Record<ColorField, unknown>;
  for (const field of colorFields) values[field] = config[field];
  return values as ColorValues;
}

export const colorDefaults: Readonly<ColorValues> = Object.freeze(colorValuesOf(visualDefaults));

// The colour defaults with some fields set: what a quick look, a preset or a profile makes.
export function colorDefaultsWith(values: Partial<ColorValues>): ColorValues {
  return { ...colorDefaults, ...values };
}

// haloGuard only shapes the sharpening, so alone it changes nothing.
export function hasImageEffect(config: ColorValues): boolean {
  return (
    config.sharpness > 0 ||
    config.shadows > 0 ||
    config.clarity > 0 ||
    config.vibrance > 0 ||
    config.shadowTemperature !== 0 ||
    config.highlightTemperature !== 0 ||
    config.highlights > 0 ||
    config.whiteLimit < 100 ||
    config.whiteBalance !== 0 ||
    config.edgeGlow > 0 ||
    (config.lut !== null && config.lutStrength > 0)
  );
}

// The zoom lens exists only in "story"; elsewhere only the picture effects can start processing.
export function canApply(category: Category, target: string, config: VisualConfig): boolean {
  if (category === 'competitive' || target === '') return false;
  return (category === 'story' && config.zoom) || hasImageEffect(config);
}

// What goes to start_visual_capture: outside "story" neither lens nor its crosshair.
export function startConfig(category: Category, config: VisualConfig): VisualConfig {
  return category === 'story' ? config : { ...config, zoom: false, lensCrosshair: false };
}

// A reply of get_zoom_settings over the page's defaults.
export function loadedConfig(reply: unknown): VisualConfig {
  const given = typeof reply === 'object' && reply !== null && !Array.isArray(reply) ? (reply as Partial<VisualConfig>) : {};
  return { ...visualDefaults, ...given };
}

export interface CaptureTarget {
  id: string;
  pid: number;
  title: string;
  process: string;
}

export interface VisualStatus {
  running: boolean;
  visible: boolean;
  zooming: boolean;
  frames: number;
  fps: number;
  ageMs: number;
  scale: number;
  error: number;
  message: string;
}

export interface PreflightReport {
  canStart: boolean;
  supported: boolean;
  primary: boolean;
  sdr: boolean;
  borderless: boolean;
  focused: boolean;
  width: number;
  height: number;
  gpu: string;
  warnings: string[];
}

// Executable names the colour profiles are kept under.
export const processNamePattern = /^[a-z0-9_.-]+\.exe$/;
