import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { newPage, screenshots, useBuiltPage, type Opened } from './builtPageHarness';
import { coreCalls, failCommand, holdReplies, installFakeCore, releaseReplies } from './fakeCore';
import { settled } from './pages';

const built = useBuiltPage(installFakeCore);

// Opens the main view at the size of a usual main window, with the given "pylar-ui" stored.
async function openMainView(preferences?: object): Promise<Opened> {
  const { page, errors } = await newPage(built);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(built.origin + '/index.html');
  await page.evaluate((stored) => {
    localStorage.clear();
    if (stored) localStorage.setItem('pylar-ui', JSON.stringify(stored));
  }, preferences ?? null);
  await page.reload();
  await page.waitForSelector('.experience-menu');
  return { page, errors };
}

const navItems = (page: Page) => page.locator('.nav-drawer-item').evaluateAll((items) => items.map((item) => item.getAttribute('data-module')));
const homeCards = (page: Page) =>
  page.locator('.module-slot[data-module="home"] .module-launch').evaluateAll((cards) => cards.map((card) => card.getAttribute('data-module')));

describe('main view in the browser, with a stand-in core', () => {
  it('greets with the category chooser and hands the stored hotkeys to the core', async () => {
    const { page, errors } = await openMainView({ hotkeys: { velk: 'Ctrl+Alt+P' } });
    await expect.poll(() => coreCalls(page, 'set_hotkeys')).toEqual([
      {
        cmd: 'set_hotkeys',
        args: { settings: { velk: 'Ctrl+Alt+P', crosshair: '', hideOverlays: '', fps: '', quickPanel: '', fullPanel: '', replay: '', screenshot: '' } },
      },
    ]);
    expect(await coreCalls(page, 'experience_set')).toEqual([]);
    expect(await page.locator('.experience-choice strong').allTextContents()).toEqual(['Сюжетные игры', 'Соревновательные игры', 'Все функции']);
    expect(await page.locator('.nav-scroll').innerHTML()).toBe('');
    expect(await page.textContent('.workspace-masthead')).toBe('Pylarix · улучшение картинки');
    expect(await page.textContent('.nav-version')).toBe('v1.4.1');
    expect(await page.textContent('.experience-status')).toBe('Категорию можно сменить в любой момент.');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('choosing story tells the core and shows the story modules; going back tells it "all"', async () => {
    const { page, errors } = await openMainView();
    await page.click('.experience-choice[data-category="story"]');
    await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
    expect(await coreCalls(page, 'experience_set')).toEqual([{ cmd: 'experience_set', args: { mode: 'story' } }]);
    expect(await page.textContent('.home-hero h1')).toBe('Сюжетные игры');
    expect(await page.isVisible('.quick-start')).toBe(true);
    expect(await navItems(page)).toEqual(['effects', 'vision', 'framegen', 'screenfit', 'crosshair', 'zoom', 'fps', 'optimizer']);
    expect(await homeCards(page)).toEqual(['vision', 'framegen', 'crosshair', 'zoom', 'fps', 'optimizer', 'clock', 'effects', 'screenfit']);

    await page.click('.nav-drawer-item[data-module="crosshair"]');
    expect(await page.textContent('.module-slot:not([hidden]) h1')).toBe('Pylar Crosshair');
    expect(await page.getAttribute('.nav-drawer-item[data-module="crosshair"]', 'aria-current')).toBe('page');

    await page.click('.category-back');
    await page.waitForSelector('.experience-menu');
    expect(await coreCalls(page, 'experience_set')).toEqual([
      { cmd: 'experience_set', args: { mode: 'story' } },
      { cmd: 'experience_set', args: { mode: 'all' } },
    ]);
    expect(await page.isHidden('.experience-workspace')).toBe(true);
    expect(await page.locator('.nav-drawer').count()).toBe(0);

    await page.click('.experience-choice[data-category="all"]');
    await page.waitForSelector('.module-slot[data-module="home"]:not([hidden])');
    expect(await navItems(page)).toEqual(['effects', 'vision', 'framegen', 'screenfit', 'fps', 'cloud', 'optimizer']);
    expect(await page.locator('.module-slot[data-module="crosshair"] *').count()).toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('shows why a category change failed and stays at the chooser', async () => {
    const { page } = await openMainView();
    await failCommand(page, 'experience_set', 'Выбор категории доступен в главном окне');
    await page.click('.experience-choice[data-category="competitive"]');
    await expect
      .poll(() => page.textContent('.experience-status'))
      .toBe('Не удалось сменить категорию: Выбор категории доступен в главном окне');
    expect(await page.isVisible('.experience-menu')).toBe(true);
    expect(await page.locator('.experience-workspace').count()).toBe(0);
    expect(await page.isEnabled('.experience-choice[data-category="story"]')).toBe(true);
    await page.close();
  });

  it('sends one command for a double click while the core has not answered', async () => {
    const { page } = await openMainView();
    await holdReplies(page);
    const box = (await page.locator('.experience-choice[data-category="story"]').boundingBox())!;
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    expect(await page.textContent('.experience-status')).toBe('Переключаем инструменты…');
    expect(await page.isDisabled('.experience-choice[data-category="all"]')).toBe(true);
    await releaseReplies(page);
    await page.waitForSelector('.home-hero');
    expect(await coreCalls(page, 'experience_set')).toEqual([{ cmd: 'experience_set', args: { mode: 'story' } }]);
    await page.close();
  });

  it('finds a setting from the masthead and opens its module', async () => {
    const { page } = await openMainView();
    await page.click('.experience-choice[data-category="competitive"]');
    await page.waitForSelector('.settings-search input');
    await page.fill('.settings-search input', 'ГАМ');
    expect(await page.locator('.search-results button > span').allTextContents()).toEqual(['Гамма', 'Цвета по порогам']);
    // the results lie over the page below the masthead
    const covering = await page.evaluate(() => {
      const box = document.querySelector('.search-results button')!.getBoundingClientRect();
      return document.elementFromPoint(box.x + 10, box.y + box.height / 2)?.closest('.search-results') !== null;
    });
    expect(covering).toBe(true);
    await page.fill('.settings-search input', 'ра');
    await page.screenshot({ path: resolve(screenshots, 'search-dark.png') });
    await page.fill('.settings-search input', 'ГАМ');
    await page.click('.search-results button');
    expect(await page.inputValue('.settings-search input')).toBe('');
    expect(await page.textContent('.module-slot:not([hidden]) h1')).toBe('Pylar Vision');
    expect(await page.getAttribute('.nav-drawer-item[data-module="vision"]', 'title')).toBe('Vision');
    await page.close();
  });

  it.each(['dark', 'light'])('renders the chooser and the home page in the %s theme', async (theme) => {
    const { page, errors } = await openMainView({ theme });
    const root = page.locator('.velk-shell');
    expect(await root.getAttribute('class')).toBe(`velk-shell theme-${theme}`);
    const look = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        accent: style('.velk-shell').getPropertyValue('--accent').trim(),
        text: style('.velk-content h1').color,
        navWidth: Math.round(document.querySelector('.velk-nav')!.getBoundingClientRect().right),
      };
    });
    expect(look).toEqual(
      theme === 'light'
        ? { accent: '#2864b8', text: 'rgb(23, 34, 55)', navWidth: 180 }
        : { accent: '#8dbbff', text: 'rgb(244, 247, 255)', navWidth: 180 },
    );
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `chooser-${theme}.png`) });

    await page.click('.experience-choice[data-category="story"]');
    await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `home-${theme}.png`) });
    // the whole home page, for a look below the fold
    await page.setViewportSize({ width: 1280, height: 2000 });
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, `home-${theme}-full.png`) });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('at the smallest main window the navigation narrows and the content still scrolls', async () => {
    const { page } = await openMainView();
    await page.setViewportSize({ width: 780, height: 600 });
    await page.click('.experience-choice[data-category="story"]');
    await page.waitForSelector('.module-slot[data-module="home"]:not([hidden]) .home-hero');
    const layout = await page.evaluate(() => {
      const nav = document.querySelector('.velk-nav')!.getBoundingClientRect();
      const back = document.querySelector('.category-back')!;
      const content = document.querySelector('.velk-content')!;
      return {
        column: Math.round(nav.right),
        search: document.querySelector('.settings-search')!.getBoundingClientRect().width > 400,
        chevronsShown: Array.from(document.querySelectorAll('.nav-drawer-chevron')).every((chevron) => chevron.getBoundingClientRect().right <= nav.right - 10),
        backFits: back.scrollWidth <= back.clientWidth,
        scrolls: getComputedStyle(content).overflowY === 'auto' && content.scrollHeight > content.clientHeight,
      };
    });
    expect(layout).toEqual({ column: 152, search: true, chevronsShown: true, backFits: true, scrolls: true });
    await settled(page);
    await page.screenshot({ path: resolve(screenshots, 'home-dark-780.png') });
    await page.close();
  });

  it.each(['dark', 'light'])('in the %s theme a switched-on power button reads apart from a plain one', async (theme) => {
    const { page } = await openMainView({ theme });
    await page.evaluate(() => {
      const sheet = document.createElement('section');
      sheet.className = 'settings-card';
      sheet.id = 'controls';
      sheet.innerHTML = `
        <div class="button-row">
          <button>Обычная</button><button class="primary">Главная</button><button class="primary" disabled>Недоступна</button>
          <button aria-pressed="true">Нажата</button><button class="power">Выключено</button><button class="power active">Включено</button>
          <button class="danger-btn">Сбросить</button>
        </div>
        <div class="button-row">
          <input type="text" value="cs2.exe"><select><option>Тёмная</option></select>
          <label><input type="checkbox" checked> Флажок</label><label><input type="checkbox"> Флажок</label>
          <span class="state-badge">Ожидание</span><span class="state-badge success">Работает</span>
        </div>
        <label class="switch-row">Компактный интерфейс <input type="checkbox" checked></label>
        <label class="switch-row">Минимум анимаций <input type="checkbox"></label>
        <div class="parameter"><label>Гамма <span class="parameter-help">?</span></label>
          <div class="parameter-row"><input type="range" value="40"><input type="number" value="1.0"><span class="parameter-unit">γ</span><button class="parameter-reset">↺</button></div></div>`;
      document.querySelector('.velk-content')!.prepend(sheet);
    });
    await page.locator('#controls').screenshot({ path: resolve(screenshots, `controls-${theme}.png`) });
    const looks = await page.evaluate(() => {
      const look = (selector: string) => {
        const style = getComputedStyle(document.querySelector(selector)!);
        return { fill: style.backgroundColor + style.backgroundImage, text: style.color, border: style.borderColor };
      };
      return { on: look('#controls .power.active'), plain: look('#controls .power:not(.active)') };
    });
    const onFill = looks.on.fill.replace(/none$/, '');
    expect(looks.on.text).not.toBe(onFill);
    expect(contrast(looks.on.text, onFill)).toBeGreaterThanOrEqual(4.5);
    expect(looks.on).not.toEqual(looks.plain);
    await page.close();
  });
});

// WCAG contrast ratio of two computed rgb() colours.
function contrast(first: string, second: string): number {
  const luminance = (colour: string) => {
    const [r, g, b] = colour.match(/[\d.]+/g)!.slice(0, 3).map((part) => {
      const channel = Number(part) / 255;
      return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// The main view's frame at the window's sizes, in both themes: the navigation column fits or
// scrolls cleanly, and its texts (and the rest of the view's) can be read.

type Theme = 'dark' | 'light';
const themes: Theme[] = ['dark', 'light'];
// The main window's minimum, its configured size, and a large screen.
const sizes = [
  { width: 780, height: 600 },
  { width: 1120, height: 720 },
  { width: 1920, height: 1080 },
];

async function openStory(theme: Theme, size: { width: number; height: number }): Promise<Page> {
  const page = await built.context.newPage();
  await page.setViewportSize(size);
  await page.goto(built.origin + '/index.html');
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
  // Colour transitions are held still while the texts go and come back: otherwise each text
  // would fade back in from transparent and be read half way.
  const still = await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  const blank = await page.addStyleTag({
    content: '*, *::before, *::after { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; }',
  });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const ground = (await page.screenshot({ animations: 'disabled' })).toString('base64');
  await blank.evaluate((style) => (style as Element).remove());
  const faults = await page.evaluate(async (png) => {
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
  await still.evaluate((style) => (style as Element).remove());
  return faults;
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
      }, 90_000);
    }
  }

  for (const theme of themes) {
    it(`every text of the category chooser and the story overview reads at 4.5:1, ${theme}`, async () => {
      const page = await built.context.newPage();
      await page.setViewportSize({ width: 1120, height: 720 });
      await page.goto(built.origin + '/index.html');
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
    }, 90_000);
  }
});
