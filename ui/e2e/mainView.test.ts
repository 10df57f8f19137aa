import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { newPage, screenshots, useBuiltPage, type Opened } from './builtPageHarness';
import { coreCalls, failCommand, holdReplies, installFakeCore, releaseReplies } from './fakeCore';
import { contrast, contrastFaults } from './layoutChecks';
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
