import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { effectsDefaults, sanitizeEffects, type EffectsConfig } from './effectsConfig';
import { FocusOverlayView } from './FocusOverlayView';
import { FocusPage } from './FocusPage';
import { Vignette } from './Vignette';

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};
const on: EffectsConfig = { ...effectsDefaults, focus: true };

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('Focus configuration', () => {
  it.each<[string, unknown, Partial<EffectsConfig>]>([
    ['nothing', null, {}],
    ['focus given as text', { focus: 'true' }, { focus: false }],
    ['focus on', { focus: true }, { focus: true }],
    ['a capitalised shape', { shape: 'Circle' }, { shape: 'ellipse' }],
    ['the other shapes', { shape: 'rectangle' }, { shape: 'rectangle' }],
    ['too much dim and no softness', { dim: 90 }, { dim: 70, softness: 15 }],
    ['numbers outside their ranges', { focusRadius: 5, x: -3, y: 140, softness: 41 }, { focusRadius: 25, x: 0, y: 100, softness: 40 }],
    ['numbers as text', { focusRadius: '60', dim: Number.NaN }, { focusRadius: 55, dim: 35 }],
  ])('sanitising %s', (_, input, expected) => {
    expect(sanitizeEffects(input)).toEqual({ ...effectsDefaults, ...expected });
  });
});

describe('vignette drawing', () => {
  const observeAs = (width: number, height: number) =>
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly report: ResizeObserverCallback) {}
        observe() {
          this.report([{ contentRect: { width, height } } as ResizeObserverEntry], this as unknown as ResizeObserver);
        }
        disconnect() {}
      },
    );

  it('draws nothing while Focus is off', () => {
    const { container } = render(<Vignette config={effectsDefaults} />);
    expect(container.firstElementChild!.childElementCount).toBe(0);
  });

  it('a circle takes its radius from the smaller half-axis, blurred by the softness', () => {
    observeAs(1920, 1080);
    const { container } = render(<Vignette config={{ ...on, shape: 'circle' }} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 1920 1080');
    expect(svg.getAttribute('preserveAspectRatio')).toBe('none');
    const circle = container.querySelector('mask circle')!;
    expect([circle.getAttribute('cx'), circle.getAttribute('cy'), circle.getAttribute('r')]).toEqual(['960', '540', '297']);
    const filter = container.querySelector('filter')!;
    expect([filter.getAttribute('x'), filter.getAttribute('width')]).toEqual(['-50%', '200%']);
    expect(filter.querySelector('feGaussianBlur')!.getAttribute('stdDeviation')).toBe('16.2');
    expect(circle.getAttribute('filter')).toBe(`url(#${filter.id})`);
    const shade = svg.querySelector(':scope > rect')!;
    expect(shade.getAttribute('fill-opacity')).toBe('0.35');
    expect(shade.getAttribute('mask')).toBe(`url(#${container.querySelector('mask')!.id})`);
  });

  it('a zero-sized box counts as 800 × 450; a rectangle has rounded corners; softness 0 has no blur', () => {
    observeAs(0, 0);
    const { container } = render(<Vignette config={{ ...on, shape: 'rectangle', softness: 0, x: 25 }} />);
    const hole = container.querySelector('mask rect:not([fill="white"])')!;
    expect(['x', 'y', 'width', 'height', 'rx'].map((name) => hole.getAttribute(name))).toEqual(['-20', '101.25', '440', '247.5', '8']);
    expect(hole.hasAttribute('filter')).toBe(false);
    expect(container.querySelector('filter')).toBeNull();
  });

  it('an ellipse; two drawings on one page use their own identifiers', () => {
    const { container } = render(
      <>
        <Vignette config={on} />
        <Vignette config={on} />
      </>,
    );
    const ellipse = container.querySelector('mask ellipse')!;
    expect([ellipse.getAttribute('rx'), ellipse.getAttribute('ry')]).toEqual(['220', '123.75']);
    const masks = [...container.querySelectorAll('mask')].map((mask) => mask.id);
    expect(new Set(masks).size).toBe(2);
  });
});

describe('Focus overlay view', () => {
  it('an event that comes before the initial reply wins over it', async () => {
    const bridge = FakeBridge.install();
    const initial = deferred<unknown>();
    bridge.commands.get_visual_effects = () => initial.promise;
    const { container } = render(<FocusOverlayView />);
    await flush();
    act(() => bridge.emit('effects-update', { ...on, shape: 'rectangle' }));
    await act(async () => initial.resolve({ ...on, shape: 'circle' }));
    await flush();
    expect(container.querySelector('mask rect:not([fill="white"])')).not.toBeNull();
    expect(container.querySelector('mask circle')).toBeNull();
  });

  it('takes the initial state when no event came, sanitised', async () => {
    const bridge = FakeBridge.install();
    bridge.commands.get_visual_effects = () => ({ ...on, shape: 'circle', dim: 90 });
    const { container } = render(<FocusOverlayView />);
    await flush();
    expect(container.querySelector('mask circle')).not.toBeNull();
    expect(container.querySelector('svg > rect')!.getAttribute('fill-opacity')).toBe('0.7');
    expect(bridge.calls.map((call) => call.cmd)).toEqual(['plugin:event|listen', 'get_visual_effects']);
  });
});

describe('Focus page', () => {
  function core() {
    const bridge = FakeBridge.install();
    bridge.commands.get_visual_effects = () => ({ ...effectsDefaults, focus: true, dim: 50 });
    bridge.commands.set_visual_effects = () => null;
    bridge.commands.hide_visual_effects = () => null;
    return bridge;
  }
  const message = () => screen.getByRole('status').textContent;
  const box = () => screen.getByRole('checkbox', { name: 'Виньетка Focus' }) as HTMLInputElement;

  it('loads the applied configuration, edits it locally and applies it on the button', async () => {
    const bridge = core();
    render(<FocusPage />);
    await flush();
    expect(box().checked).toBe(true);
    expect((screen.getByRole('slider', { name: 'Затемнение' }) as HTMLInputElement).value).toBe('50');
    fireEvent.click(screen.getByRole('button', { name: 'Тактика' }));
    fireEvent.change(screen.getByRole('slider', { name: 'Центр по X' }), { target: { value: '30' } });
    expect(bridge.callsOf('set_visual_effects')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Применить Focus' }));
    await flush();
    expect(bridge.callsOf('set_visual_effects').map((call) => call.args)).toEqual([
      { config: { focus: true, shape: 'circle', focusRadius: 48, dim: 35, softness: 12, x: 30, y: 50 } },
    ]);
    expect(message()).toBe('Focus применён к основному монитору.');
  });

  it('the hide event replaces the configuration; hide all ends at the defaults whatever the event said', async () => {
    const bridge = core();
    render(<FocusPage />);
    await flush();
    act(() => bridge.emit('effects-hidden', { ...effectsDefaults, dim: 60 }));
    expect(box().checked).toBe(false);
    expect(message()).toBe('Эффекты скрыты. Для включения нажмите «Применить».');

    const hidden = deferred<unknown>();
    bridge.commands.hide_visual_effects = () => hidden.promise;
    fireEvent.click(screen.getByRole('button', { name: 'Скрыть всё' }));
    await flush();
    expect((screen.getByRole('button', { name: 'Применяем…' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => bridge.emit('effects-hidden', { ...effectsDefaults, dim: 60 }));
    await act(async () => hidden.resolve(null));
    await flush();
    expect((screen.getByRole('slider', { name: 'Затемнение' }) as HTMLInputElement).value).toBe('35');
    expect(message()).toBe('Все эффекты скрыты.');
  });

  it('a refused apply says so and frees the buttons', async () => {
    const bridge = core();
    bridge.commands.set_visual_effects = () => {
      throw 'Монитор недоступен';
    };
    render(<FocusPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Применить Focus' }));
    await flush();
    expect(message()).toBe('Не удалось применить: Монитор недоступен');
    expect((screen.getByRole('button', { name: 'Применить Focus' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
