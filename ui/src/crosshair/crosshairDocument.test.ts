import { describe, expect, it } from 'vitest';
import {
  crosshairDefaults,
  defaultCrosshairDocument,
  defaultWatchedGames,
  normalizeCrosshairConfig,
  normalizeCrosshairDocument,
  watchedGamesFromText,
} from './crosshairDocument';

describe('normalizeCrosshairConfig', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['a number given as text takes the default', { size: '20', gap: '9' }, { size: 20, gap: 5 }],
    ['numbers are clamped, not rejected', { size: 500, thickness: 0, gap: -4, outline: 9, opacity: 0 }, { size: 80, thickness: 1, gap: 0, outline: 8, opacity: 0.1 }],
    ['inside the bounds they stay', { size: 2, thickness: 15, gap: 30, outline: 0, opacity: 0.55 }, { size: 2, thickness: 15, gap: 30, outline: 0, opacity: 0.55 }],
    ['an unknown shape is classic', { shape: 'cross' }, { shape: 'classic' }],
    ['each known shape stays', { shape: 'chevron' }, { shape: 'chevron' }],
    ['colours need # and six hex digits, either case', { color: '#ABCdef', outlineColor: 'ABCDEF' }, { color: '#ABCdef', outlineColor: '#000000' }],
    ['a short colour takes the default', { color: '#fff', outlineColor: '#1234567' }, { color: '#00ff88', outlineColor: '#000000' }],
    ['flags must be booleans', { enabled: 0, autoToggle: 'true' }, { enabled: true, autoToggle: false }],
    ['flags keep their value', { enabled: false, autoToggle: true }, { enabled: false, autoToggle: true }],
    ['a path of 4,097 characters is the default', { customPath: 'M'.repeat(4097) }, { customPath: crosshairDefaults.customPath }],
    ['a path of 4,096 characters stays', { customPath: 'M'.repeat(4096) }, { customPath: 'M'.repeat(4096) }],
    ['a path is counted in characters', { customPath: '😀'.repeat(4096) }, { customPath: '😀'.repeat(4096) }],
    ['a path that is not text is the default', { customPath: 12 }, { customPath: crosshairDefaults.customPath }],
  ])('%s', (_, given, expected) => {
    expect(normalizeCrosshairConfig(given)).toEqual({ ...crosshairDefaults, ...expected });
  });

  it.each([null, 'classic', 42, [1, 2, 3], undefined])('%j gives the defaults', (given) => {
    expect(normalizeCrosshairConfig(given)).toEqual(crosshairDefaults);
  });

  it('lists its keys in one order whatever the input order, and drops unknown ones', () => {
    const given = { customPath: 'M 0 0', zoom: 3, opacity: 0.5, shape: 'ring' };
    expect(Object.keys(normalizeCrosshairConfig(given))).toEqual([
      'shape', 'size', 'thickness', 'gap', 'color', 'outlineColor', 'outline', 'opacity', 'enabled', 'autoToggle', 'customPath',
    ]);
  });
});

describe('normalizeCrosshairDocument', () => {
  it.each([null, 'doc', 7, [], true])('%j gives the default document', (given) => {
    expect(normalizeCrosshairDocument(given)).toEqual(defaultCrosshairDocument());
  });

  it('an empty object gives the defaults field by field', () => {
    expect(normalizeCrosshairDocument({})).toEqual({ active: crosshairDefaults, presets: [], watchedGames: [...defaultWatchedGames] });
  });

  it.each<[string, unknown, string[]]>([
    ['an empty list stays empty', [], []],
    ['a missing list gives the five defaults', undefined, [...defaultWatchedGames]],
    ['not a list gives the defaults', 'cs2.exe', [...defaultWatchedGames]],
    ['blank and non-text entries go, the others stay as written', ['  cs2.exe ', '', '   ', 7, null, 'Game.EXE'], ['  cs2.exe ', 'Game.EXE']],
  ])('watched games: %s', (_, watchedGames, expected) => {
    expect(normalizeCrosshairDocument({ watchedGames }).watchedGames).toEqual(expected);
  });

  it('keeps presets with a text id, a text name and a config, repairs them and drops the rest', () => {
    const long = 'П'.repeat(100);
    const document = normalizeCrosshairDocument({
      active: { size: 40 },
      presets: [
        { id: 'a', name: long, config: { size: 500, color: 'red' } },
        { name: 'без id', config: { size: 4 } },
        { id: 5, name: 'числовой id', config: { size: 4 } },
        { id: 'b', name: 'без конфигурации' },
        { id: 'c', name: 'пустая конфигурация', config: {} },
        { id: 'd', name: 7, config: { size: 4 } },
        'preset',
        { zeta: 1, config: { shape: 'dot' }, alpha: [2], name: 'с ключами', id: 'e' },
        { id: 'f', name: '😀'.repeat(81), config: { size: 9 } },
      ],
    });
    expect(document.active.size).toBe(40);
    expect(document.presets.map((preset) => preset.id)).toEqual(['a', 'e', 'f']);
    expect(document.presets[0]).toEqual({ id: 'a', name: 'П'.repeat(80), config: { ...crosshairDefaults, size: 80 } });
    // other keys stay, after the three, sorted: the same text whichever side wrote them
    expect(JSON.stringify(document.presets[1])).toBe(
      JSON.stringify({ id: 'e', name: 'с ключами', config: { ...crosshairDefaults, shape: 'dot' }, alpha: [2], zeta: 1 }),
    );
    expect(Array.from(document.presets[2].name)).toHaveLength(80);
    expect(document.presets[2].name).toBe('😀'.repeat(80));
  });

  it('a document the core stores (keys sorted) reads back as the same text as the page wrote', () => {
    const page = normalizeCrosshairDocument({
      active: { shape: 'ring', enabled: false },
      presets: [{ id: 'p1', name: 'Кольцо', config: { shape: 'ring' } }],
      watchedGames: ['cs2.exe'],
    });
    const sortKeys = (value: unknown): unknown =>
      Array.isArray(value)
        ? value.map(sortKeys)
        : typeof value === 'object' && value !== null
          ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortKeys((value as Record<string, unknown>)[key])]))
          : value;
    const stored = JSON.parse(JSON.stringify(sortKeys(page)));
    expect(JSON.stringify(normalizeCrosshairDocument(stored))).toBe(JSON.stringify(page));
  });
});

describe('watchedGamesFromText', () => {
  it.each<[string, string[]]>([
    ['cs2.exe\n', ['cs2.exe']],
    ['cs2.exe\n\n  game.exe  ', ['cs2.exe', 'game.exe']],
    ['a.exe\r\nb.exe', ['a.exe', 'b.exe']],
    ['', []],
    ['\n \n', []],
  ])('%j gives %j', (text, games) => {
    expect(watchedGamesFromText(text)).toEqual(games);
  });
});
