import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { RecordingContext } from '../test/recordingContext';
import { crosshairDefaults } from './crosshairDocument';
import { CrosshairOverlayView } from './CrosshairOverlayView';

const flush = () => act(async () => {});
let contexts: RecordingContext[] = [];

beforeEach(() => {
  contexts = [];
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => {
    const context = new RecordingContext();
    contexts.push(context);
    return context as unknown as CanvasRenderingContext2D;
  });
  vi.stubGlobal('innerWidth', 400);
  vi.stubGlobal('innerHeight', 300);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const canvas = () => document.querySelector('canvas.overlay-canvas') as HTMLCanvasElement;
const lastDrawing = () => contexts.at(-1)!;

describe('crosshair overlay view', () => {
  it.each([1, 2, 1.5])('draws at the device pixel ratio %s in logical pixels', async (ratio) => {
    vi.stubGlobal('devicePixelRatio', ratio);
    render(<CrosshairOverlayView />);
    expect([canvas().width, canvas().height]).toEqual([400 * ratio, 300 * ratio]);
    expect([canvas().style.width, canvas().style.height]).toEqual(['400px', '300px']);
    expect(lastDrawing().calls.slice(0, 4)).toEqual([`scale(${ratio},${ratio})`, 'clearRect(0,0,400,300)', 'save()', 'translate(200,150)']);
  });

  it('shows the applied crosshair, normalised, and then every update as it comes', async () => {
    const core = FakeBridge.install();
    core.commands.get_crosshair_config = () => ({ ...crosshairDefaults, shape: 'ring', size: 500 });
    render(<CrosshairOverlayView />);
    await flush();
    expect(lastDrawing().drawing()[1]).toBe(`arc(0,0,40,0,${+(Math.PI * 2).toFixed(3)})`);

    act(() => core.emit('crosshair-update', { ...crosshairDefaults, enabled: false }));
    expect(lastDrawing().calls).toEqual(['scale(1,1)', 'clearRect(0,0,400,300)']);
  });

  it('redraws on a resize at the new size', async () => {
    render(<CrosshairOverlayView />);
    vi.stubGlobal('innerWidth', 800);
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(canvas().width).toBe(800);
    expect(lastDrawing().calls[1]).toBe('clearRect(0,0,800,300)');
  });

  it('keeps the defaults when nothing has been applied, and after a failure, which goes to the console', async () => {
    const core = FakeBridge.install();
    core.commands.get_crosshair_config = () => null;
    render(<CrosshairOverlayView />);
    await flush();
    const defaults = lastDrawing().drawing();
    expect(defaults).toContain('moveTo(-5,0)');

    document.body.innerHTML = '';
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    core.commands.get_crosshair_config = () => {
      throw 'Crosshair state lock is poisoned';
    };
    render(<CrosshairOverlayView />);
    await flush();
    expect(logged).toHaveBeenCalledWith('Не удалось загрузить конфигурацию прицела', 'Crosshair state lock is poisoned');
    expect(lastDrawing().drawing()).toEqual(defaults);
  });

  it('a reply after the view has gone is dropped', async () => {
    const core = FakeBridge.install();
    const reply = deferred<unknown>();
    core.commands.get_crosshair_config = () => reply.promise;
    const view = render(<CrosshairOverlayView />);
    await flush();
    act(() => core.emit('crosshair-update', { ...crosshairDefaults, shape: 'dot' }));
    view.unmount();
    const drawn = contexts.length;
    await act(async () => reply.resolve({ ...crosshairDefaults, shape: 'ring' }));
    expect(contexts.length).toBe(drawn);
  });
});
