import type { BrowserContext, Page } from 'playwright-core';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface FakeCoreControls {
  calls: RecordedCall[];
  failures: Record<string, string>;
  held: (() => void)[];
  hold: boolean;
}

declare global {
  interface Window {
    __fakeCore?: FakeCoreControls;
  }
}

// Stands in for the core's bridge script in the browser: records every command, answers null
// (an event id for subscriptions), fails a command with the text it is given and can hold
// replies back until they are released.
export async function installFakeCore(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const controls: FakeCoreControls = { calls: [], failures: {}, held: [], hold: false };
    let nextId = 1;
    window.__fakeCore = controls;
    window.__PYLARIX__ = {
      invoke(cmd, args) {
        controls.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        const answer = () => {
          const failure = controls.failures[cmd];
          if (failure !== undefined) throw failure;
          return cmd === 'plugin:event|listen' ? nextId++ : null;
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
      transformCallback() {
        return nextId++;
      },
      unregisterCallback() {},
    };
  });
}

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
