import { act, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { errorText, inDesktopApp, invokeCommand, listenEvent, useCoreEvent, useCoreState, type CoreEvent } from './bridge';

function Listener({ name, onEvent }: { name: string; onEvent: (event: CoreEvent<unknown>) => void }) {
  useCoreEvent(name, onEvent);
  return null;
}

const flush = () => act(async () => {});

// Shows the kept state and counts its renders.
function StateView({ renders }: { renders: { count: number } }) {
  const state = useCoreState<{ visible: boolean; seconds?: boolean }>('clock-update', { visible: false });
  renders.count += 1;
  return <span data-testid="state">{JSON.stringify(state)}</span>;
}

describe('core bridge', () => {
  it('knows whether the core is there', () => {
    expect(inDesktopApp()).toBe(false);
    FakeBridge.install();
    expect(inDesktopApp()).toBe(true);
  });

  it('sends the command with one argument object and completes with the reply', async () => {
    const core = FakeBridge.install();
    core.commands.experience_set = (args) => ({ echoed: args });
    core.commands.get_hotkeys = () => null;
    await expect(invokeCommand('experience_set', { experience: 'story' })).resolves.toEqual({ echoed: { experience: 'story' } });
    await expect(invokeCommand('get_hotkeys')).resolves.toBeNull();
    expect(core.calls.at(-1)).toEqual({ cmd: 'get_hotkeys', args: {} });
  });

  it('fails with the core error text unchanged', async () => {
    const core = FakeBridge.install();
    core.commands.crosshair_apply = () => {
      throw 'Требуется главное окно';
    };
    await expect(invokeCommand('crosshair_apply', {})).rejects.toBe('Требуется главное окно');
    await expect(invokeCommand('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it.each<[string, unknown, string]>([
    ['the core text unchanged', 'Требуется главное окно', 'Требуется главное окно'],
    ['an error of the page with its prefix', new TypeError('x is undefined'), 'Error: x is undefined'],
    ['anything else as text', 42, '42'],
  ])('tells a failure as %s', (_, error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it('fails outside the desktop application', async () => {
    await expect(invokeCommand('get_hotkeys')).rejects.toThrow();
  });

  it('subscribes to any source, delivers payloads and unsubscribes with the event id', async () => {
    const core = FakeBridge.install();
    const heard: unknown[] = [];
    const stop = await listenEvent<{ visible: boolean }>('clock-update', (event) => heard.push(event.payload));

    const [listen] = core.callsOf('plugin:event|listen');
    expect(listen.args).toEqual({ event: 'clock-update', target: { kind: 'Any' }, handler: expect.any(Number) });
    core.emit('clock-update', { visible: true });
    core.emit('metrics-update', { cpu: 1 });
    expect(heard).toEqual([{ visible: true }]);

    stop();
    stop();
    const unlistens = core.callsOf('plugin:event|unlisten');
    expect(unlistens).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'clock-update', eventId: 100 } }]);
    expect(core.callbacks.has(listen.args.handler as number)).toBe(false);
    core.emit('clock-update', { visible: false });
    expect(heard).toHaveLength(1);
  });

  it('drops its callback when the subscription is refused', async () => {
    const core = FakeBridge.install();
    core.commands['plugin:event|listen'] = () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    };
    await expect(listenEvent('clock-update', () => undefined)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(core.callbacks.size).toBe(0);
  });
});

describe('useCoreEvent', () => {
  it('hears events while mounted and unsubscribes on unmount', async () => {
    const core = FakeBridge.install();
    const onEvent = vi.fn();
    const view = render(<Listener name="experience-changed" onEvent={onEvent} />);
    await flush();
    core.emit('experience-changed', 'story');
    expect(onEvent).toHaveBeenCalledWith(expect.objectContaining({ event: 'experience-changed', payload: 'story' }));

    view.unmount();
    expect(core.callsOf('plugin:event|unlisten')).toHaveLength(1);
    expect(core.subscriptions.size).toBe(0);
  });

  it('ends at once a subscription that completes after unmount', async () => {
    const core = FakeBridge.install();
    const pending = deferred<number>();
    const register = core.commands['plugin:event|listen'];
    core.commands['plugin:event|listen'] = (args) => {
      register(args);
      return pending.promise;
    };
    const onEvent = vi.fn();
    const view = render(<Listener name="metrics-update" onEvent={onEvent} />);
    view.unmount();
    expect(core.callsOf('plugin:event|unlisten')).toHaveLength(0);

    await act(async () => pending.resolve(100));
    expect(core.callsOf('plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'metrics-update', eventId: 100 } },
    ]);
    core.emit('metrics-update', {});
    expect(onEvent).not.toHaveBeenCalled();
  });

  it('ignores a failed subscription', async () => {
    const core = FakeBridge.install();
    core.commands['plugin:event|listen'] = () => Promise.reject('Command plugin:event|listen not allowed by ACL');
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    const view = render(<Listener name="clock-update" onEvent={() => undefined} />);
    await flush();
    view.unmount();
    await flush();
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(core.callsOf('plugin:event|unlisten')).toHaveLength(0);
  });

  it('does nothing outside the desktop application', async () => {
    const view = render(<Listener name="clock-update" onEvent={() => undefined} />);
    await flush();
    view.unmount();
  });

  it('keeps a state event\'s payload and renders again only when it changes', async () => {
    const core = FakeBridge.install();
    const renders = { count: 0 };
    const view = render(<StateView renders={renders} />);
    await flush();
    const shown = () => view.getByTestId('state').textContent;
    const settledRenders = renders.count;

    // the initial state repeated by the core
    act(() => core.emit('clock-update', { visible: false }));
    expect(renders.count).toBe(settledRenders);

    act(() => core.emit('clock-update', { visible: true, seconds: true }));
    expect(shown()).toBe('{"visible":true,"seconds":true}');
    const changedRenders = renders.count;
    act(() => core.emit('clock-update', { visible: true, seconds: true }));
    act(() => core.emit('clock-update', { visible: true, seconds: true }));
    expect(renders.count).toBe(changedRenders);

    // back to a state seen before
    act(() => core.emit('clock-update', { visible: false }));
    expect(shown()).toBe('{"visible":false}');
    expect(renders.count).toBeGreaterThan(changedRenders);
    view.unmount();
  });
});
