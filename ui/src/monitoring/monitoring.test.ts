import { afterEach, describe, expect, it } from 'vitest';
import { fpsGraphLabel, fpsPoints, pingRuns } from './graphs';
import { alertHolds, initialMonitorState, monitorReducer, readThresholds, thresholdFromText, type MonitorAction, type MonitorState } from './monitorState';
import { metricsSample } from '../test/metricsSample';
import { formatVram, type Sample } from './sample';

const sample = metricsSample;

const run = (actions: MonitorAction[], from: MonitorState = initialMonitorState) => actions.reduce(monitorReducer, from);
const fpsOf = (fps: number | null, pid: number | null = 7) => ({ kind: 'sample', sample: sample({ fps, pid }) }) as const;

describe('samples on the monitoring page', () => {
  it('keeps the FPS history of one process, restarts it for another and empties it without a figure', () => {
    let state = run([fpsOf(60), fpsOf(61), fpsOf(62)]);
    expect(state.fpsHistory).toEqual([60, 61, 62]);
    state = run([fpsOf(144, 8)], state);
    expect(state.fpsHistory).toEqual([144]);
    expect(state.lastPid).toBe(8);
    state = run([fpsOf(null, 8)], state);
    expect(state.fpsHistory).toEqual([]);
    // the same process again after a gap starts from the new value alone
    expect(run([fpsOf(90, 8)], state).fpsHistory).toEqual([90]);
  });

  it('holds the last 60 samples and FPS values', () => {
    const state = run(Array.from({ length: 75 }, (_, i) => fpsOf(i)));
    expect(state.samples).toHaveLength(60);
    expect(state.samples[0].frames.fps).toBe(15);
    expect(state.fpsHistory).toEqual(Array.from({ length: 60 }, (_, i) => i + 15));
  });

  it.each([
    ['Получаем показатели…', ''],
    ['Показатели недоступны', ''],
    ['Запись метрик идёт…', 'Запись метрик идёт…'],
    ['Лог сохранён: /tmp/metrics-1.json', 'Лог сохранён: /tmp/metrics-1.json'],
  ])('a sample after the status %j leaves %j', (status, left) => {
    expect(run([fpsOf(60)], { ...initialMonitorState, status }).status).toBe(left);
  });

  it('records only while recording, the newest 3600 at most, and keeps them when the export fails', () => {
    let state = run([fpsOf(1), { kind: 'startRecording' }]);
    expect(state).toMatchObject({ recording: true, recorded: [], status: 'Запись метрик идёт…' });
    state = run(Array.from({ length: 3605 }, (_, i) => fpsOf(i)), state);
    expect(state.recorded).toHaveLength(3600);
    expect(state.recorded[0].frames.fps).toBe(5);
    expect(state.recorded[3599].frames.fps).toBe(3604);

    state = run([{ kind: 'exportFailed', error: 'Отказано в доступе (os error 5)' }], state);
    expect(state).toMatchObject({ recording: true, status: 'Ошибка экспорта: Отказано в доступе (os error 5)' });
    expect(state.recorded).toHaveLength(3600);

    state = run([{ kind: 'exported', path: 'C:\\data\\metrics-9.json' }, fpsOf(5)], state);
    expect(state).toMatchObject({ recording: false, recorded: [], status: 'Лог сохранён: C:\\data\\metrics-9.json' });
  });

  it('starting a recording again empties the list', () => {
    const state = run([{ kind: 'startRecording' }, fpsOf(1), fpsOf(2), { kind: 'startRecording' }]);
    expect(state.recorded).toEqual([]);
  });
});

describe('the warning', () => {
  const limits = { lowFps: 45, overtemp: 85 };
  it.each<[string, Sample | undefined, boolean, boolean]>([
    ['no sample yet', undefined, true, false],
    ['a hot GPU', sample({}, { gpuTemp: 86 }), false, true],
    ['a GPU at the limit', sample({}, { gpuTemp: 85 }), true, false],
    ['no GPU temperature, even with a limit below zero', sample({}, { gpuTemp: null }), true, false],
    ['low FPS on a visible page', sample({ fps: 44 }), true, true],
    ['low FPS on a hidden page', sample({ fps: 44 }), false, false],
    ['FPS at the minimum', sample({ fps: 45 }), true, false],
    ['no FPS', sample({ fps: null }), true, false],
  ])('%s', (_, latest, visible, holds) => {
    expect(alertHolds(latest, limits, visible)).toBe(holds);
  });

  it('a null temperature counts as 0, not as hot', () => {
    expect(alertHolds(sample({}, { gpuTemp: null }), { lowFps: 45, overtemp: -1 }, true)).toBe(true);
  });
});

describe('threshold fields', () => {
  it.each<['lowFps' | 'overtemp', string, number | null]>([
    ['lowFps', '', null],
    ['lowFps', '  ', null],
    ['lowFps', 'abc', null],
    ['lowFps', '0', 1],
    ['lowFps', '400', 300],
    ['overtemp', '400', 150],
    ['overtemp', '-5', 1],
    ['lowFps', '59.5', 59.5],
    ['overtemp', '90', 90],
  ])('%s from %j gives %j', (field, text, value) => {
    expect(thresholdFromText(field, text)).toBe(value);
  });

  afterEach(() => localStorage.clear());
  it.each<[string | null, { lowFps: number; overtemp: number }]>([
    [null, { lowFps: 45, overtemp: 85 }],
    ['{"lowFps":30,"overtemp":70}', { lowFps: 30, overtemp: 70 }],
    ['{"lowFps":"30"}', { lowFps: 45, overtemp: 85 }],
    ['[1,2]', { lowFps: 45, overtemp: 85 }],
    ['not json', { lowFps: 45, overtemp: 85 }],
  ])('stored %j reads as %j', (stored, thresholds) => {
    if (stored !== null) localStorage.setItem('pylar-fps-thresholds', stored);
    expect(readThresholds()).toEqual(thresholds);
  });

  it('the legacy key is read while the new one is empty', () => {
    localStorage.setItem('vexor-fps-thresholds', '{"lowFps":50,"overtemp":80}');
    expect(readThresholds()).toEqual({ lowFps: 50, overtemp: 80 });
  });
});

describe('graphs', () => {
  it('ping lines break at missing answers and scale to at least 50 ms', () => {
    expect(pingRuns([null, 25, 50, null, null, 10, null])).toEqual([
      [
        [100, 40],
        [200, 5],
      ],
      [[500, 61]],
    ]);
    // above 50 the largest value sets the scale
    expect(pingRuns([100, 50])).toEqual([
      [
        [0, 5],
        [600, 40],
      ],
    ]);
    expect(pingRuns([null, null])).toEqual([]);
    expect(pingRuns([])).toEqual([]);
  });

  it('one ping value sits at the left edge', () => {
    expect(pingRuns([0])).toEqual([[[0, 75]]]);
  });

  it('FPS points scale to at least 120', () => {
    expect(fpsPoints([60, 120, 0])).toEqual([
      [0, 75],
      [300, 10],
      [600, 140],
    ]);
    expect(fpsPoints([240, 120])).toEqual([
      [0, 10],
      [600, 75],
    ]);
    expect(fpsPoints([30])).toEqual([[0, 140 - 32.5]]);
  });

  it('the FPS graph tells the count and the last value', () => {
    expect(fpsGraphLabel([60, 59])).toBe('FPS выбранной игры за 2 измерений, сейчас 59 кадров в секунду');
    expect(fpsGraphLabel([])).toBe('FPS выбранной игры за 0 измерений, сейчас 0 кадров в секунду');
  });
});

describe('video memory', () => {
  it.each<[unknown, unknown, string]>([
    [2147483648, 8589934592, '2.0 / 8.0 ГБ'],
    [1610612736, 12884901888, '1.5 / 12.0 ГБ'],
    [0, 4294967296, '0.0 / 4.0 ГБ'],
    [null, 8589934592, 'н/д'],
    [2147483648, null, 'н/д'],
    [undefined, undefined, 'н/д'],
  ])('%j of %j', (used, total, text) => {
    expect(formatVram(used, total)).toBe(text);
  });
});
