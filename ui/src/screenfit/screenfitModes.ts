// ScreenFit's records as the core sends them, and what the page makes of them: the mode key, the
// aspect filter with its order, and the texts of its lines.

export interface MonitorInfo {
  device: string;
  name: string;
  width: number;
  height: number;
  hz: number;
}

export interface DisplayMode {
  width: number;
  height: number;
  hz: number;
}

export interface ScreenFitConfig {
  device: string;
  width: number;
  height: number;
  hz: number;
  scaling: number;
}

export interface ScreenFitStatus {
  active: boolean;
  confirmed: boolean;
  secondsLeft: number;
  auto: boolean;
  profiles: { entries: Record<string, ScreenFitConfig> };
  message: string;
}

export const statusPollMs = 700;

export type AspectFilter = 'all' | '4:3' | '16:10' | '16:9';

export const aspectFilters: readonly { filter: AspectFilter; label: string; ratio: number | null }[] = [
  { filter: 'all', label: 'Все', ratio: null },
  { filter: '4:3', label: '4:3', ratio: 4 / 3 },
  { filter: '16:10', label: '16:10', ratio: 1.6 },
  { filter: '16:9', label: '16:9', ratio: 16 / 9 },
];

// Drivers list modes such as 1366 × 768 as 16:9 though they are not exactly.
export const aspectTolerance = 0.015;

export const scalingOptions: readonly { value: number; label: string }[] = [
  { value: 0, label: 'По настройкам драйвера' },
  { value: 1, label: 'Растянуть на экран' },
  { value: 2, label: 'По центру, без растяжки' },
];

export const modeKey = (mode: DisplayMode) => `${mode.width}x${mode.height}@${mode.hz}`;

export const modeText = (mode: DisplayMode) => `${mode.width}×${mode.height} · ${mode.hz} Гц`;

export const monitorText = (monitor: MonitorInfo, index: number) => `${index + 1}. ${monitor.name} · ${modeText(monitor)}`;

export const profileText = (game: string, mode: DisplayMode) => `${game} · ${modeText(mode)}`;

// The modes the filter lets through, largest first.
export function shownModes(modes: readonly DisplayMode[], filter: AspectFilter): DisplayMode[] {
  const ratio = aspectFilters.find((each) => each.filter === filter)?.ratio ?? null;
  const kept = ratio === null ? [...modes] : modes.filter((mode) => Math.abs(mode.width / mode.height - ratio) < aspectTolerance);
  return kept.sort((a, b) => b.width - a.width || b.height - a.height || b.hz - a.hz);
}

export function statusLine(error: string, status: ScreenFitStatus | null): string {
  if (error) return error;
  if (status?.message) return status.message;
  return status?.active ? 'Режим ScreenFit активен' : 'Исходный режим монитора';
}

// An applied mode that the user has not confirmed yet: the core takes it back when time runs out.
export const awaitsConfirmation = (status: ScreenFitStatus | null) => status?.active === true && !status.confirmed;
