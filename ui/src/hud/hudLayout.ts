// What the HUD draws, worked out apart from drawing it: tones, the FPS drop, the retained samples,
// the frame-time graph, and where the edit stage puts its boxes.

import { mergeMetricsSettings, metricsDefaults, type HudCorner, type MetricKind, type MetricsSettings } from '../monitoring/metricsSettings';
import { formatVram, type FrameSnapshot, type Sample } from '../monitoring/sample';

// A "metrics-update" sample as the HUD reads it: any member may be missing.
export type HudSample = Partial<Omit<Sample, 'frames' | 'settings'>> & {
  frames?: Partial<FrameSnapshot>;
  settings?: Partial<MetricsSettings>;
};

export interface Activity {
  hud: boolean;
  competitive: boolean;
  editMode: boolean;
}

export const idleActivity: Activity = { hud: false, competitive: false, editMode: false };

export type Tone = 'good' | 'warn' | 'bad' | 'neutral';

export const present = (value: number | null | undefined): value is number => typeof value === 'number' && Number.isFinite(value);

export function thresholdTone(value: number | null | undefined, warn: number, critical: number, lowerIsWorse: boolean): Tone {
  if (!present(value)) return 'neutral';
  if (lowerIsWorse) {
    if (value < critical) return 'bad';
    if (value < warn) return 'warn';
    return 'good';
  }
  if (value >= critical) return 'bad';
  if (value >= warn) return 'warn';
  return 'good';
}

// A sudden fall against the mean of the last (up to) 8 earlier positive values; three are needed.
export function isFpsDrop(current: number | null | undefined, earlier: ReadonlyArray<number | null | undefined>, dropPercent: number): boolean {
  const kept = earlier.filter((value): value is number => present(value) && value > 0).slice(-8);
  if (!present(current) || kept.length < 3) return false;
  const mean = kept.reduce((sum, value) => sum + value, 0) / kept.length;
  return current < mean * (1 - dropPercent / 100);
}

export const retainedSamples = 60;

// The samples of one game process: a new process starts the list afresh.
export function retainSample(samples: readonly HudSample[], sample: HudSample): HudSample[] {
  const last = samples.at(-1);
  if (last && (last.frames?.pid ?? null) !== (sample.frames?.pid ?? null)) return [sample];
  return [...samples, sample].slice(-retainedSamples);
}

export function sampleSettings(sample: HudSample | undefined): MetricsSettings {
  return sample?.settings ? mergeMetricsSettings(sample.settings) : { ...metricsDefaults };
}

export function whole(value: number | null | undefined, missing = '—'): string {
  return present(value) ? Math.round(value).toFixed(0) : missing;
}

export function decimals(value: number | null | undefined, digits: number, missing = '—'): string {
  return present(value) ? value.toFixed(digits) : missing;
}

// The glass behind the HUD and the clock: the settings' opacity scaled by the layout's own factor.
export function glassBackground(backgroundOpacity: number, factor: number): string {
  const share = Math.min(1, Math.max(0, backgroundOpacity / 100));
  return `rgba(11, 17, 29, ${(share * factor).toFixed(2)})`;
}

// FPS and its tone, the drop included; tones only while threshold colours are on.
export interface FpsReading {
  tone: Tone;
  drop: boolean;
}

export function fpsReading(samples: readonly HudSample[], settings: MetricsSettings): FpsReading {
  const latest = samples.at(-1);
  const fps = latest?.frames?.fps;
  const drop =
    settings.highlightDrop &&
    isFpsDrop(
      fps,
      samples.slice(0, -1).map((sample) => sample.frames?.fps),
      settings.dropPercent,
    );
  return { tone: drop ? 'bad' : fpsTone(fps, settings), drop };
}

// Frame rates (the FPS and the 1% low) against the settings' thresholds.
export function fpsTone(value: number | null | undefined, settings: MetricsSettings): Tone {
  return settings.thresholdColors ? thresholdTone(value, settings.fpsWarning, settings.fpsCritical, true) : 'neutral';
}

export interface Chip {
  metric: string;
  label: string;
  value: string;
  tone: Tone;
}

const chipThresholds: Record<string, [number, number]> = {
  cpu: [80, 95],
  ram: [75, 90],
  gpu: [85, 98],
  gpuTemp: [75, 85],
  ping: [50, 100],
};

function chipFor(metric: string, sample: HudSample | undefined): Omit<Chip, 'tone'> & { reading: number | null | undefined } {
  // a missing value carries no unit: "н/д%" or "н/дмс" read as one word
  const withUnit = (value: number | null | undefined, unit: string) => (present(value) ? `${whole(value)}${unit}` : 'н/д');
  switch (metric) {
    case 'cpu':
      return { metric, label: 'CPU', value: withUnit(sample?.cpu, '%'), reading: sample?.cpu };
    case 'ram':
      return { metric, label: 'RAM', value: withUnit(sample?.ram, '%'), reading: sample?.ram };
    case 'gpu':
      return { metric, label: 'GPU', value: withUnit(sample?.gpuLoad, '%'), reading: sample?.gpuLoad };
    case 'gpuTemp':
      return { metric, label: 'GPU', value: withUnit(sample?.gpuTemp, '°'), reading: sample?.gpuTemp };
    case 'vram':
      return { metric, label: 'VRAM', value: formatVram(sample?.vramUsed, sample?.vramTotal), reading: null };
    case 'ping':
      return { metric, label: 'Ping', value: withUnit(sample?.ping, 'мс'), reading: sample?.ping };
    default:
      return { metric, label: metric, value: 'н/д', reading: null };
  }
}

// One chip per listed metric other than the frames, in list order.
export function hudChips(sample: HudSample | undefined, settings: MetricsSettings): Chip[] {
  return settings.overlay
    .filter((metric) => metric !== 'frames')
    .map((metric) => {
      const { reading, ...chip } = chipFor(metric, sample);
      const limits = chipThresholds[metric];
      const tone = settings.thresholdColors && limits ? thresholdTone(reading, limits[0], limits[1], false) : 'neutral';
      return { ...chip, tone };
    });
}

// Polylines of a graph whose values may be missing: a missing value ends the current run, and
// the next present value begins a new one.
export function graphRuns(values: ReadonlyArray<number | null | undefined>, point: (value: number, index: number, count: number) => [number, number]): string[] {
  const runs: string[][] = [];
  let current: string[] = [];
  values.forEach((value, index) => {
    if (!present(value)) {
      if (current.length > 0) runs.push(current);
      current = [];
      return;
    }
    const [x, y] = point(value, index, values.length);
    current.push(`${round2(x)},${round2(y)}`);
  });
  if (current.length > 0) runs.push(current);
  return runs.map((run) => run.join(' '));
}

const round2 = (value: number) => Math.round(value * 100) / 100;

export const frameGraphBox = { width: 240, height: 20 };

// The frame times of the retained samples in the 240 × 20 box.
export function frameTimeRuns(samples: readonly HudSample[]): string[] {
  const values = samples.map((sample) => sample.frames?.frameMs);
  const scale = Math.max(16.7, ...values.filter(present));
  return graphRuns(values, (value, index, count) => [(index / Math.max(1, count - 1)) * frameGraphBox.width, 18 - (Math.min(scale, value) / scale) * 14]);
}

export const hudCornerLabels: ReadonlyArray<readonly [HudCorner, string]> = [
  ['top-left', 'Слева сверху'],
  ['top-right', 'Справа сверху'],
  ['bottom-left', 'Слева снизу'],
  ['bottom-right', 'Справа снизу'],
];

// The edit-mode metric toggles in order.
export const hudMetricChips: ReadonlyArray<readonly [MetricKind, string]> = [
  ['frames', 'FPS'],
  ['cpu', 'CPU'],
  ['gpu', 'GPU'],
  ['gpuTemp', '°C'],
  ['ram', 'RAM'],
  ['vram', 'VRAM'],
  ['ping', 'Ping'],
];

export function toggledMetric(overlay: readonly MetricKind[], metric: MetricKind): MetricKind[] {
  const next = overlay.includes(metric) ? overlay.filter((each) => each !== metric) : [...overlay, metric];
  return next.length > 0 ? next : ['frames'];
}

export const edgeMargin = 24;

export interface Size {
  width: number;
  height: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// A corner as fractions of the free space, with the margin the core keeps; the competitive HUD
// always sits at the top right.
export function cornerFractions(corner: HudCorner | string, competitive: boolean, box: Size, window: Size): [number, number] {
  const right = competitive || corner.endsWith('right');
  const bottom = !competitive && corner.startsWith('bottom');
  const px = right ? Math.max(0, window.width - box.width - edgeMargin) : edgeMargin;
  const py = bottom ? Math.max(0, window.height - box.height - edgeMargin) : edgeMargin;
  return [clamp(px / Math.max(1, window.width - box.width), 0, 1), clamp(py / Math.max(1, window.height - box.height), 0, 1)];
}

export function placeBox([x, y]: readonly [number, number], box: Size, window: Size): { left: number; top: number } {
  return { left: Math.round(x * Math.max(0, window.width - box.width)), top: Math.round(y * Math.max(0, window.height - box.height)) };
}

export function percent(fraction: number): number {
  return Math.round(fraction * 100);
}

const snapDistance = 16;
const edgeSnap = 28;

// One axis of a dragged box within its free space: the centre pulls from 16 px, an edge from 28 px
// to the 24 px margin.
export function snapAxis(position: number, free: number): { position: number; centred: boolean } {
  const centre = free / 2;
  if (Math.abs(position - centre) < snapDistance) return { position: centre, centred: true };
  if (position < edgeSnap) return { position: edgeMargin, centred: false };
  if (free - position < edgeSnap) return { position: Math.max(0, free - edgeMargin), centred: false };
  return { position, centred: false };
}

export interface DragResult {
  fractions: [number, number];
  centred: [boolean, boolean];
}

// The box's new place for a pointer at (x, y) with the grab offset inside the box.
export function dragTo(pointer: readonly [number, number], offset: readonly [number, number], box: Size, window: Size): DragResult {
  const freeX = Math.max(1, window.width - box.width);
  const freeY = Math.max(1, window.height - box.height);
  const x = snapAxis(clamp(pointer[0] - offset[0], 0, freeX), freeX);
  const y = snapAxis(clamp(pointer[1] - offset[1], 0, freeY), freeY);
  const four = (value: number) => Math.round(value * 10000) / 10000;
  return { fractions: [four(x.position / freeX), four(y.position / freeY)], centred: [x.centred, y.centred] };
}

// "Сброс" of the edit mode: the place and look of the HUD and the clock, nothing else.
export function resetPlacement(settings: MetricsSettings): MetricsSettings {
  return { ...settings, corner: 'top-left', customX: null, customY: null, clockX: null, clockY: null, fontSize: 12, backgroundOpacity: 86 };
}
