import { describe, expect, it } from 'vitest';
import { filterResultText, hardwareBrightness, previewFilter, profileName, sanitizeProfiles, sanitizeVision } from './visionSettings';

describe('Vision settings', () => {
  it.each<[string, unknown, Record<string, number>]>([
    ['nothing', undefined, { brightness: 100, contrast: 100, gamma: 1, saturation: 100, hue: 0, temperature: 0 }],
    ['a bright value and a text gamma', { brightness: 300, gamma: '1.5' }, { brightness: 130, contrast: 100, gamma: 1, saturation: 100, hue: 0, temperature: 0 }],
    ['values below the ranges', { brightness: 10, contrast: 0, gamma: 0.1, saturation: -5, hue: -999, temperature: -101 }, { brightness: 70, contrast: 50, gamma: 0.5, saturation: 0, hue: -180, temperature: -100 }],
    ['values that are no finite numbers', { contrast: null, saturation: Number.NaN, hue: Infinity, temperature: true }, { brightness: 100, contrast: 100, gamma: 1, saturation: 100, hue: 0, temperature: 0 }],
    ['an array', [120, 120, 1.2, 120, 10, 10], { brightness: 100, contrast: 100, gamma: 1, saturation: 100, hue: 0, temperature: 0 }],
  ])('sanitising %s', (_, input, expected) => {
    expect(sanitizeVision(input)).toEqual(expected);
  });

  it('profiles are keyed by lower-cased names, each sanitised', () => {
    expect(sanitizeProfiles({ 'CS2.exe': { brightness: 200 } })).toEqual({ 'cs2.exe': sanitizeVision({ brightness: 130 }) });
    expect(sanitizeProfiles(['cs2.exe'])).toEqual({});
    expect(sanitizeProfiles('x')).toEqual({});
  });

  it.each<[string, string | null]>([
    ['  CS2.EXE ', 'cs2.exe'],
    ['my_game-1.2.exe', 'my_game-1.2.exe'],
    ['cs2', null],
    ['.exe', null],
    ['game one.exe', null],
    ['игра.exe', null],
    [`${'a'.repeat(120)}.exe`, `${'a'.repeat(120)}.exe`],
    [`${'a'.repeat(121)}.exe`, null],
  ])('profile name %j', (typed, name) => {
    expect(profileName(typed)).toBe(name);
  });

  it.each<[unknown, string]>([
    [{ colorEffect: true, gammaRamp: true }, 'Системный фильтр и гамма применены'],
    [{ colorEffect: true, gammaRamp: false }, 'Цветовая матрица применена · gamma ramp отклонена драйвером/HDR'],
    [{ colorEffect: false, gammaRamp: true }, 'Windows не применил системный цветофильтр'],
    [null, 'Windows не применил системный цветофильтр'],
  ])('apply result %j reads %j', (result, text) => {
    expect(filterResultText(result as never)).toBe(text);
  });

  it.each([
    [70, 0],
    [100, 50],
    [130, 100],
    [71, 2],
  ])('brightness %i sends backlight %i', (brightness, value) => {
    expect(hardwareBrightness(brightness)).toBe(value);
  });

  it('the preview shows warmth as sepia and leaves cool temperatures and gamma out', () => {
    expect(previewFilter({ brightness: 110, contrast: 90, gamma: 2, saturation: 150, hue: -20, temperature: 100 })).toBe(
      'brightness(110%) contrast(90%) saturate(150%) hue-rotate(-20deg) sepia(0.35)',
    );
    expect(previewFilter({ brightness: 100, contrast: 100, gamma: 0.5, saturation: 100, hue: 0, temperature: -100 })).toBe(
      'brightness(100%) contrast(100%) saturate(100%) hue-rotate(0deg) sepia(0)',
    );
  });
});
