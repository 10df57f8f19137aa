import { useId } from 'react';
import { isNumber } from './sample';

type Point = readonly [number, number];

const xOf = (index: number, count: number, width: number) => (index / Math.max(1, count - 1)) * width;
const pointsText = (points: readonly Point[]) => points.map(([x, y]) => `${x},${y}`).join(' ');

// The ping history as lines in a 600 × 80 box: a missing answer breaks the line.
export function pingRuns(values: readonly (number | null)[]): Point[][] {
  const present = values.filter(isNumber);
  const scale = Math.max(50, ...present);
  const runs: Point[][] = [[]];
  values.forEach((value, index) => {
    const run = runs[runs.length - 1];
    if (!isNumber(value)) {
      if (run.length > 0) runs.push([]);
      return;
    }
    run.push([xOf(index, values.length, 600), 75 - (value / scale) * 70]);
  });
  return runs.filter((run) => run.length > 0);
}

// The FPS history in a 600 × 150 box; values above the scale are drawn at its top.
export function fpsPoints(values: readonly number[]): Point[] {
  const max = Math.max(120, ...values);
  return values.map((value, index) => [xOf(index, values.length, 600), 140 - (Math.min(max, value) / max) * 130]);
}

export const pingGraphLabel = 'Ping: последние 60 измерений; пропуски означают отсутствие ответа';

export function PingGraph({ values }: { values: readonly (number | null)[] }) {
  return (
    <svg className="ping-graph" viewBox="0 0 600 80" role="img" aria-label={pingGraphLabel}>
      {pingRuns(values).map((run, index) => (
        <polyline key={index} points={pointsText(run)} fill="none" stroke="currentColor" strokeWidth={2} />
      ))}
    </svg>
  );
}

export function fpsGraphLabel(values: readonly number[]): string {
  return `FPS выбранной игры за ${values.length} измерений, сейчас ${values.length ? values[values.length - 1] : 0} кадров в секунду`;
}

export function FpsGraph({ values }: { values: readonly number[] }) {
  const gradient = `fps-fill-${useId().replace(/:/g, '')}`;
  const points = fpsPoints(values);
  return (
    <svg className="metric-graph" viewBox="0 0 600 150" preserveAspectRatio="none" role="img" aria-label={fpsGraphLabel(values)}>
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#51efa3" stopOpacity={0.45} />
          <stop offset="1" stopColor="#51efa3" stopOpacity={0} />
        </linearGradient>
      </defs>
      <polygon points={pointsText([[0, 150], ...points, [600, 150]])} fill={`url(#${gradient})`} />
      <polyline points={pointsText(points)} fill="none" stroke="#51efa3" strokeWidth={2} />
    </svg>
  );
}
