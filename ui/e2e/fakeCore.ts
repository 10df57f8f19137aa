import type { BrowserContext, Page } from 'playwright-core';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface FakeCoreControls {
  calls: RecordedCall[];
  failures: Record<string, string>;
  answers: Record<string, unknown>;
  held: (() => void)[];
  hold: boolean;
  // event name -> the callbacks subscribed to it
  listeners: Record<string, ((message: unknown) => void)[]>;
}

declare global {
  interface Window {
    __fakeCore?: FakeCoreControls;
  }
}

// Stands in for the core's bridge script in the browser: records every command, answers the
// reply it was given for the command (null by default; an event id for subscriptions), fails a
// command with the text it is given, can hold replies back until they are released, and
// delivers events to the page's subscriptions.
export async function installFakeCore(context: BrowserContext, answers: Record<string, unknown> = {}): Promise<void> {
  await context.addInitScript((given) => {
    const controls: FakeCoreControls = { calls: [], failures: {}, answers: given, held: [], hold: false, listeners: {} };
    const callbacks = new Map<number, (message: unknown) => void>();
    let nextId = 1;
    window.__fakeCore = controls;
    window.__PYLARIX__ = {
      invoke(cmd, args) {
        controls.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        const answer = () => {
          const failure = controls.failures[cmd];
          if (failure !== undefined) throw failure;
          if (cmd === 'plugin:event|listen') {
            const callback = callbacks.get(Number(args.handler));
            const event = String(args.event);
            if (callback) (controls.listeners[event] ??= []).push(callback);
            return nextId++;
          }
          return cmd in controls.answers ? JSON.parse(JSON.stringify(controls.answers[cmd])) : null;
        };
        if (!controls.hold) return Promise.resolve().then(answer);
        return new Promise((resolve, reject) =>
          controls.held.push(() => {
            try {
              resolve(answer());
            } catch (error) {
              reject(error);
            }
          }),
        );
      },
      transformCallback(fn) {
        const id = nextId++;
        callbacks.set(id, fn);
        return id;
      },
      unregisterCallback(id) {
        const callback = callbacks.get(id);
        callbacks.delete(id);
        for (const list of Object.values(controls.listeners)) {
          const index = callback ? list.indexOf(callback) : -1;
          if (index >= 0) list.splice(index, 1);
        }
      },
    };
  }, answers);
}

export const answerCommand = (page: Page, cmd: string, reply: unknown) =>
  page.evaluate(([name, value]) => {
    window.__fakeCore!.answers[name as string] = value;
  }, [cmd, reply] as const);

export const emitEvent = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([name, value]) => {
    for (const callback of window.__fakeCore!.listeners[name as string] ?? []) callback({ event: name, id: 0, payload: value });
  }, [event, payload] as const);

export const coreCalls = (page: Page, cmd?: string) =>
  page.evaluate((name) => window.__fakeCore!.calls.filter((call) => name === undefined || call.cmd === name), cmd);

export const failCommand = (page: Page, cmd: string, text: string) =>
  page.evaluate(([name, message]) => {
    window.__fakeCore!.failures[name] = message;
  }, [cmd, text] as const);

export const holdReplies = (page: Page) =>
  page.evaluate(() => {
    window.__fakeCore!.hold = true;
  });

export const releaseReplies = (page: Page) =>
  page.evaluate(() => {
    const core = window.__fakeCore!;
    core.hold = false;
    core.held.splice(0).forEach((reply) => reply());
  });
