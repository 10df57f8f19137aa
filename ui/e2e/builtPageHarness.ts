import { existsSync, mkdirSync } from 'node:fs';
import type { Server } from 'node:http';
import { resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchBrowser } from './browser';
import { serveBuiltPage } from './staticServer';

// The built page (ui/dist) served from a loopback server of the test's own and opened in
// Chromium: no core, unless `prepare` puts a stand-in into the browser context.

export const dist = resolve(process.env.PYLARIX_PAGE_DIST ?? resolve(import.meta.dirname, '../dist'));
export const screenshots = resolve(import.meta.dirname, '../test-output');

export interface BuiltPage {
  origin: string;
  context: BrowserContext;
}

// Called once at the top of a test file; the fields are set before its first test.
export function useBuiltPage(prepare?: (context: BrowserContext) => Promise<void>): BuiltPage {
  const built = {} as BuiltPage;
  let server: Server | undefined;
  let closeBrowser: (() => Promise<void>) | undefined;
  beforeAll(async () => {
    if (!existsSync(resolve(dist, 'index.html'))) throw new Error(`no built page in ${dist}: run npm run build`);
    mkdirSync(screenshots, { recursive: true });
    ({ server, origin: built.origin } = await serveBuiltPage(dist));
    ({ context: built.context, close: closeBrowser } = await launchBrowser());
    await prepare?.(built.context);
  });
  afterAll(async () => {
    await closeBrowser?.();
    await new Promise((done) => (server ? server.close(done) : done(undefined)));
  });
  return built;
}

export interface Opened {
  page: Page;
  // page errors and console errors
  errors: string[];
}

// A fresh page of the context that writes down its errors.
export async function newPage(built: BuiltPage): Promise<Opened> {
  const page = await built.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  return { page, errors };
}
