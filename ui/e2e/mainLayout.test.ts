import { existsSync, mkdirSync } from 'node:fs';
import type { Server } from 'node:http';
import { resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { installFakeCore } from './fakeCore';
import { settled } from './pages';
import { serveBuiltPage } from './staticServer';

// The main view's frame at the window's sizes, in both themes: the navigation column fits or
// scrolls cleanly, and its texts (and the rest of the view's) can be read.

const dist = resolve(process.env.PYLARIX_PAGE_DIST ?? resolve(import.meta.dirname, '../dist'));
const screenshots = resolve(import.meta.dirname, '../test-output');

let server: Server;
let origin: string;
let context: BrowserContext;
let closeBrowser: () => Promise<void>;

beforeAll(async () => {
  if (!existsSync(resolve(dist, 'index.html'))) throw new Error(`no built page in ${dist}: run npm run build`);
  mkdirSync(screenshots, { recursive: true });
  ({ server, origin } = await serveBuiltPage(dist));
  ({ context, close: closeBrowser } = await launchBrowser());
  await installFakeCore(context);
});

afterAll(async () => {
  await closeBrowser?.();
  await new Promise((done) => server?.close(done));
});

type Theme = 'dark' | 'light';
const themes: Theme[] = ['dark', 'light'];
// The main window's minimum, its configured size, and a large screen.
const sizes = [
  { width: 780, height: 600 },
  { width: 1120, height: 720 },
  { width: 1920, height: 1080 },
];

async function openStory(theme: Theme, size: { width: number; height: number }): Promise<Page> {
  const page = await context.newPage();
  await page.setViewportSize(size);
  await page.goto(origin + '/index.html');
  await page.evaluate((stored) => {
    localStorage.clear();
    localStorage.setItem('pylar-ui', JSON.stringify(stored));
  }, { theme });
  await page.reload();
  await page.click('.experience-choice[data-category="story"]');
  await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
  await settled(page);
  return page;
}

// What a reader of the navigation column cannot see: a label cut short, a drawer header outside
// the column that scrolling does not bring in, a drawer under the scroll bar.
function navigationFaults(page: Page) {
  return page.evaluate(() => {
    const faults: string[] = [];
    const list = document.querySelector<HTMLElement>('.nav-scroll')!;
    for (const label of document.querySelectorAll<HTMLElement>('.velk-nav span')) {
      if (label.scrollWidth > label.clientWidth + 0.5) faults.push(`cut label "${label.textContent}"`);
    }
    const scrolls = list.scrollHeight > list.clientHeight + 0.5;
    if (scrolls && getComputedStyle(list).overflowY !== 'auto' && getComputedStyle(list).overflowY !== 'scroll') {
      faults.push('the column overflows without scrolling');
    }
    const heads = [...list.querySelectorAll<HTMLElement>('.nav-drawer-head')];
    list.scrollTop = list.scrollHeight;
    const box = list.getBoundingClientRect();
    const nav = document.querySelector<HTMLElement>('.velk-nav')!.getBoundingClientRect();
    const last = heads[heads.length - 1].getBoundingClientRect();
    if (last.bottom > box.bottom + 0.5 || last.bottom > nav.bottom + 0.5) faults.push('the last drawer header is cut at the bottom');
    // Drawers end where the list's content box ends: a classic scroll bar sits beside them.
    const contentRight = box.left + list.clientLeft + list.clientWidth;
    for (const drawer of list.querySelectorAll<HTMLElement>('.nav-drawer')) {
      if (drawer.getBoundingClientRect().right > contentRight + 0.5) faults.push(`drawer ${drawer.dataset.drawer} under the scroll bar`);
    }
    list.scrollTop = 0;
    return { faults, scrolls };
  });
}

// Every text in view against what is painted behind it, read from the screen with the texts
// taken away: the text's colour over each pixel of its line boxes, and the worst tenth of those
// pixels decides (so a border or an icon's edge under a letter does not). 4.5:1, or 3:1 for large
// text (24 px, or 18.66 px bold).
async function contrastFaults(page: Page): Promise<string[]> {
  const blank = await page.addStyleTag({
    content: '*, *::before, *::after { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; }',
  });
  // the style's own transition, if any, is over before the picture is taken
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const ground = (await page.screenshot({ animations: 'disabled' })).toString('base64');
  await blank.evaluate((style) => (style as Element).remove());
  return page.evaluate(async (png) => {
    type Rgba = [number, number, number, number];
    const image = new Image();
    image.src = 'data:image/png;base64,' + png;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const drawing = canvas.getContext('2d')!;
    drawing.drawImage(image, 0, 0);
    const pixels = drawing.getImageData(0, 0, canvas.width, canvas.height).data;
    const luminance = (r: number, g: number, b: number) => {
      const lin = (c: number) => {
        const v = c / 255;
        return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const faults: string[] = [];
    const walker = document.createTreeWalker(document.querySelector('.velk-shell')!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement!;
      const text = node.textContent!.trim();
      if (!text || element.closest('[hidden], [aria-hidden="true"], :disabled')) continue;
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
      const parts = style.color.match(/[\d.]+/g)!.map(Number);
      const colour: Rgba = [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
      if (colour[3] === 0) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const ratios: number[] = [];
      for (const rect of range.getClientRects()) {
        const left = Math.max(0, Math.ceil(rect.left)), right = Math.min(canvas.width, Math.floor(rect.right));
        const top = Math.max(0, Math.ceil(rect.top)), bottom = Math.min(canvas.height, Math.floor(rect.bottom));
        for (let y = top; y < bottom; y++) {
          for (let x = left; x < right; x++) {
            const at = (y * canvas.width + x) * 4;
            const [r, g, b] = [pixels[at], pixels[at + 1], pixels[at + 2]];
            const a = colour[3];
            const text = luminance(colour[0] * a + r * (1 - a), colour[1] * a + g * (1 - a), colour[2] * a + b * (1 - a));
            const behind = luminance(r, g, b);
            ratios.push((Math.max(text, behind) + 0.05) / (Math.min(text, behind) + 0.05));
          }
        }
      }
      if (ratios.length === 0) continue;
      ratios.sort((x, y) => x - y);
      const worst = ratios[Math.floor(ratios.length / 10)];
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (worst < (large ? 3 : 4.5)) {
        faults.push(`${worst.toFixed(2)}:1 "${text.slice(0, 40)}" (${element.className || element.tagName}, ${style.color}, ${size}px)`);
      }
    }
    return faults;
  }, ground);
}

describe('the main view at the window sizes, in both themes', () => {
  for (const theme of themes) {
    for (const size of sizes) {
      it(`the navigation fits or scrolls cleanly in story at ${size.width}×${size.height}, ${theme}`, async () => {
        const page = await openStory(theme, size);
        await page.screenshot({ path: resolve(screenshots, `main-nav-${theme}-${size.width}x${size.height}.png`) });
        const { faults, scrolls } = await navigationFaults(page);
        expect(faults).toEqual([]);
        // from the main window's own size up, the default drawers fit without scrolling
        if (size.height >= 720) expect(scrolls).toBe(false);
        await page.close();
      });
    }
  }

  for (const theme of themes) {
    it(`every text of the category chooser and the story overview reads at 4.5:1, ${theme}`, async () => {
      const page = await context.newPage();
      await page.setViewportSize({ width: 1120, height: 720 });
      await page.goto(origin + '/index.html');
      await page.evaluate((stored) => localStorage.setItem('pylar-ui', JSON.stringify(stored)), { theme });
      await page.reload();
      await page.waitForSelector('.experience-menu');
      await settled(page);
      expect(await contrastFaults(page)).toEqual([]);
      await page.click('.experience-choice[data-category="story"]');
      await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
      await settled(page);
      expect(await contrastFaults(page)).toEqual([]);
      await page.close();
    });
  }
});
