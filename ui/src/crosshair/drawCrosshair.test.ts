import { afterEach, describe, expect, it, vi } from 'vitest';
import { RecordingContext } from '../test/recordingContext';
import { crosshairDefaults, type CrosshairConfig } from './crosshairDocument';
import { drawCrosshair } from './drawCrosshair';

function draw(given: Partial<CrosshairConfig>, width = 200, height = 100) {
  const context = new RecordingContext();
  drawCrosshair(context as unknown as CanvasRenderingContext2D, { ...crosshairDefaults, ...given }, width, height);
  return context;
}

const twoStrokes = (thickness: number, outline: number, color = '#00ff88', outlineColor = '#000000') => [
  `stroke(${outlineColor} ${thickness + 2 * outline})`,
  `stroke(${color} ${thickness})`,
];

afterEach(() => vi.unstubAllGlobals());

describe('drawCrosshair', () => {
  it('clears the area and draws nothing while switched off', () => {
    const context = draw({ enabled: false }, 460, 330);
    expect(context.calls).toEqual(['clearRect(0,0,460,330)']);
  });

  it('draws around the centre with the opacity, square caps and round joins, and restores the context', () => {
    const context = draw({ opacity: 0.4 }, 460, 330);
    expect(context.calls.slice(0, 3)).toEqual(['clearRect(0,0,460,330)', 'save()', 'translate(230,165)']);
    expect(context.calls.at(-1)).toBe('restore()');
    expect([context.globalAlpha, context.lineCap, context.lineJoin]).toEqual([0.4, 'square', 'round']);
  });

  it.each<[string, Partial<CrosshairConfig>, string[]]>([
    [
      'classic: four arms from the gap, outline under the line',
      { shape: 'classic', size: 10, gap: 4, thickness: 2, outline: 1 },
      ['beginPath()', 'moveTo(-4,0)', 'lineTo(-14,0)', 'moveTo(4,0)', 'lineTo(14,0)', 'moveTo(0,-4)', 'lineTo(0,-14)', 'moveTo(0,4)', 'lineTo(0,14)', ...twoStrokes(2, 1)],
    ],
    [
      't-shape: left, right and down',
      { shape: 't-shape', size: 10, gap: 4, thickness: 2, outline: 0 },
      ['beginPath()', 'moveTo(-4,0)', 'lineTo(-14,0)', 'moveTo(4,0)', 'lineTo(14,0)', 'moveTo(0,4)', 'lineTo(0,14)', 'stroke(#00ff88 2)'],
    ],
    [
      'dot: radius a fifth of the size, outline stroked before the fill',
      { shape: 'dot', size: 20, outline: 2, thickness: 9, gap: 9 },
      ['beginPath()', `arc(0,0,4,0,${+(Math.PI * 2).toFixed(3)})`, 'stroke(#000000 4)', 'fill(#00ff88)'],
    ],
    [
      'dot: at least one unit, no outline when 0',
      { shape: 'dot', size: 2, outline: 0 },
      ['beginPath()', `arc(0,0,1,0,${+(Math.PI * 2).toFixed(3)})`, 'fill(#00ff88)'],
    ],
    [
      'ring: the size is its diameter; the gap is not used',
      { shape: 'ring', size: 30, gap: 12, thickness: 3, outline: 1, color: '#ABCDEF' },
      ['beginPath()', `arc(0,0,15,0,${+(Math.PI * 2).toFixed(3)})`, ...twoStrokes(3, 1, '#ABCDEF')],
    ],
    [
      'chevron: an open polyline; the gap is not used',
      { shape: 'chevron', size: 12, gap: 30, thickness: 1, outline: 2, outlineColor: '#112233' },
      ['beginPath()', 'moveTo(-12,6)', 'lineTo(0,-6)', 'lineTo(12,6)', ...twoStrokes(1, 2, '#00ff88', '#112233')],
    ],
  ])('%s', (_, given, drawing) => {
    expect(draw(given).drawing()).toEqual(drawing);
  });

  it('custom: the path is stroked, not filled and not scaled', () => {
    const made: string[] = [];
    vi.stubGlobal(
      'Path2D',
      class {
        constructor(text: string) {
          made.push(text);
        }
      },
    );
    const context = draw({ shape: 'custom', customPath: 'M 0 -16 L 5 -7', size: 80, thickness: 2, outline: 1 });
    expect(made).toEqual(['M 0 -16 L 5 -7']);
    expect(context.drawing()).toEqual(['stroke(path #000000 4)', 'stroke(path #00ff88 2)']);
  });

  it('custom: a path the parser throws on draws the classic cross', () => {
    vi.stubGlobal(
      'Path2D',
      class {
        constructor() {
          throw new SyntaxError('bad path');
        }
      },
    );
    const classic = draw({ shape: 'classic', size: 10, gap: 4 }).drawing();
    expect(draw({ shape: 'custom', size: 10, gap: 4, customPath: 'Q?' }).drawing()).toEqual(classic);
  });

  it('an unknown shape draws the classic cross', () => {
    const classic = draw({ shape: 'classic' }).drawing();
    expect(draw({ shape: 'star' as CrosshairConfig['shape'] }).drawing()).toEqual(classic);
  });
});
