import { useEffect, useRef, useState } from 'react';

/*
 * The core serves a small script, `__bridge.js`, beside the page and loads it before the page
 * script. It defines
 *
 *   window.__PYLARIX__ = {
 *     invoke(cmd, args): Promise   // the reply's JSON value, or rejects with the error text
 *     transformCallback(fn, once): number   // keeps fn under a fresh id (dropped after one call when once)
 *     unregisterCallback(id): void
 *   }
 *
 * Events: `plugin:event|listen` with { event, target, handler: <callback id> } answers an event id;
 * the core then calls that callback with { event, id, payload } for every delivery, until
 * `plugin:event|unlisten` with { event, eventId }. Opened from a plain file or a development
 * server the script is absent and the views render without commands.
 */
export interface CoreBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __PYLARIX__?: CoreBridge;
  }
}

export interface CoreEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unsubscribe = () => void;

export function inDesktopApp(): boolean {
  return typeof window !== 'undefined' && window.__PYLARIX__ !== undefined;
}

function bridge(): CoreBridge {
  const found = window.__PYLARIX__;
  if (!found) throw new Error('Pylarix core is not available');
  return found;
}

// Completes with the reply's JSON value; fails with the core's error text unchanged.
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(name, args)) as T;
}

// How a failure reads to the user: the core's own text unchanged, the page's own errors as
// "Error: " and their message.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  return String(error);
}

export async function listenEvent<T = unknown>(name: string, handler: (event: CoreEvent<T>) => void): Promise<Unsubscribe> {
  const core = bridge();
  const handlerId = core.transformCallback((message) => handler(message as CoreEvent<T>), false);
  let eventId: unknown;
  try {
    eventId = await core.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: handlerId });
  } catch (error) {
    core.unregisterCallback(handlerId);
    throw error;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    core.unregisterCallback(handlerId);
    core.invoke('plugin:event|unlisten', { event: name, eventId }).catch(() => undefined);
  };
}

// Subscribes while the component is mounted. A subscription that completes after unmount is ended
// at once, events that arrive after unmount are dropped, and a failed subscription is ignored.
export function useCoreEvent<T = unknown>(name: string, handler: (event: CoreEvent<T>) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!inDesktopApp()) return;
    let mounted = true;
    let unsubscribe: Unsubscribe | undefined;
    listenEvent<T>(name, (event) => {
      if (mounted) latest.current(event);
    }).then(
      (stop) => {
        if (mounted) unsubscribe = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, [name]);
}

// The latest payload of an event that carries a whole state. The core repeats such a state on
// every refresh pass, changed or not: a delivery equal to the kept state changes nothing, so the
// view does not render again (in a hidden window too).
export function useCoreState<T>(name: string, initial: T): T {
  const [state, setState] = useState<T>(initial);
  const kept = useRef(JSON.stringify(initial));
  useCoreEvent<T>(name, ({ payload }) => {
    const text = JSON.stringify(payload);
    if (text === kept.current) return;
    kept.current = text;
    setState(payload);
  });
  return state;
}
