import type { CoreBridge } from '../shell/bridge';

type Handler = (args: Record<string, unknown>) => unknown;

interface Subscription {
  event: string;
  handler: number;
}

// Stands in for the core's bridge script: commands are answered by `commands`, events are
// delivered to the callbacks that `plugin:event|listen` registered, as the core does.
export class FakeBridge implements CoreBridge {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  callbacks = new Map<number, (message: unknown) => void>();
  subscriptions = new Map<number, Subscription>();
  commands: Record<string, Handler> = {
    'plugin:event|listen': (args) => {
      const eventId = this.nextEventId++;
      this.subscriptions.set(eventId, { event: String(args.event), handler: Number(args.handler) });
      return eventId;
    },
    'plugin:event|unlisten': (args) => {
      this.subscriptions.delete(Number(args.eventId));
      return null;
    },
  };
  private nextCallbackId = 1;
  private nextEventId = 100;

  static install(): FakeBridge {
    const fake = new FakeBridge();
    window.__PYLARIX__ = fake;
    return fake;
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.commands[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  }

  transformCallback(fn: (message: unknown) => void, once: boolean): number {
    const id = this.nextCallbackId++;
    this.callbacks.set(id, (message) => {
      if (once) this.callbacks.delete(id);
      fn(message);
    });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  // Delivers like the core: to every live subscription of the event whose callback still exists.
  emit(event: string, payload: unknown): void {
    for (const [id, subscription] of this.subscriptions) {
      if (subscription.event !== event) continue;
      this.callbacks.get(subscription.handler)?.({ event, id, payload });
    }
  }

  callsOf(cmd: string) {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
