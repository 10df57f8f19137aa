import { readStored, storageKeys, storedDefaults, writeStored, type FpsThresholds } from '../shell/storage';
import { isNumber, type Sample } from './sample';

export const keptSamples = 60;
export const keptFpsValues = 60;
// One hour at the default interval of 1 s.
export const recordedSamplesLimit = 3600;

export const waitingStatus = 'Получаем показатели…';
export const unavailableStatus = 'Показатели недоступны';
export const recordingStatus = 'Запись метрик идёт…';
export const savedLogStatus = 'Лог сохранён: ';
export const exportFailedStatus = 'Ошибка экспорта: ';
export const alertStatus = 'Порог предупреждения превышен';

export interface MonitorState {
  samples: Sample[];
  fpsHistory: number[];
  lastPid: number | null;
  recording: boolean;
  recorded: Sample[];
  status: string;
}

export const initialMonitorState: MonitorState = {
  samples: [],
  fpsHistory: [],
  lastPid: null,
  recording: false,
  recorded: [],
  status: waitingStatus,
};

export type MonitorAction =
  | { kind: 'sample'; sample: Sample }
  | { kind: 'status'; text: string }
  | { kind: 'startRecording' }
  | { kind: 'exported'; path: string }
  | { kind: 'exportFailed'; error: string };

const lastOf = <T>(list: T[], count: number) => (list.length > count ? list.slice(list.length - count) : list);

function withSample(state: MonitorState, sample: Sample): MonitorState {
  const frames = sample.frames ?? null;
  const fps = frames?.fps;
  const pid = frames?.pid ?? null;
  let fpsHistory: number[] = [];
  if (isNumber(fps)) fpsHistory = pid !== state.lastPid ? [fps] : lastOf([...state.fpsHistory, fps], keptFpsValues);
  const waiting = state.status.startsWith('Получаем') || state.status.startsWith(unavailableStatus);
  return {
    ...state,
    samples: lastOf([...state.samples, sample], keptSamples),
    fpsHistory,
    lastPid: pid,
    recorded: state.recording ? lastOf([...state.recorded, sample], recordedSamplesLimit) : state.recorded,
    status: waiting ? '' : state.status,
  };
}

export function monitorReducer(state: MonitorState, action: MonitorAction): MonitorState {
  switch (action.kind) {
    case 'sample':
      return withSample(state, action.sample);
    case 'status':
      return { ...state, status: action.text };
    case 'startRecording':
      return { ...state, recording: true, recorded: [], status: recordingStatus };
    case 'exported':
      return { ...state, recording: false, recorded: [], status: savedLogStatus + action.path };
    case 'exportFailed':
      // the samples stay, so the export can be tried again
      return { ...state, status: exportFailedStatus + action.error };
  }
}

// The warning: the GPU too hot, or (while the page is seen) the game's FPS below the minimum.
export function alertHolds(latest: Sample | undefined, thresholds: FpsThresholds, documentVisible: boolean): boolean {
  if (!latest) return false;
  const temperature = isNumber(latest.gpuTemp) ? latest.gpuTemp : 0;
  if (temperature > thresholds.overtemp) return true;
  const fps = latest.frames?.fps;
  return documentVisible && isNumber(fps) && fps < thresholds.lowFps;
}

export const thresholdRanges: Record<keyof FpsThresholds, { min: number; max: number }> = {
  lowFps: { min: 1, max: 300 },
  overtemp: { min: 1, max: 150 },
};

// A field's text as a threshold: empty or not a number changes nothing (null), a number is
// clamped to the field's range.
export function thresholdFromText(field: keyof FpsThresholds, text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  const { min, max } = thresholdRanges[field];
  return Math.min(max, Math.max(min, value));
}

// The stored thresholds over the defaults; a member that is not a number keeps its default.
export function readThresholds(): FpsThresholds {
  const stored = readStored<unknown>(storageKeys.fpsThresholds, null);
  const defaults = storedDefaults.fpsThresholds;
  if (typeof stored !== 'object' || stored === null) return { ...defaults };
  const { lowFps, overtemp } = stored as Partial<Record<keyof FpsThresholds, unknown>>;
  return { lowFps: isNumber(lowFps) ? lowFps : defaults.lowFps, overtemp: isNumber(overtemp) ? overtemp : defaults.overtemp };
}

export function writeThresholds(thresholds: FpsThresholds): void {
  writeStored(storageKeys.fpsThresholds, thresholds);
}
