import { existsSync, mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { BrowserContext, Page, Response } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, expect } from 'vitest';
import { launchBrowser } from './browser';
import { endGames } from './games';
import { settled } from './pages';
import { startCore, type CoreOptions, type RunningCore } from './realCore';
import { pageScriptHashSource } from './staticServer';

// The real program on the headless host for the page tests: every window's document comes from
// the core, with the core's bridge script, policy and WebSocket. Each test gets a core of its own
// (fresh data and platform state, its own port, so its own web-storage origin too).
//
// A test file calls useRealCore() once at its top; the helpers below then act on the running
// core of the current test.

export const dist = resolve(process.env.PYLARIX_PAGE_DIST ?? resolve(import.meta.dirname, '../dist'));
// A run beside another one (the Windows program's cases beside the Linux build's) keeps its
// screenshots apart (PYLARIX_TEST_OUTPUT), so that neither reads a shot the other wrote.
export const screenshots = resolve(process.env.PYLARIX_TEST_OUTPUT ?? resolve(import.meta.dirname, '../test-output'));

let context: BrowserContext;
let closeBrowser: () => Promise<void>;
let core: RunningCore | undefined;

// The core of the current test.
export function currentCore(): RunningCore {
  if (!core) throw new Error('no core is running');
  return core;
}

export function browserContext(): BrowserContext {
  return context;
}

export interface BridgeInPage {
  inDesktopApp?: boolean;
  invoke(cmd: string, args: unknown): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once: boolean): number;
}
export type PageWindow = Window & {
  __violations: string[];
  __heard?: Record<string, unknown[]>;
  __storage?: { key: string | null; value: string | null }[];
};

// `options`: how each test's core is started, asked before each test.
export function useRealCore(options: () => CoreOptions = () => ({})): void {
  beforeAll(async () => {
    if (!existsSync(resolve(dist, 'index.html'))) throw new Error(`no built page in ${dist}: run npm run build`);
    mkdirSync(screenshots, { recursive: true });
    // The program carries the page it was built with; testing another would prove nothing.
    const probe = await startCore();
    try {
      const policy = (await fetch(probe.mainUrl)).headers.get('content-security-policy') ?? '';
      const hash = pageScriptHashSource(dist);
      if (!policy.includes(`script-src 'self' ${hash}`)) {
        throw new Error(`the Pylarix executable carries another page script than ${dist} (policy: ${policy}): rebuild it`);
      }
    } finally {
      await probe.stop();
    }
    ({ context, close: closeBrowser } = await launchBrowser());
    // Collected before the page's own scripts run, so a violation at load is seen too.
    await context.addInitScript(() => {
      const seen: string[] = [];
      (window as unknown as PageWindow).__violations = seen;
      document.addEventListener('securitypolicyviolation', (event) => seen.push(`${event.violatedDirective} ${event.blockedURI}`));
    });
  });

  afterAll(async () => {
    await closeBrowser?.();
  });

  beforeEach(async ({ onTestFailed }) => {
    const started = await startCore([], options());
    core = started;
    onTestFailed(() => {
      const { stdout, stderr } = started.output();
      console.log(`Pylarix ${started.pid} printed:\n${stdout}${stderr}`);
    });
  });

  afterEach(async () => {
    endGames();
    try {
      await Promise.all(context.pages().map((page) => page.close()));
    } finally {
      await core?.stop();
      core = undefined;
    }
  });
}

export interface Opened {
  page: Page;
  response: Response;
  // page errors and console errors
  errors: string[];
  // what Chromium printed about the security policy
  policyMessages: string[];
}

// Opens the document of a window of the running core at the window's own size. `search`
// replaces the address's query (the main view under another window's address, for one).
export async function openWindow(label: string, search?: string): Promise<Opened> {
  const window = (await core!.windows()).find((each) => each.label === label);
  if (!window) throw new Error(`the core has no window ${label}`);
  const address = new URL(window.url);
  if (search !== undefined) address.search = search;
  const page = await context.newPage();
  await page.setViewportSize({ width: window.size.width, height: window.size.height });
  const errors: string[] = [];
  const policyMessages: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
    if (/Content Security Policy/i.test(message.text())) policyMessages.push(message.text());
  });
  const response = await page.goto(address.toString());
  await page.waitForSelector('.game-panel-surface, .velk-shell, .overlay-canvas, .effects-visual, .hud-overlay-root, .pylar-clock-overlay-root');
  return { page, response: response!, errors, policyMessages };
}

export const violations = (page: Page) => page.evaluate(() => (window as unknown as PageWindow).__violations);

export type Outcome = { ok: unknown } | { err: unknown };

// A command from the page through the core's bridge, as the page's invokeCommand sends it.
export const invoke = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(
    ([name, values]) =>
      ((window as unknown as { __PYLARIX__: BridgeInPage }).__PYLARIX__.invoke(name, values) as Promise<unknown>).then(
        (ok): Outcome => ({ ok }),
        (err): Outcome => ({ err }),
      ),
    [cmd, args] as const,
  );

// Subscribes the document to a core event the way listenEvent does; payloads collect in the page.
export async function listen(page: Page, event: string) {
  const subscribed = await page.evaluate((name) => {
    const own = window as unknown as PageWindow & { __PYLARIX__: BridgeInPage };
    const heard = (own.__heard ??= {});
    heard[name] = [];
    const handler = own.__PYLARIX__.transformCallback((message) => heard[name].push((message as { payload: unknown }).payload), false);
    return own.__PYLARIX__.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler }).then(
      (ok): Outcome => ({ ok }),
      (err): Outcome => ({ err }),
    );
  }, event);
  expect(subscribed).toEqual({ ok: expect.any(Number) });
}

export const heard = (page: Page, event: string) =>
  page.evaluate((name) => (window as unknown as PageWindow).__heard?.[name] ?? [], event);


// Stores the theme (and hotkeys) as the settings page would, then reloads the view.
export async function withTheme(page: Page, theme: string, hotkeys: Record<string, string> = {}) {
  await page.evaluate(([chosen, keys]) => localStorage.setItem('pylar-ui', JSON.stringify({ theme: chosen, hotkeys: keys })), [theme, hotkeys] as const);
  await page.reload();
  await page.waitForSelector('.velk-shell');
}

// Screenshots of the content area scrolled to each offset: "<name>.png" at the first, "<name>-end.png"
// at the last, "<name>-<i>.png" between.
export async function screenshotsOf(page: Page, name: string, offsets = [0, 1e6]) {
  for (const [index, top] of offsets.entries()) {
    await page.evaluate((to) => document.querySelector('.velk-content')!.scrollTo(0, to), top);
    await settled(page);
    const suffix = index === 0 ? '' : index === offsets.length - 1 ? '-end' : `-${index}`;
    await page.screenshot({ path: resolve(screenshots, `${name}${suffix}.png`) });
  }
}
