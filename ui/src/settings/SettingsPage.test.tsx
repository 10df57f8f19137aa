import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ExperienceContext, type Category } from '../main/categories';
import { announceMetricsSettings } from '../shell/pageEvents';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { AllHotkeysCard, zoomKeyDefaults, type ZoomKeys } from './AllHotkeysCard';
import { defaultHotkeys, useUiPreferences, type HotkeySettings } from './preferences';
import { SettingsPage } from './SettingsPage';
import { AppUpdateProvider } from '../updates/AppUpdateProvider';

const flush = () => act(async () => {});
const startupText = 'Запуск в трей после входа в Windows.';

function Harness({ category }: { category: Category }) {
  const [preferences, savePreferences] = useUiPreferences();
  return (
    <AppUpdateProvider>
      <ExperienceContext.Provider value={category}>
        <SettingsPage preferences={preferences} savePreferences={savePreferences} />
      </ExperienceContext.Provider>
    </AppUpdateProvider>
  );
}

function core() {
  const bridge = FakeBridge.install();
  bridge.commands.startup_status = () => ({ enabled: false, message: startupText });
  bridge.commands.startup_set = (args) => ({ enabled: args.enabled, message: startupText });
  bridge.commands.set_hotkeys = () => null;
  bridge.commands.binding_recording = () => null;
  bridge.commands.metrics_settings = () => ({ holdKey: 'F12', holdOnly: false });
  bridge.commands.game_panel_open = () => null;
  return bridge;
}

async function renderPage(category: Category = 'story') {
  render(<Harness category={category} />);
  await flush();
}

const stored = () => JSON.parse(localStorage.getItem('pylar-ui') ?? 'null');
const message = () => document.querySelector('.settings-message')?.textContent ?? '';
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const startupBox = () => screen.getByRole('checkbox', { name: 'Запускать Pylarix автоматически в трей' }) as HTMLInputElement;

async function record(label: string, press: KeyboardEventInit) {
  const field = screen.getByRole('textbox', { name: label });
  fireEvent.click(within(field.closest('.key-bind')! as HTMLElement).getByRole('button', { name: 'Bind' }));
  await flush();
  fireEvent.keyDown(field, press);
  await flush();
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('settings page outside the application', () => {
  it('checks nothing, cannot apply and resets the preferences only', async () => {
    localStorage.setItem('pylar-ui', JSON.stringify({ theme: 'light', compact: true, hotkeys: { velk: 'Ctrl+P' } }));
    await renderPage();
    expect(startupBox().disabled).toBe(true);
    expect(screen.getByText('Проверяем автозагрузку…')).toBeTruthy();
    expect(screen.getByText('Горячие клавиши доступны в приложении для Windows.')).toBeTruthy();
    expect(button('Применить горячие клавиши').disabled).toBe(true);
    fireEvent.click(button('Быстрая панель'));
    fireEvent.click(button('Сбросить настройки'));
    await flush();
    expect(message()).toBe('Настройки интерфейса сброшены');
    expect(stored()).toMatchObject({ theme: 'dark', compact: false, hotkeys: defaultHotkeys() });
  });
});

describe('settings page in the application', () => {
  it('shows the start-with-Windows state and switches it', async () => {
    const bridge = core();
    await renderPage();
    expect(startupBox().checked).toBe(false);
    expect(startupBox().disabled).toBe(false);
    expect(screen.getByText(startupText)).toBeTruthy();
    fireEvent.click(startupBox());
    await flush();
    expect(bridge.callsOf('startup_set')).toEqual([{ cmd: 'startup_set', args: { enabled: true } }]);
    expect(startupBox().checked).toBe(true);
    expect(message()).toBe('Автозагрузка включена: запуск в трей');
    fireEvent.click(startupBox());
    await flush();
    expect(message()).toBe('Автозагрузка выключена');
  });

  it('a refused switch keeps the state and shows the reason; a failed check shows it too', async () => {
    const bridge = core();
    bridge.commands.startup_set = () => {
      throw 'Отказано в доступе. (os error 5)';
    };
    await renderPage();
    fireEvent.click(startupBox());
    await flush();
    expect(message()).toBe('Отказано в доступе. (os error 5)');
    expect(startupBox().checked).toBe(false);

    document.body.innerHTML = '';
    const failing = core();
    failing.commands.startup_status = () => {
      throw 'Откройте настройки Pylarix';
    };
    await renderPage();
    expect(message()).toBe('Откройте настройки Pylarix');
  });

  it('the start-with-Windows switch waits while busy', async () => {
    const bridge = core();
    const reply = deferred<unknown>();
    bridge.commands.startup_set = () => reply.promise;
    await renderPage();
    fireEvent.click(startupBox());
    await flush();
    expect(startupBox().disabled).toBe(true);
    expect(button('Применяем…').disabled).toBe(true);
    expect(button('Сбросить настройки').disabled).toBe(true);
    await act(async () => reply.resolve({ enabled: true, message: startupText }));
    expect(startupBox().disabled).toBe(false);
  });

  it.each([
    ['Быстрая панель', false],
    ['Игровой оверлей', true],
  ])('"%s" opens the game panel with full %s and shows a failure', async (name, full) => {
    const bridge = core();
    await renderPage();
    fireEvent.click(button(name));
    await flush();
    expect(bridge.callsOf('game_panel_open')).toEqual([{ cmd: 'game_panel_open', args: { full } }]);
    bridge.commands.game_panel_open = () => {
      throw 'Панель недоступна';
    };
    fireEvent.click(button(name));
    await flush();
    expect(message()).toBe('Панель недоступна');
  });

  it('a recorded hotkey is stored at once and reaches the core only on apply', async () => {
    const bridge = core();
    await renderPage();
    await record('Быстрая игровая панель', { code: 'KeyQ', key: 'й', ctrlKey: true, altKey: true });
    expect(stored().hotkeys.quickPanel).toBe('Ctrl+Alt+Q');
    expect(bridge.callsOf('set_hotkeys')).toEqual([]);
    fireEvent.click(button('Применить горячие клавиши'));
    await flush();
    expect(bridge.callsOf('set_hotkeys')).toEqual([{ cmd: 'set_hotkeys', args: { settings: { ...defaultHotkeys(), quickPanel: 'Ctrl+Alt+Q' } } }]);
    expect(message()).toBe('Горячие клавиши применены');

    // cleared with "✕": stored, not sent
    fireEvent.click(within(screen.getByRole('textbox', { name: 'Быстрая игровая панель' }).closest('.key-bind') as HTMLElement).getByRole('button', { name: '✕' }));
    expect(stored().hotkeys.quickPanel).toBe('');
    expect(bridge.callsOf('set_hotkeys')).toHaveLength(1);
  });

  it('a refused apply shows the core text and keeps the stored texts', async () => {
    const bridge = core();
    bridge.commands.set_hotkeys = () => {
      throw 'Горячая клавиша «Ctrl+Shift+X» зарезервирована';
    };
    await renderPage();
    await record('Панель Pylarix', { code: 'KeyX', ctrlKey: true, shiftKey: true });
    fireEvent.click(button('Применить горячие клавиши'));
    await flush();
    expect(message()).toBe('Горячая клавиша «Ctrl+Shift+X» зарезервирована');
    expect(stored().hotkeys.velk).toBe('Ctrl+Shift+X');
  });

  it.each([
    ['applied', () => null, 'Настройки и горячие клавиши сброшены'],
    [
      'refused',
      () => {
        throw 'Нет доступа';
      },
      'Настройки сброшены, но горячие клавиши не применены: Нет доступа',
    ],
  ])('reset: the defaults at once, then the empty hotkeys to the core (%s)', async (_, answer, text) => {
    const bridge = core();
    bridge.commands.set_hotkeys = answer;
    localStorage.setItem('pylar-ui', JSON.stringify({ theme: 'light', interfaceSounds: true, hotkeys: { fps: 'F7', replay: 'F6' } }));
    await renderPage();
    fireEvent.click(button('Сбросить настройки'));
    expect(stored()).toMatchObject({ theme: 'dark', interfaceSounds: false, hotkeys: defaultHotkeys() });
    await flush();
    expect(bridge.callsOf('set_hotkeys')).toEqual([{ cmd: 'set_hotkeys', args: { settings: defaultHotkeys() } }]);
    expect(message()).toBe(text);
  });

  it.each<[Category, string[]]>([
    ['story', ['Панель Pylarix', 'Crosshair вкл/выкл', 'Быстрая игровая панель', 'Полный игровой оверлей', 'FPS Overlay вкл/выкл', 'Скрыть все оверлеи']],
    ['competitive', ['Панель Pylarix', 'Быстрая игровая панель', 'Полный игровой оверлей', 'FPS Overlay вкл/выкл', 'Скрыть все оверлеи']],
  ])('in the %s category the hotkey rows are %j', async (category, rows) => {
    core();
    await renderPage(category);
    const fields = within(document.querySelector('.hotkey-grid') as HTMLElement).getAllByRole('textbox');
    expect(fields.map((field) => field.getAttribute('aria-label'))).toEqual(rows);
  });

  it('theme, layout and motion switches are stored; switching sounds on clicks once', async () => {
    let clicks = 0;
    vi.stubGlobal(
      'AudioContext',
      class {
        currentTime = 0;
        destination = {};
        resume = () => Promise.resolve();
        createOscillator = () => ({ frequency: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {}, start: () => clicks++, stop() {} });
        createGain = () => ({ gain: { setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} });
      },
    );
    core();
    await renderPage();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'light' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Компактный интерфейс' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Минимум анимаций' }));
    expect(clicks).toBe(0);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Звуки интерфейса' }));
    expect(stored()).toMatchObject({ theme: 'light', compact: true, reducedMotion: true, interfaceSounds: true });
    expect(clicks).toBe(1);
  });
});

describe('AllHotkeysCard', () => {
  const hotkeys = (given: Partial<HotkeySettings>) => ({ ...defaultHotkeys(), ...given });
  const entries = () =>
    Array.from(document.querySelectorAll('.all-hotkeys li')).map((item) => `${item.querySelector('span')!.textContent}=${item.querySelector('kbd')!.textContent}`);
  const status = () => document.querySelector('.hotkey-status')!.textContent;

  function renderCard(category: Category, given: Partial<HotkeySettings>, zoom: ZoomKeys = zoomKeyDefaults) {
    render(
      <ExperienceContext.Provider value={category}>
        <AllHotkeysCard hotkeys={hotkeys(given)} zoom={zoom} />
      </ExperienceContext.Provider>,
    );
  }

  it.each<[Category, string[]]>([
    ['story', ['Панель Pylarix=Ctrl+P', 'Прицел=Ctrl+K', 'Zoom=F8', 'Ступени Zoom=F9', 'Оригинал изображения=F10']],
    ['all', ['Панель Pylarix=Ctrl+P', 'Оригинал изображения=F10']],
    ['competitive', ['Панель Pylarix=Ctrl+P']],
  ])('in the %s category lists %j', (category, listed) => {
    renderCard(category, { velk: 'Ctrl+P', crosshair: 'Ctrl+K', replay: 'F5', screenshot: 'F6' });
    expect(entries()).toEqual(listed);
    expect(status()).toBe('Конфликтов назначений Pylarix не найдено.');
  });

  it('an empty zoom key shows as not assigned', () => {
    renderCard('story', {}, { ...zoomKeyDefaults, cycleHotkey: '' });
    expect(entries()).toContain('Ступени Zoom=Не назначена');
  });

  it('shows the conflicts, the permissive zoom key included', () => {
    renderCard('story', { fps: 'Ctrl+F8', hideOverlays: 'shift+ctrl+h', fullPanel: 'Ctrl+Shift+H' });
    expect(Array.from(document.querySelectorAll('.hotkey-status .warning')).map((line) => line.textContent)).toEqual([
      'Полная панель ↔ Скрыть все оверлеи: Ctrl+Shift+H / shift+ctrl+h',
      'Zoom ↔ Метрики: F8 / Ctrl+F8',
    ]);
    expect(screen.getByRole('heading', { name: 'Конфликты клавиш' })).toBeTruthy();
  });

  it('the hold key counts once hold-only is on, from the core and from a later save', async () => {
    const bridge = FakeBridge.install();
    bridge.commands.metrics_settings = () => ({ holdKey: 'F10', holdOnly: true, intervalMs: 1000 });
    renderCard('all', {});
    await flush();
    expect(entries()).toEqual(['Оригинал изображения=F10', 'Удерживать метрики=F10']);
    expect(status()).toContain('Удерживать метрики ↔ Оригинал изображения: F10 / F10');
    act(() => announceMetricsSettings({ holdKey: 'Mouse5', holdOnly: false }));
    expect(entries()).toEqual(['Оригинал изображения=F10']);
  });

  it('a failed metrics read keeps the defaults', async () => {
    FakeBridge.install();
    renderCard('all', {});
    await flush();
    expect(entries()).toEqual(['Оригинал изображения=F10']);
  });

  it.each([
    ['story', { arrowZoom: true, wheelZoom: true }, ['Масштаб: ↑ / ↓ при удержании F8. Стрелки продолжают передаваться в игру.', 'Колесо меняет масштаб при активном Zoom.']],
    ['all', { arrowZoom: true, wheelZoom: true }, []],
    ['story', { arrowZoom: false, wheelZoom: true }, ['Колесо меняет масштаб при активном Zoom.']],
  ] as const)('in %s with %j the zoom lines are %j', (category, switches, lines) => {
    renderCard(category, {}, { ...zoomKeyDefaults, ...switches });
    const shown = Array.from(document.querySelectorAll('.all-hotkeys .hint')).map((line) => line.textContent);
    expect(shown.slice(0, -1)).toEqual(lines);
  });
});
