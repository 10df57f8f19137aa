import { describe, expect, it } from 'vitest';
import { colorDefaults, colorDefaultsWith, type ColorValues } from '../visual/visualConfig';
import {
  changedColorValues,
  clampColorValue,
  describeColorValues,
  gameColorPresets,
  importColorProfiles,
  profilesFileText,
  readProfilesFile,
  sanitizeColorValues,
} from './colorData';

const profilesOf = (...names: string[]) => Object.fromEntries(names.map((name) => [name, colorDefaultsWith({ vibrance: 1 })]));
const file = (profiles: unknown) => ({ pylarColorProfiles: 1, profiles });

describe('colour values from outside', () => {
  it.each([
    ['vibrance', 12, 12],
    ['vibrance', '12', 12],
    ['vibrance', ' 7.5 ', 7.5],
    ['vibrance', ' ', null],
    ['vibrance', 'x', null],
    ['vibrance', 150, 100],
    ['vibrance', -3, 0],
    ['vibrance', Number.NaN, null],
    ['vibrance', Number.POSITIVE_INFINITY, null],
    ['vibrance', true, null],
    ['vibrance', null, null],
    ['whiteLimit', 10, 50],
    ['whiteBalance', -150, -100],
    ['shadowTemperature', '-8', -8],
    ['edgeGlow', 120, 100],
  ])('%s %j → %j', (field, value, expected) => {
    expect(clampColorValue(field, value)).toBe(expected);
  });

  it('keeps only the labelled fields', () => {
    expect(sanitizeColorValues({ vibrance: '20', edgeGlow: 50, lut: { size: 2 }, lutStrength: 80, sharpness: 'x', whiteLimit: 0, extra: 1 })).toEqual({
      vibrance: 20,
      whiteLimit: 50,
    });
    expect(sanitizeColorValues(null)).toEqual({});
    expect(sanitizeColorValues('vibrance')).toEqual({});
    expect(sanitizeColorValues({ edgeGlow: 40 })).toEqual({});
  });

  it('lists changed fields in label order, rounded to a tenth', () => {
    const current: ColorValues = { ...colorDefaults, sharpness: 33.33, vibrance: 5, edgeGlow: 20, whiteBalance: -4.26 };
    expect(Object.entries(changedColorValues(current, colorDefaults))).toEqual([
      ['vibrance', 5],
      ['sharpness', 33.3],
      ['whiteBalance', -4.3],
    ]);
    // edge glow alone is nothing to publish
    expect(changedColorValues({ ...colorDefaults, edgeGlow: 60 }, colorDefaults)).toEqual({});
  });

  it('describes values in their order, with a sign for the signed fields', () => {
    expect(describeColorValues({ shadowTemperature: 8, vibrance: 0, whiteBalance: -8, edgeGlow: 3, sharpness: 12 })).toEqual([
      'Баланс теней: +8',
      'Баланс белого: -8',
      'edgeGlow: 3',
      'Резкость: 12',
    ]);
    const witcher = gameColorPresets.find((preset) => preset.id === 'witcher3')!;
    expect(describeColorValues(witcher.values).join(' · ')).toBe(
      'Сочность: 24 · Резкость: 14 · Локальный контраст: 10 · Осветление теней: 10 · Приглушение ярких: 14 · Баланс света: +6',
    );
  });
});

describe('profiles import', () => {
  it('with 5 profiles, of 20 new names the first 7 come in; the existing ones always do', () => {
    const existing = profilesOf('a.exe', 'b.exe', 'c.exe', 'd.exe', 'e.exe');
    const entries: Record<string, unknown> = {};
    for (let n = 1; n <= 20; n++) entries[`game${n}.exe`] = { vibrance: n };
    entries['c.exe'] = { vibrance: 99 };
    const accepted = importColorProfiles(file(entries), existing);
    expect(Object.keys(accepted)).toEqual(['game1.exe', 'game2.exe', 'game3.exe', 'game4.exe', 'game5.exe', 'game6.exe', 'game7.exe', 'c.exe']);
    expect(accepted['c.exe'].vibrance).toBe(99);
  });

  it('merges names by case and space, the later entry winning', () => {
    const accepted = importColorProfiles(file({ 'CS2.EXE': { vibrance: 10 }, ' cs2.exe ': { vibrance: 20 } }), {});
    expect(Object.keys(accepted)).toEqual(['cs2.exe']);
    expect(accepted['cs2.exe'].vibrance).toBe(20);
  });

  it('clamps values over the defaults and never takes a table', () => {
    const accepted = importColorProfiles(
      file({
        'game.exe': { vibrance: '12', sharpness: 'x', clarity: ' ', shadows: 150, whiteLimit: 10, edgeGlow: '5', lut: { size: 2 }, lutStrength: 90, extra: 3 },
      }),
      {},
    );
    expect(accepted['game.exe']).toEqual({ ...colorDefaults, vibrance: 12, shadows: 100, whiteLimit: 50, edgeGlow: 5, lut: null, lutStrength: 0 });
  });

  it('skips bad names and entries that are no objects', () => {
    const accepted = importColorProfiles(file({ 'game.bat': {}, 'with space.exe': {}, '.exe': {}, 'ok.exe': 5, 'fine.exe': null, 'good-1_2.exe': {} }), {});
    expect(Object.keys(accepted)).toEqual(['good-1_2.exe']);
  });

  it.each([null, [], 'text', {}, { pylarColorProfiles: '1', profiles: {} }, { pylarColorProfiles: 2, profiles: {} }, { pylarColorProfiles: 1, profiles: null }, { pylarColorProfiles: 1 }])(
    'refuses %j as no profiles file',
    (parsed) => {
      expect(() => importColorProfiles(parsed, {})).toThrow('Это не файл профилей Pylarix');
    },
  );

  it('refuses a file over 200,000 bytes, one without usable entries, and bad JSON', async () => {
    const big = new Blob([JSON.stringify(file({ 'a.exe': { vibrance: 1 } })).padEnd(200_001, ' ')]);
    await expect(readProfilesFile(big, {})).rejects.toThrow('Файл профилей больше 200 КБ');
    const justRight = new Blob([JSON.stringify(file({ 'a.exe': { vibrance: 1 } })).padEnd(200_000, ' ')]);
    await expect(readProfilesFile(justRight, {})).resolves.toHaveProperty(['a.exe']);
    await expect(readProfilesFile(new Blob([JSON.stringify(file({ 'a.bat': {} }))]), {})).rejects.toThrow('В файле нет подходящих профилей');
    await expect(readProfilesFile(new Blob(['{"pylar']), {})).rejects.toThrow(SyntaxError);
  });
});

describe('profiles export', () => {
  it('writes every profile in field order without its table, indented by one space', () => {
    const lut = { title: 't', size: 2, domainMin: [0, 0, 0], domainMax: [1, 1, 1], values: [] } as unknown as ColorValues['lut'];
    const text = profilesFileText({ 'cs2.exe': { ...colorDefaults, vibrance: 30, lut, lutStrength: 80 } });
    expect(text.startsWith('{\n "pylarColorProfiles": 1,\n "profiles": {\n  "cs2.exe": {\n   "vibrance": 30,')).toBe(true);
    const written = JSON.parse(text).profiles['cs2.exe'];
    expect(Object.keys(written)).toEqual([
      'vibrance', 'shadowTemperature', 'highlightTemperature', 'highlights', 'lutStrength', 'lut',
      'sharpness', 'shadows', 'clarity', 'haloGuard', 'whiteLimit', 'whiteBalance', 'edgeGlow',
    ]);
    expect(written.lut).toBeNull();
    expect(written.lutStrength).toBe(0);
    // and it reads back as the same profile, less the table
    expect(importColorProfiles(JSON.parse(text), {})['cs2.exe']).toEqual({ ...colorDefaults, vibrance: 30 });
  });
});
