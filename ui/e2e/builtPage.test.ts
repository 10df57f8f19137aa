import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { newPage, useBuiltPage, type Opened } from './builtPageHarness';

const built = useBuiltPage(async (context) => {
  // Collected in the page before its own script runs, so a violation at load is seen too.
  await context.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener('securitypolicyviolation', (event) => seen.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
});

async function open(address: string): Promise<Opened> {
  const { page, errors } = await newPage(built);
  await page.goto(built.origin + address);
  await page.waitForSelector('.game-panel-surface, .velk-shell, .overlay-canvas, .effects-visual, .hud-overlay-root, .pylar-clock-overlay-root');
  return { page, errors };
}

const violations = (page: Page) => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);

describe('the built page opened alone', () => {
  it('loads under the security policy without a violation, outside the desktop application', async () => {
    const { page, errors } = await open('/index.html');
    expect(await page.title()).toBe('Pylarix — precision toolkit');
    expect(await page.getAttribute('html', 'lang')).toBe('ru');
    expect(await page.isVisible('.velk-shell .experience-menu')).toBe(true);
    expect(await page.evaluate(() => window.__PYLARIX__)).toBeUndefined();
    // the stylesheet arrived: root tokens and the base background
    const look = await page.evaluate(() => ({
      accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
      background: getComputedStyle(document.body).backgroundColor,
      overflow: getComputedStyle(document.body).overflow,
    }));
    expect(look).toEqual({ accent: '#f06469', background: 'rgb(5, 5, 5)', overflow: 'hidden' });
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);

    // the policy is really in force: an inline script is refused and reported
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.head.append(script);
    });
    await expect.poll(() => violations(page)).toEqual(['script-src-elem inline']);
    expect(await page.evaluate(() => (window as unknown as { inlineRan?: boolean }).inlineRan)).toBeUndefined();
    await page.close();
  });

  it.each(['/index.html?overlay', '/index.html?overlay=0'])('%s shows the crosshair canvas on a transparent document', async (address) => {
    const { page, errors } = await open(address);
    expect(await page.getAttribute('canvas.overlay-canvas', 'data-view')).toBe('CrosshairOverlayView');
    expect(await page.evaluate(() => document.documentElement.classList.contains('overlay-surface'))).toBe(true);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    expect(errors).toEqual([]);
    await page.close();
  });

  it.each([
    ['/index.html?overlay&gamePanel', 'GamePanelView'],
    ['/index.html?fpsOverlay', 'HudOverlayView'],
    ['/index.html?clockOverlay', 'ClockOverlayView'],
    ['/index.html?effectsOverlay&fpsOverlay', 'HudOverlayView'],
    ['/index.html?effectsOverlay', 'FocusOverlayView'],
  ])('%s shows %s on a transparent document', async (address, view) => {
    const { page, errors } = await open(address);
    const shown = page.locator('[data-view]');
    expect(await shown.getAttribute('data-view')).toBe(view);
    expect(await shown.getAttribute('data-desktop-app')).toBe('false');
    const surface = await page.evaluate(() =>
      [document.documentElement, document.body, document.getElementById('root')!].map((element) => {
        const style = getComputedStyle(element);
        return [style.backgroundColor, style.overflow];
      }),
    );
    expect(await page.evaluate(() => document.documentElement.classList.contains('overlay-surface'))).toBe(true);
    expect(surface).toEqual(Array(3).fill(['rgba(0, 0, 0, 0)', 'hidden']));
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('shows the main view for an address whose parameters carry values', async () => {
    const { page } = await open('/index.html?tab=zoom&experience=story');
    // the zoom page, its engine badge off outside the application
    expect(await page.textContent('.module-slot:not([hidden]) h1')).toBe('Zoom 2 Выключено');
    expect(await page.evaluate(() => document.documentElement.className)).toBe('');
    await page.close();
  });
});
