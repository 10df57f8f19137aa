import type { ColorValues } from '../visual/visualConfig';

export const previewWidth = 480;
export const previewHeight = 240;

// The built-in illustration: sky, hills, houses and a small green cross in the middle.
export function drawScene(context: CanvasRenderingContext2D): void {
  context.fillStyle = '#233c53';
  context.fillRect(0, 0, previewWidth, previewHeight);
  const sky = context.createLinearGradient(0, 0, 0, previewHeight);
  sky.addColorStop(0, '#428baf');
  sky.addColorStop(1, '#c9b481');
  context.fillStyle = sky;
  context.fillRect(0, 0, previewWidth, previewHeight);
  const blocks: [string, number, number, number, number][] = [
    ['#78776d', 0, 94, 136, 146],
    ['#414d50', 330, 66, 150, 174],
    ['#ba9c6e', 136, 158, 194, 82],
    ['#15282d', 36, 155, 52, 85],
    ['#15282d', 365, 118, 62, 122],
    ['#bf6346', 214, 134, 36, 80],
    ['#4b734e', 278, 145, 28, 63],
  ];
  for (const [colour, x, y, width, height] of blocks) {
    context.fillStyle = colour;
    context.fillRect(x, y, width, height);
  }
  context.strokeStyle = '#8ee7a2';
  context.lineWidth = 2;
  context.beginPath();
  context.moveTo(232, 120);
  context.lineTo(248, 120);
  context.moveTo(240, 112);
  context.lineTo(240, 128);
  context.stroke();
}

const weights = [0.2126, 0.7152, 0.0722];
const warm = [0.18, 0.015, -0.18];
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const clamp01 = (value: number) => clamp(value, 0, 1);
const luma = (c: number[]) => c[0] * weights[0] + c[1] * weights[1] + c[2] * weights[2];

// The engine's picture processing of one pixel of an RGBA picture (rows top to bottom), with the
// engine's formulas: sharpening with halo guard, clarity, shadows, vibrance, split toning and
// highlight compression, the LUT, white balance and the white limit; edge glow is no part of it.
// Answers the three channels, 0 to 1.
export function pixelProcessor(source: Uint8ClampedArray, width: number, height: number, values: ColorValues) {
  const sharpness = values.sharpness / 100;
  const haloGuard = values.haloGuard / 100;
  const clarity = values.clarity / 100;
  const shadows = values.shadows / 100;
  const vibrance = values.vibrance / 100;
  const shadowTemperature = values.shadowTemperature / 100;
  const highlightTemperature = values.highlightTemperature / 100;
  const highlights = values.highlights / 100;
  const lutStrength = values.lutStrength / 100;
  const whiteBalance = values.whiteBalance / 100;
  const whiteLimit = values.whiteLimit / 100;
  const lut = values.lut && lutStrength !== 0 ? values.lut : null;

  const src = (x: number, y: number, c: number) =>
    source[(clamp(y, 0, height - 1) * width + clamp(x, 0, width - 1)) * 4 + c] / 255;

  return (x: number, y: number): number[] => {
    const j = [0, 0, 0];
    const b = [0, 0, 0];
    for (let c = 0; c < 3; c++) {
      const m = src(x, y, c);
      const n0 = src(x + 1, y, c);
      const n1 = src(x - 1, y, c);
      const n2 = src(x, y + 1, c);
      const n3 = src(x, y - 1, c);
      const s = m + clamp(m - (n0 + n1 + n2 + n3) / 4, -0.12, 0.12) * sharpness;
      const g = clamp(s, Math.min(m, n0, n1, n2, n3), Math.max(m, n0, n1, n2, n3));
      j[c] = clamp01(s + (g - s) * haloGuard);
      b[c] = (src(x + 6, y, c) + src(x - 6, y, c) + src(x, y + 6, c) + src(x, y - 6, c)) / 4;
    }

    const d = clamp((j[0] - b[0]) * weights[0] + (j[1] - b[1]) * weights[1] + (j[2] - b[2]) * weights[2], -0.08, 0.08);
    for (let c = 0; c < 3; c++) j[c] = clamp01(j[c] + d * clarity * j[c] * (1 - j[c]) * 4);

    const L = luma(j);
    for (let c = 0; c < 3; c++) j[c] = clamp01(j[c] + shadows * j[c] * (1 - j[c]) * 3 * (1 - L) ** 2);

    const k = Math.max(j[0], j[1], j[2]) - Math.min(j[0], j[1], j[2]);
    const V = luma(j);
    for (let c = 0; c < 3; c++) j[c] = clamp01(V + (j[c] - V) * (1 + vibrance * (1 - k)));

    const t = shadowTemperature * (1 - L) ** 2 + highlightTemperature * L ** 2;
    for (let c = 0; c < 3; c++) {
      j[c] = clamp01(j[c] + warm[c] * t * j[c] * (1 - j[c]) * 4);
      j[c] = j[c] / (1 + highlights * j[c] ** 2 * 0.35);
    }

    if (lut) {
      const size = lut.size;
      const low = [0, 0, 0];
      const high = [0, 0, 0];
      const f = [0, 0, 0];
      for (let c = 0; c < 3; c++) {
        const u = clamp01((j[c] - lut.domainMin[c]) / (lut.domainMax[c] - lut.domainMin[c])) * (size - 1);
        low[c] = Math.floor(u);
        high[c] = Math.min(low[c] + 1, size - 1);
        f[c] = u - low[c];
      }
      const blend = [0, 0, 0];
      for (let corner = 0; corner < 8; corner++) {
        let weight = 1;
        const index = [0, 0, 0];
        for (let c = 0; c < 3; c++) {
          const upper = (corner >> c) & 1;
          index[c] = upper ? high[c] : low[c];
          weight *= upper ? f[c] : 1 - f[c];
        }
        if (weight === 0) continue;
        const entry = lut.values[index[2] * size * size + index[1] * size + index[0]];
        for (let c = 0; c < 3; c++) blend[c] += entry[c] * weight;
      }
      for (let c = 0; c < 3; c++) j[c] = j[c] + (blend[c] - j[c]) * lutStrength;
    }

    for (let c = 0; c < 3; c++) j[c] = clamp01(j[c] + warm[c] * whiteBalance * j[c] * (1 - j[c]) * 4);

    const M = Math.max(j[0], j[1], j[2]);
    const K = 0.65 * whiteLimit;
    if (whiteLimit < 0.9999 && M > K) {
      const factor = (K + (whiteLimit - K) * (1 - Math.exp(-(M - K) / (whiteLimit - K)))) / M;
      for (let c = 0; c < 3; c++) j[c] *= factor;
    }
    return j;
  };
}

// The whole picture processed; each channel back to 0..255, halves upwards; alpha stays.
export function processPixels(source: Uint8ClampedArray, width: number, height: number, values: ColorValues): Uint8ClampedArray {
  const out = new Uint8ClampedArray(source);
  const pixel = pixelProcessor(source, width, height, values);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const j = pixel(x, y);
      const at = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) out[at + c] = Math.floor(j[c] * 255 + 0.5);
    }
  }
  return out;
}

// The preview as Color Studio shows it: the illustration, processed unless the original is asked for.
export function drawPreview(canvas: HTMLCanvasElement, values: ColorValues, original: boolean): void {
  const context = canvas.getContext('2d');
  if (!context) return;
  drawScene(context);
  if (original) return;
  const image = context.getImageData(0, 0, previewWidth, previewHeight);
  image.data.set(processPixels(image.data, previewWidth, previewHeight, values));
  context.putImageData(image, 0, 0);
}
