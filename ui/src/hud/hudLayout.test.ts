import { describe, expect, it } from 'vitest';
import { metricsDefaults, type MetricsSettings } from '../monitoring/metricsSettings';
import {
  cornerFractions,
  dragTo,
  fpsReading,
  frameTimeRuns,
  glassBackground,
  hudChips,
  isFpsDrop,
  placeBox,
  resetPlacement,
  retainSample,
  snapAxis,
  thresholdTone,
  toggledMetric,
  type HudSample,
} from './hudLayout';

const settings = (fields: Partial<MetricsSettings> = {}): MetricsSettings => ({ ...metricsDefaults, ...fields });
const fpsSamples = (...values: (number | null)[]): HudSample[] => values.map((fps) => ({ frames: { pid: 7, fps } }));

describe('threshold tones', () => {
  it.each<[number | null | undefined, string]>([
    [null, 'neutral'],
    [undefined, 'neutral'],
    [Number.NaN, 'neutral'],
    [Infinity, 'neutral'],
    [29.9, 'bad'],
    [30, 'warn'],
    [59.99, 'warn'],
    [60, 'good'],
  ])('an FPS of %s is %s against 60/30', (value, tone) => {
    expect(thresholdTone(value, 60, 30, true)).toBe(tone);
  });

  it.each<[number | null, string]>([
    [null, 'neutral'],
    [79.9, 'good'],
    [80, 'warn'],
    [94.9, 'warn'],
    [95, 'bad'],
  ])('a CPU load of %s is %s against 80/95', (value, tone) => {
    expect(thresholdTone(value, 80, 95, false)).toBe(tone);
  });
});

describe('FPS drop', () => {
  it.each<[string, number | null, (number | null)[], boolean]>([
    ['fewer than 3 earlier positive values', 10, [100, 100], false],
    ['nulls, zeros and negatives do not count', 10, [100, null, 0, -5, 100], false],
    ['three earlier values and a fall past 25 %', 74, [100, 100, 100], true],
    ['exactly 25 % lower is no drop', 75, [100, 100, 100], false],
    ['no current value', null, [100, 100, 100], false],
    // the mean of the last 8 kept values only: 8 × 60 after an old 1000
    ['only the last 8 values make the mean', 50, [1000, 60, 60, 60, 60, 60, 60, 60, 60], false],
  ])('%s', (_, current, earlier, drop) => {
    expect(isFpsDrop(current, earlier, 25)).toBe(drop);
  });

  it('with threshold colours off every value is neutral, yet a drop still shows bad', () => {
    const plain = settings({ thresholdColors: false });
    expect(fpsReading(fpsSamples(20), plain)).toEqual({ tone: 'neutral', drop: false });
    expect(fpsReading(fpsSamples(100, 100, 100, 20), plain)).toEqual({ tone: 'bad', drop: true });
    expect(fpsReading(fpsSamples(100, 100, 100, 20), settings({ thresholdColors: false, highlightDrop: false }))).toEqual({ tone: 'neutral', drop: false });
    expect(fpsReading(fpsSamples(100, 100, 100, 20), settings({ dropPercent: 75 }))).toEqual({ tone: 'bad', drop: true });
    expect(fpsReading(fpsSamples(100, 100, 100, 45), settings())).toEqual({ tone: 'bad', drop: true });
    expect(fpsReading(fpsSamples(50, 50, 50, 45), settings())).toEqual({ tone: 'warn', drop: false });
  });
});

describe('retained samples', () => {
  it('keeps 60 samples of one process and restarts for a new one', () => {
    let samples: HudSample[] = [];
    for (let i = 0; i < 65; i++) samples = retainSample(samples, { frames: { pid: 7, fps: i } });
    expect(samples).toHaveLength(60);
    expect(samples[0].frames!.fps).toBe(5);
    samples = retainSample(samples, { frames: { pid: 8, fps: 1 } });
    expect(samples).toEqual([{ frames: { pid: 8, fps: 1 } }]);
    // no process after one is a change too
    expect(retainSample(samples, { frames: { pid: null, fps: null } })).toHaveLength(1);
    // a new process never inherits a drop from the old one
    const restarted = retainSample(fpsSamples(100, 100, 100), { frames: { pid: 9, fps: 10 } });
    expect(fpsReading(restarted, settings()).drop).toBe(false);
  });
});

describe('chips', () => {
  const sample: HudSample = { cpu: 96.4, ram: undefined, gpuLoad: null, gpuTemp: 80, vramUsed: 2147483648, vramTotal: 8589934592, ping: 12.6 };

  it('one per listed metric other than the frames, in list order, with units and tones', () => {
    const overlay = ['ping', 'frames', 'cpu', 'ram', 'gpu', 'gpuTemp', 'vram', 'fan'] as MetricsSettings['overlay'];
    expect(hudChips(sample, settings({ overlay })).map(({ label, value, tone }) => [label, value, tone])).toEqual([
      ['Ping', '13мс', 'good'],
      ['CPU', '96%', 'bad'],
      ['RAM', 'н/д', 'neutral'],
      ['GPU', 'н/д', 'neutral'],
      ['GPU', '80°', 'warn'],
      ['VRAM', '2.0 / 8.0 ГБ', 'neutral'],
      ['fan', 'н/д', 'neutral'],
    ]);
    expect(hudChips(sample, settings({ overlay: ['cpu'], thresholdColors: false }))[0].tone).toBe('neutral');
    expect(hudChips(sample, settings({ overlay: ['frames'] }))).toEqual([]);
  });
});

describe('frame-time graph', () => {
  it('scales to at least 16.7 ms and breaks its line at missing values', () => {
    const samples: HudSample[] = [8.35, null, null, 16.7, 33.4, undefined].map((frameMs) => ({ frames: { frameMs } }));
    // scale 33.4: x every 48 px, y = 18 − value / 33.4 × 14
    expect(frameTimeRuns(samples)).toEqual(['0,14.5', '144,11 192,4']);
    expect(frameTimeRuns([{ frames: { frameMs: 8.35 } }])).toEqual(['0,11']);
    expect(frameTimeRuns([])).toEqual([]);
  });
});

describe('glass background', () => {
  it.each<[number, number, string]>([
    [86, 0.88, 'rgba(11, 17, 29, 0.76)'],
    [150, 0.88, 'rgba(11, 17, 29, 0.88)'],
    [-4, 0.92, 'rgba(11, 17, 29, 0.00)'],
    [50, 0.92, 'rgba(11, 17, 29, 0.46)'],
  ])('opacity %s with factor %s', (opacity, factor, css) => {
    expect(glassBackground(opacity, factor)).toBe(css);
  });
});

describe('edit stage placement', () => {
  const window = { width: 1920, height: 1080 };
  const hud = { width: 280, height: 96 };

  it('corners keep the 24 px margin; the competitive HUD sits at the top right', () => {
    expect(cornerFractions('top-left', false, hud, window)).toEqual([24 / 1640, 24 / 984]);
    expect(cornerFractions('bottom-right', false, hud, window)).toEqual([1616 / 1640, 960 / 984]);
    expect(cornerFractions('bottom-left', true, hud, window)).toEqual([1616 / 1640, 24 / 984]);
    expect(placeBox(cornerFractions('bottom-right', false, hud, window), hud, window)).toEqual({ left: 1616, top: 960 });
    // a box as large as the window: fractions within 0..1 and the left edge
    expect(cornerFractions('bottom-right', false, window, window)).toEqual([0, 0]);
    expect(placeBox([0.7, 1], window, window)).toEqual({ left: 0, top: 0 });
    expect(placeBox([0.5, 0.5], { width: 2000, height: 96 }, window)).toEqual({ left: 0, top: 492 });
  });

  it.each<[number, number, number, boolean]>([
    // free space 1000: centre 500
    [485, 1000, 500, true],
    [515.9, 1000, 500, true],
    [484, 1000, 484, false],
    [516, 1000, 516, false],
    [27, 1000, 24, false],
    [28, 1000, 28, false],
    [0, 1000, 24, false],
    [973, 1000, 976, false],
    [972, 1000, 972, false],
    // a tiny free space: the centre wins first, the edge never goes below 0
    [10, 20, 10, true],
    [0, 1, 0.5, true],
  ])('snaps %s within %s to %s (centred: %s)', (position, free, snapped, centred) => {
    expect(snapAxis(position, free)).toEqual({ position: snapped, centred });
  });

  it('drags within the window, snapping and rounding the fractions to four places', () => {
    // free 1640 × 984; the pointer grabbed the box 10 px in from its corner
    expect(dragTo([830, 500], [10, 10], hud, window)).toEqual({ fractions: [0.5, 0.5], centred: [true, true] });
    // 27 px from the top edge goes to the margin, 28 px stays
    expect(dragTo([-500, 37], [10, 10], hud, window)).toEqual({ fractions: [0.0146, 0.0244], centred: [false, false] });
    expect(dragTo([-500, 38], [10, 10], hud, window)).toEqual({ fractions: [0.0146, 0.0285], centred: [false, false] });
    expect(dragTo([5000, 5000], [10, 10], hud, window)).toEqual({ fractions: [0.9854, 0.9756], centred: [false, false] });
    expect(dragTo([333, 700], [0, 0], hud, window)).toEqual({ fractions: [0.2030, 0.7114], centred: [false, false] });
  });
});

describe('edit-mode metrics and reset', () => {
  it('toggling removes or appends; an empty list becomes the frames', () => {
    expect(toggledMetric(['frames', 'cpu'], 'cpu')).toEqual(['frames']);
    expect(toggledMetric(['cpu'], 'frames')).toEqual(['cpu', 'frames']);
    expect(toggledMetric(['frames'], 'frames')).toEqual(['frames']);
    expect(toggledMetric(['ping'], 'ping')).toEqual(['frames']);
  });

  it('reset keeps the metrics, the graph and the clock switch', () => {
    const edited = settings({ corner: 'bottom-right', customX: 0.3, customY: 0.4, clockX: 0.1, clockY: 0.9, fontSize: 20, backgroundOpacity: 10, overlay: ['ping'], graph: false, clockEnabled: true });
    expect(resetPlacement(edited)).toEqual(settings({ overlay: ['ping'], graph: false, clockEnabled: true }));
  });
});
