import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { colorDefaults, type ColorValues, type Lut } from '../visual/visualConfig';
import { drawPreview, pixelProcessor, processPixels } from './colorPreview';

// Pixels of a small picture as the engine's CPU reference of the shader draws them (the same file
// holds the C++ side's check of the reference), for several sets of colour values.
interface ReferenceCases {
  width: number;
  height: number;
  rgba: number[];
  lut: Lut;
  cases: { name: string; values: Partial<ColorValues>; lut: boolean; pixels: [number, number, number, number, number][] }[];
}
// (the engine computes in 32-bit floats, hence the tolerance)
const reference = JSON.parse(
  readFileSync(resolve(import.meta.dirname, '../../../tests/visual_engine/color_preview_cases.json'), 'utf8'),
) as ReferenceCases;

// The reference cases start from no effect at all: every colour field 0, the white limit 100.
const neutral: ColorValues = { ...colorDefaults, haloGuard: 0 };

const onePixel = (rgb: number[], values: Partial<ColorValues>) =>
  Array.from(processPixels(new Uint8ClampedArray([...rgb, 255]), 1, 1, { ...neutral, ...values }).slice(0, 3));

describe('the preview processing', () => {
  it.each(reference.cases)('matches the engine reference: $name', ({ values, lut, pixels }) => {
    const pixel = pixelProcessor(new Uint8ClampedArray(reference.rgba), reference.width, reference.height, {
      ...neutral,
      ...values,
      lut: lut ? reference.lut : null,
    });
    for (const [x, y, ...expected] of pixels) {
      const drawn = pixel(x, y);
      for (let c = 0; c < 3; c++) expect(Math.abs(drawn[c] - expected[c]), `pixel ${x},${y} channel ${c}`).toBeLessThan(1e-5);
    }
  });

  it('a white limit of 100 leaves highlights as they are; 50 compresses from 0.325 on', () => {
    expect(onePixel([250, 240, 255], { whiteLimit: 100 })).toEqual([250, 240, 255]);
    // 0.32 × 255 = 81.6: below the knee nothing moves
    expect(onePixel([81, 60, 40], { whiteLimit: 50 })).toEqual([81, 60, 40]);
    const compressed = onePixel([255, 200, 100], { whiteLimit: 50 });
    expect(compressed[0]).toBeLessThanOrEqual(128);
    expect(compressed[0]).toBeGreaterThan(83);
    // the order of the channels stays
    expect(compressed[0] > compressed[1] && compressed[1] > compressed[2]).toBe(true);
  });

  it('a table at strength 0 changes nothing; at full strength it replaces the colour', () => {
    const inverting: Lut = {
      title: 'invert',
      size: 2,
      domainMin: [0, 0, 0],
      domainMax: [1, 1, 1],
      values: [[1, 1, 1], [0, 1, 1], [1, 0, 1], [0, 0, 1], [1, 1, 0], [0, 1, 0], [1, 0, 0], [0, 0, 0]],
    };
    expect(onePixel([200, 100, 50], { lut: inverting, lutStrength: 0 })).toEqual([200, 100, 50]);
    expect(onePixel([200, 100, 50], { lut: inverting, lutStrength: 100 })).toEqual([55, 155, 205]);
  });

  it('keeps alpha and writes halves upwards', () => {
    const out = processPixels(new Uint8ClampedArray([10, 20, 30, 77]), 1, 1, neutral);
    expect(Array.from(out)).toEqual([10, 20, 30, 77]);
  });

  it('draws nothing where the canvas gives no 2D context', () => {
    const canvas = document.createElement('canvas');
    expect(() => drawPreview(canvas, neutral, false)).not.toThrow();
  });
});
