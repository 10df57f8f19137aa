import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { MainView } from './MainView';

const flush = () => act(async () => {});

function renderMainView(query: { experience?: string; tab?: string } = {}) {
  const view = render(<MainView query={{ experience: query.experience ?? null, tab: query.tab ?? null }} />);
  return { ...view, root: view.container.firstElementChild as HTMLElement };
}

const choose = async (name: string) => {
  fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${name}`) }));
  await flush();
};
const goBack = async () => {
  fireEvent.click(screen.getByRole('button', { name: '← Выбор категории' }));
  await flush();
};
const shownSlot = () => document.querySelector('.module-slot:not([hidden])')?.getAttribute('data-module');
const navModules = () => Array.from(document.querySelectorAll('.nav-drawer-item')).map((item) => item.getAttribute('data-module'));
const slotContent = (module: string) => document.querySelector(`.module-slot[data-module="${module}"]`)?.firstElementChild ?? null;

afterEach(() => vi.restoreAllMocks());

describe('main view categories', () => {
  it('starts at the chooser with an empty navigation and no workspace', () => {
    renderMainView();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Настрой картинкупод свою игру.');
    expect(document.querySelector('.nav-scroll')!.children).toHaveLength(0);
    expect(document.querySelector('.experience-workspace')).toBeNull();
    expect(document.querySelector('.workspace-masthead')!.textContent).toBe('Pylarix · улучшение картинки');
    expect(document.querySelector('.nav-version')!.textContent).toBe('v1.4.1');
  });

  it('choosing story tells the core, mounts the workspace and shows the story navigation', async () => {
    const core = FakeBridge.install();
    core.commands.experience_set = () => null;
    core.commands.set_hotkeys = () => null;
    renderMainView();
    await choose('Сюжетные игры');
    expect(core.callsOf('experience_set')).toEqual([{ cmd: 'experience_set', args: { mode: 'story' } }]);
    expect(shownSlot()).toBe('home');
    expect(navModules()).toEqual(['effects', 'vision', 'framegen', 'screenfit', 'crosshair', 'zoom', 'fps', 'optimizer']);
    expect(document.querySelector('.masthead-category')!.textContent).toBe('Сюжетные игры');
    expect(Array.from(document.querySelectorAll('.module-slot')).map((slot) => slot.getAttribute('data-module'))).toEqual([
      'changelog', 'roadmap', 'home', 'crosshair', 'zoom', 'effects', 'screenfit', 'optimizer', 'clock', 'framegen', 'cloud', 'vision', 'fps', 'config',
    ]);
    expect(slotContent('crosshair')).not.toBeNull();
    expect(slotContent('cloud')).toBeNull();
  });

  it('a double click sends one command while the first is in flight', async () => {
    const core = FakeBridge.install();
    const reply = deferred<null>();
    core.commands.experience_set = () => reply.promise;
    core.commands.set_hotkeys = () => null;
    renderMainView();
    const story = screen.getByRole('button', { name: /^Сюжетные игры/ });
    fireEvent.click(story);
    fireEvent.click(story);
    fireEvent.click(screen.getByRole('button', { name: /^Все функции/ }));
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Переключаем инструменты…');
    await act(async () => reply.resolve(null));
    expect(core.callsOf('experience_set')).toHaveLength(1);
    expect(document.querySelector('.masthead-category')!.textContent).toBe('Сюжетные игры');
  });

  it('a refused change keeps the chooser and says why', async () => {
    const core = FakeBridge.install();
    core.commands.set_hotkeys = () => null;
    core.commands.experience_set = () => {
      throw 'Выбор категории доступен в главном окне';
    };
    renderMainView();
    await choose('Соревновательные игры');
    expect(screen.getByRole('status').textContent).toBe('Не удалось сменить категорию: Выбор категории доступен в главном окне');
    expect(document.querySelector('.experience-workspace')).toBeNull();

    core.commands.experience_set = () => null;
    fireEvent.click(screen.getByRole('button', { name: /^Соревновательные игры/ }));
    expect(screen.queryByText(/Не удалось/)).toBeNull();
    await flush();
    expect(navModules()).toEqual(['effects', 'vision', 'framegen', 'screenfit', 'fps', 'optimizer']);
    expect(document.querySelector('.nav-drawer-item[data-module="vision"]')!.textContent).toBe('Vision');
  });

  it('back to the chooser sends "all", hides the workspace and keeps the pages that are not story-only', async () => {
    const core = FakeBridge.install();
    core.commands.experience_set = () => null;
    core.commands.set_hotkeys = () => null;
    renderMainView();
    await choose('Сюжетные игры');
    fireEvent.click(document.querySelector('.nav-drawer-item[data-module="crosshair"]')!);
    const crosshairPage = slotContent('crosshair');
    const visionPage = slotContent('vision');

    await goBack();
    expect(core.callsOf('experience_set').map((call) => call.args.mode)).toEqual(['story', 'all']);
    expect((document.querySelector('.experience-workspace') as HTMLElement).hidden).toBe(true);
    expect(document.querySelector('.nav-scroll')!.children).toHaveLength(0);
    // while the chooser shows, the pages keep seeing the last category
    expect(document.querySelector('.home-hero h1')!.textContent).toBe('Сюжетные игры');

    await choose('Все функции');
    expect(shownSlot()).toBe('home');
    expect(slotContent('crosshair')).toBeNull();
    expect(slotContent('cloud')).not.toBeNull();
    await goBack();
    await choose('Сюжетные игры');
    expect(slotContent('crosshair')).not.toBe(crosshairPage);
    expect(slotContent('vision')).toBe(visionPage);
  });

  it('a refused way back keeps the category and shows the text at the chooser later', async () => {
    const core = FakeBridge.install();
    core.commands.set_hotkeys = () => null;
    core.commands.experience_set = (args) => {
      if (args.mode === 'all') throw 'Неизвестная категория';
      return null;
    };
    renderMainView();
    await choose('Сюжетные игры');
    await goBack();
    expect(document.querySelector('.masthead-category')!.textContent).toBe('Сюжетные игры');
    expect(document.querySelector('.experience-menu')).toBeNull();

    core.commands.experience_set = () => null;
    await goBack();
    expect(screen.getByRole('status').textContent).toBe('Неизвестная категория');
  });

  it('outside the application changes category without commands', async () => {
    renderMainView();
    await choose('Все функции');
    expect(navModules()).toEqual(['effects', 'vision', 'framegen', 'screenfit', 'fps', 'cloud', 'optimizer']);
  });

  it.each([
    [{ experience: 'competitive' }, 'competitive', 'home'],
    [{ experience: 'story', tab: 'zoom' }, 'story', 'zoom'],
    [{ experience: 'Story' }, null, null],
    [{ tab: 'fps' }, null, null],
  ])('address %j starts in category %s showing %s, without telling the core', async (query, category, shown) => {
    const core = FakeBridge.install();
    core.commands.set_hotkeys = () => null;
    renderMainView(query);
    await flush();
    expect(core.callsOf('experience_set')).toEqual([]);
    expect(document.querySelector('.masthead-category')?.textContent ?? null).toBe(category && { competitive: 'Соревновательные игры', story: 'Сюжетные игры' }[category]);
    expect(document.querySelector('.experience-workspace') ? shownSlot() : null).toBe(shown);
  });
});

describe('main view navigation', () => {
  it('toggles drawers and stores which are open', async () => {
    renderMainView({ experience: 'all' });
    expect(Array.from(document.querySelectorAll('.nav-drawer.is-open')).map((drawer) => drawer.getAttribute('data-drawer'))).toEqual(['visual', 'system']);
    const head = (drawer: string) => document.querySelector(`[data-drawer="${drawer}"] .nav-drawer-head`)!;
    expect(head('visual').getAttribute('aria-expanded')).toBe('true');
    fireEvent.click(head('visual'));
    fireEvent.click(head('qol'));
    expect(JSON.parse(localStorage.getItem('pylar-nav-drawers')!)).toEqual(['system', 'qol']);
    expect(navModules()).toEqual(['fps', 'cloud', 'optimizer', 'clock']);
    expect(document.querySelector('.nav-drawer-item[data-module="clock"] .nav-drawer-badge')!.textContent).toBe('NEW');
  });

  it('marks the current module and its drawer', async () => {
    renderMainView({ experience: 'story' });
    fireEvent.click(document.querySelector('.nav-drawer-item[data-module="zoom"]')!);
    expect(shownSlot()).toBe('zoom');
    const item = document.querySelector('.nav-drawer-item[data-module="zoom"]')!;
    expect([item.className, item.getAttribute('aria-current')]).toEqual(['nav-drawer-item active', 'page']);
    expect(document.querySelector('.nav-drawer[data-drawer="visual"]')!.className).toBe('nav-drawer is-open has-active');
    expect(document.querySelector('.nav-home-btn')!.getAttribute('aria-current')).toBeNull();
  });

  it('tells the polling pages whether they are shown', async () => {
    renderMainView({ experience: 'all', tab: 'optimizer' });
    const selected = () =>
      Object.fromEntries(Array.from(document.querySelectorAll('[data-selected]')).map((page) => [page.getAttribute('data-page'), page.getAttribute('data-selected')]));
    expect(selected()).toEqual({ optimizer: 'true', cloud: 'false', fps: 'false' });
    fireEvent.click(document.querySelector('.nav-drawer-item[data-module="cloud"]')!);
    expect(selected()).toEqual({ optimizer: 'false', cloud: 'true', fps: 'false' });
  });

  it('a search result navigates, opens its drawer and announces the setting', async () => {
    vi.useFakeTimers();
    const revealed = vi.fn();
    window.addEventListener('pylar-reveal-setting', (event) => revealed((event as CustomEvent).detail), { once: true });
    localStorage.setItem('pylar-nav-drawers', '[]');
    renderMainView({ experience: 'competitive' });
    const field = screen.getByRole('searchbox', { name: 'Поиск настроек' });
    fireEvent.change(field, { target: { value: 'н' } });
    expect(screen.queryByRole('group', { name: 'Результаты поиска' })).toBeNull();
    fireEvent.change(field, { target: { value: 'НАСТРОЙ' } });
    const results = within(screen.getByRole('group', { name: 'Результаты поиска' }));
    expect(results.getAllByRole('button').map((button) => button.textContent)).toEqual(['НастройкиНастройки']);
    fireEvent.click(results.getByRole('button'));
    expect(shownSlot()).toBe('config');
    expect(JSON.parse(localStorage.getItem('pylar-nav-drawers')!)).toEqual(['settings']);
    expect(revealed).toHaveBeenCalledWith({ module: 'config', label: 'Настройки' });
    expect((field as HTMLInputElement).value).toBe('');

    fireEvent.change(field, { target: { value: 'zzz' } });
    expect(screen.getByRole('status').textContent).toBe('Ничего не найдено');
    fireEvent.keyDown(field, { key: 'Escape' });
    expect((field as HTMLInputElement).value).toBe('');
    act(() => vi.advanceTimersByTime(100));
    vi.useRealTimers();
  });

  it('selects the metrics on "open-metrics" and hands the stored hotkeys to the core once', async () => {
    const core = FakeBridge.install();
    core.commands.set_hotkeys = () => null;
    localStorage.setItem('pylar-ui', '{"hotkeys":{"fps":"Ctrl+Shift+F"}}');
    renderMainView({ experience: 'story' });
    await flush();
    expect(core.callsOf('set_hotkeys')).toEqual([
      {
        cmd: 'set_hotkeys',
        args: { settings: { velk: '', crosshair: '', hideOverlays: '', fps: 'Ctrl+Shift+F', quickPanel: '', fullPanel: '', replay: '', screenshot: '' } },
      },
    ]);
    act(() => core.emit('open-metrics', null));
    expect(shownSlot()).toBe('fps');
  });

  it('reports refused stored hotkeys to the console only', async () => {
    const core = FakeBridge.install();
    core.commands.set_hotkeys = () => {
      throw 'Горячая клавиша уже используется';
    };
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderMainView();
    await flush();
    expect(logged).toHaveBeenCalledWith('Не удалось применить сохранённые горячие клавиши', 'Горячая клавиша уже используется');
    expect(screen.queryByText(/Горячая клавиша/)).toBeNull();
  });

  it('carries the theme and preference classes and the inline theme properties on its root', () => {
    localStorage.setItem('pylar-ui', '{"theme":"light","compact":true,"reducedMotion":true}');
    const { root } = renderMainView();
    expect(root.className).toBe('velk-shell theme-light compact reduced-motion');
    expect(root.style.getPropertyValue('--accent')).toBe('#eeeeea');
    expect(root.style.getPropertyValue('--theme-shadow')).toBe('0 18px 20px #0008');
  });

  it('gives the fields of the shown page their tooltips', async () => {
    renderMainView();
    await choose('Сюжетные игры');
    expect(screen.getByRole('checkbox', { name: '1. Выбери пресет' }).getAttribute('title')).toBe(
      '1. Выбери пресет. Для применения используйте действия этого раздела.',
    );
    expect(screen.getByRole('searchbox').hasAttribute('title')).toBe(false);
  });
});
