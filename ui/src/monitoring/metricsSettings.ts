// The metrics, HUD and clock settings as the core stores them, and the page's defaults over which
// every reply is merged. The monitoring page, the HUD appearance card and the clock page share it.

export type MetricKind = 'frames' | 'cpu' | 'ram' | 'gpu' | 'gpuTemp' | 'vram' | 'ping';
export type HudCorner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

export interface HudAppearance {
  corner: HudCorner;
  backgroundOpacity: number;
  font: string;
  fontSize: number;
  graph: boolean;
  thresholdColors: boolean;
  hideZoom: boolean;
  holdOnly: boolean;
  holdKey: string;
  highlightLow: boolean;
  highlightDrop: boolean;
  dropPercent: number;
  fpsWarning: number;
  fpsCritical: number;
  customX: number | null;
  customY: number | null;
  clockEnabled: boolean;
  clockSeconds: boolean;
  clockDate: boolean;
  clockScale: number;
  clockX: number | null;
  clockY: number | null;
}

export interface MetricsSettings extends HudAppearance {
  intervalMs: number;
  pingHost: string;
  perCore: boolean;
  overlay: MetricKind[];
}

export const hudAppearanceDefaults: HudAppearance = {
  corner: 'top-left',
  backgroundOpacity: 86,
  font: 'Segoe UI',
  fontSize: 12,
  graph: true,
  thresholdColors: true,
  hideZoom: false,
  holdOnly: false,
  holdKey: 'F12',
  highlightLow: true,
  highlightDrop: true,
  dropPercent: 25,
  fpsWarning: 60,
  fpsCritical: 30,
  customX: null,
  customY: null,
  clockEnabled: false,
  clockSeconds: false,
  clockDate: false,
  clockScale: 1,
  clockX: null,
  clockY: null,
};

export const metricsDefaults: MetricsSettings = {
  intervalMs: 1000,
  pingHost: '1.1.1.1',
  perCore: false,
  overlay: ['frames', 'cpu', 'gpu', 'ram', 'ping'],
  ...hudAppearanceDefaults,
};

// The compact-overlay metrics in checkbox order.
export const metricLabels: ReadonlyArray<readonly [MetricKind, string]> = [
  ['frames', 'Кадры игры'],
  ['cpu', 'CPU'],
  ['ram', 'RAM'],
  ['gpu', 'GPU'],
  ['gpuTemp', 'Температура GPU'],
  ['vram', 'Видеопамять'],
  ['ping', 'Ping'],
];

// A reply of `metrics_settings` or `metrics_configure` over the defaults: members the reply lacks
// keep the default, so an older core's record still fills every field the page sends back.
export function mergeMetricsSettings(reply: unknown): MetricsSettings {
  if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) return { ...metricsDefaults };
  return { ...metricsDefaults, ...(reply as Partial<MetricsSettings>) };
}

// Used and total video memory in GiB with one decimal, as the HUD and the monitoring page show it.
export function formatVram(used: number | null | undefined, total: number | null | undefined): string {
  if (typeof used !== 'number' || typeof total !== 'number' || !Number.isFinite(used) || !Number.isFinite(total)) return 'н/д';
  const gib = (bytes: number) => (bytes / 1073741824).toFixed(1);
  return `${gib(used)} / ${gib(total)} ГБ`;
}
