import type { MetricsSettings } from './metricsSettings';

// The frame-rate status: the reply of `frame_status` and the `frames` member of every sample.
export interface FrameSnapshot {
  running: boolean;
  autoMode: boolean;
  pid: number | null;
  target: string;
  fps: number | null;
  frameMs: number | null;
  low1: number | null;
  samples: number;
  message: string;
  needsPermission: boolean;
}

// One window that frame capture can measure (an element of the `frame_targets` reply).
export interface CaptureTarget {
  id: string;
  pid: number;
  title: string;
  process: string;
}

// One metrics sample: the payload of "metrics-update" and an element of `export_metrics`.
// The page sends recorded samples back exactly as they arrived.
export interface Sample {
  timestamp: number;
  cpu: number | null;
  ram: number;
  cpuCores: number[];
  gpuLoad: number | null;
  gpuTemp: number | null;
  gpuName: string;
  vramUsed: number | null;
  vramTotal: number | null;
  cpuTemp: number | null;
  ping: number | null;
  packetLoss: number | null;
  pingHistory: (number | null)[];
  pingMessage: string;
  ownCpu: number | null;
  sampleMs: number;
  settings: MetricsSettings;
  frames: FrameSnapshot;
}

export const idleFrameMessage = 'Авто-FPS включается сразу при запуске оверлея или вкладки метрик';

export const idleFrameSnapshot: FrameSnapshot = {
  running: false,
  autoMode: true,
  pid: null,
  target: '',
  fps: null,
  frameMs: null,
  low1: null,
  samples: 0,
  message: idleFrameMessage,
  needsPermission: false,
};

export const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// A figure with the given decimals, "—" when the value is missing.
export function figure(value: unknown, decimals = 0): string {
  return isNumber(value) ? value.toFixed(decimals) : '—';
}

// A value as the core sent it, or `missing` when there is none.
export function asReceived(value: unknown, missing = 'н/д'): string {
  return value === null || value === undefined ? missing : String(value);
}

const gib = 1073741824;

// Dedicated video memory, used / total in GiB.
export function formatVram(used: unknown, total: unknown): string {
  if (!isNumber(used) || !isNumber(total)) return 'н/д';
  return `${(used / gib).toFixed(1)} / ${(total / gib).toFixed(1)} ГБ`;
}
