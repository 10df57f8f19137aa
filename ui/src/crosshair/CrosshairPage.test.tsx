import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../test/fakeBridge';
import { RecordingContext } from '../test/recordingContext';
import { crosshairDefaults, defaultCrosshairDocument, defaultWatchedGames, type CrosshairDocument } from './crosshairDocument';
import { CrosshairPage } from './CrosshairPage';

const flush = () => act(async () => {});
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

interface Setup {
  document?: unknown;
  loadError?: string;
  running?: string[];
}

function core({ document = defaultCrosshairDocument(), loadError, running = [] }: Setup = {}) {
  const bridge = FakeBridge.install();
  bridge.commands.load_config = () => {
    if (loadError) throw loadError;
    return JSON.parse(JSON.stringify(document));
  };
  bridge.commands.apply_crosshair = () => null;
  bridge.commands.set_overlay_visible = () => null;
  bridge.commands.save_config = () => null;
  bridge.commands.get_running_games = () => running;
  return bridge;
}

async function renderPage(setup: Setup = {}) {
  const bridge = core(setup);
  const view = render(<CrosshairPage />);
  await flush();
  return { bridge, view };
}

const status = () => document.querySelector('.crosshair-status')!.textContent;
const sent = (bridge: FakeBridge) => bridge.calls.filter((call) => !call.cmd.startsWith('plugin:') && call.cmd !== 'load_config');
const names = (bridge: FakeBridge) => sent(bridge).map((call) => call.cmd);
const savedDocument = (bridge: FakeBridge) => bridge.callsOf('save_config').at(-1)!.args.config as CrosshairDocument;
const power = () => screen.getByRole('button', { name: /^(Прицел включён|Включить прицел)$/ }) as HTMLButtonElement;
const hex = (label: string) => screen.getByRole('textbox', { name: label }) as HTMLInputElement;
const gamesArea = () => screen.getByRole('textbox', { name: 'Процессы игр' }) as HTMLTextAreaElement;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('crosshair page: load, apply and save', () => {
  it('loads the document, then applies, shows and saves it 80 ms later', async () => {
    const stored = { ...defaultCrosshairDocument(), active: { ...crosshairDefaults, size: 33 }, watchedGames: ['game.exe'] };
    const { bridge } = await renderPage({ document: stored });
    expect(status()).toBe('Конфигурация загружена');
    expect(power().disabled).toBe(false);
    await wait(79);
    expect(names(bridge)).toEqual([]);
    await wait(1);
    expect(sent(bridge)).toEqual([
      { cmd: 'apply_crosshair', args: { config: stored.active } },
      { cmd: 'set_overlay_visible', args: { visible: true } },
      { cmd: 'save_config', args: { config: stored } },
    ]);
  });

  it('the power button waits for the load', async () => {
    core();
    render(<CrosshairPage />);
    expect(power().disabled).toBe(true);
    await flush();
    expect(power().disabled).toBe(false);
  });

  it('after a failed load it shows the error and writes nothing until the user changes something', async () => {
    const { bridge } = await renderPage({ loadError: 'EOF while parsing a value at line 1 column 5' });
    expect(status()).toBe('Не удалось загрузить конфигурацию: EOF while parsing a value at line 1 column 5');
    await wait(200);
    expect(names(bridge)).toEqual(['apply_crosshair', 'set_overlay_visible']);
    expect(status()).toBe('Не удалось загрузить конфигурацию: EOF while parsing a value at line 1 column 5');

    // a change from a hotkey is not the user's edit of the document
    act(() => bridge.emit('overlay-visibility-changed', false));
    await wait(100);
    expect(bridge.callsOf('save_config')).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Кольцо' }));
    await wait(80);
    expect(savedDocument(bridge)).toEqual({ ...defaultCrosshairDocument(), active: { ...crosshairDefaults, shape: 'ring', enabled: false } });
  });

  it('a dragged slider gives one apply and save, with the last value', async () => {
    const { bridge } = await renderPage();
    await wait(80);
    bridge.calls.length = 0;
    const size = screen.getByRole('slider', { name: 'Размер' });
    for (const value of [21, 25, 30, 41]) {
      fireEvent.change(size, { target: { value: String(value) } });
      await wait(50);
    }
    expect(names(bridge)).toEqual([]);
    await wait(30);
    expect(names(bridge)).toEqual(['apply_crosshair', 'set_overlay_visible', 'save_config']);
    expect(savedDocument(bridge).active.size).toBe(41);
  });

  it('every failure of the step shows its text', async () => {
    const bridge = core();
    bridge.commands.set_overlay_visible = () => {
      throw 'Crosshair и Zoom доступны в разделе «Сюжетные игры»';
    };
    render(<CrosshairPage />);
    await flush();
    await wait(80);
    expect(status()).toBe('Crosshair и Zoom доступны в разделе «Сюжетные игры»');
  });

  it('unmounting within the 80 ms sends nothing', async () => {
    const { bridge, view } = await renderPage();
    view.unmount();
    await wait(200);
    expect(names(bridge)).toEqual([]);
  });

  it('with auto-toggle on the step leaves the window to the auto-toggle', async () => {
    const document = { ...defaultCrosshairDocument(), active: { ...crosshairDefaults, autoToggle: true }, watchedGames: [] };
    const { bridge } = await renderPage({ document });
    bridge.calls.length = 0;
    await wait(80);
    expect(names(bridge)).toEqual(['apply_crosshair', 'save_config']);
  });
});

describe('crosshair page: the other window and hotkeys', () => {
  it('an echo of its own document starts no save; a different one exactly one', async () => {
    const { bridge } = await renderPage();
    await wait(80);
    bridge.calls.length = 0;
    // as the core stores it: keys sorted
    act(() =>
      bridge.emit('crosshair-saved', { presets: [], watchedGames: [...defaultWatchedGames], active: { ...crosshairDefaults } }),
    );
    await wait(200);
    expect(names(bridge)).toEqual([]);

    act(() => bridge.emit('crosshair-saved', { active: { shape: 'dot', size: 500 }, presets: [], watchedGames: ['x.exe'] }));
    await wait(80);
    expect(names(bridge)).toEqual(['apply_crosshair', 'set_overlay_visible', 'save_config']);
    expect(savedDocument(bridge)).toEqual({ active: { ...crosshairDefaults, shape: 'dot', size: 80 }, presets: [], watchedGames: ['x.exe'] });
    await wait(500);
    expect(bridge.callsOf('save_config')).toHaveLength(1);
  });

  it.each([
    [false, 'Прицел скрыт горячей клавишей', 'Включить прицел'],
    [true, 'Прицел включён горячей клавишей', 'Прицел включён'],
  ])('a hotkey switching it %s', async (enabled, text, button) => {
    const { bridge } = await renderPage({ document: { active: { enabled: !enabled } } });
    await wait(80);
    bridge.calls.length = 0;
    act(() => bridge.emit('overlay-visibility-changed', enabled));
    expect(status()).toBe(text);
    expect(power().textContent).toBe(button);
    await wait(80);
    expect(bridge.callsOf('set_overlay_visible').map((call) => call.args.visible)).toEqual([enabled]);
    expect(savedDocument(bridge).active.enabled).toBe(enabled);
  });
});

describe('crosshair page: the power button', () => {
  it('switches and says so', async () => {
    const { bridge } = await renderPage();
    await wait(80);
    fireEvent.click(power());
    await flush();
    expect(status()).toBe('Прицел выключен');
    expect(power().getAttribute('aria-pressed')).toBe('false');
    expect(bridge.callsOf('set_overlay_visible').at(-1)!.args).toEqual({ visible: false });
  });

  it('rolls back when the core refuses', async () => {
    const { bridge } = await renderPage({ document: { active: { enabled: false } } });
    await wait(80);
    bridge.calls.length = 0;
    bridge.commands.set_overlay_visible = () => {
      throw 'Overlay window is missing';
    };
    fireEvent.click(power());
    expect(power().textContent).toBe('Прицел включён');
    await flush();
    expect(status()).toBe('Не удалось переключить прицел: Overlay window is missing');
    expect(power().textContent).toBe('Включить прицел');
    expect(power().getAttribute('aria-pressed')).toBe('false');
    await wait(80);
    expect(savedDocument(bridge).active.enabled).toBe(false);
  });
});

describe('crosshair page: auto-toggle', () => {
  const watching = (enabled: boolean, watchedGames = ['cs2.exe', 'game.exe']) => ({
    active: { ...crosshairDefaults, enabled, autoToggle: true },
    presets: [],
    watchedGames,
  });

  it('asks at once and every 2.5 s, and shows the window while a watched game runs', async () => {
    const { bridge } = await renderPage({ document: watching(true), running: ['game.exe'] });
    expect(bridge.callsOf('get_running_games')).toEqual([{ cmd: 'get_running_games', args: { candidates: ['cs2.exe', 'game.exe'] } }]);
    expect(bridge.callsOf('set_overlay_visible').map((call) => call.args.visible)).toEqual([true]);
    expect(status()).toBe('Игра обнаружена: game.exe');

    bridge.commands.get_running_games = () => [];
    await wait(2499);
    expect(bridge.callsOf('get_running_games')).toHaveLength(1);
    await wait(1);
    expect(bridge.callsOf('get_running_games')).toHaveLength(2);
    expect(bridge.callsOf('set_overlay_visible').map((call) => call.args.visible)).toEqual([true, false]);
    expect(status()).toBe('Ожидание игры');
  });

  it('hides the window while the crosshair is off, even with a game running', async () => {
    const { bridge } = await renderPage({ document: watching(false), running: ['cs2.exe'] });
    await wait(2500);
    expect(bridge.callsOf('set_overlay_visible').map((call) => call.args.visible)).toEqual([false, false]);
  });

  it('an empty list always hides', async () => {
    const { bridge } = await renderPage({ document: watching(true, []), running: [] });
    expect(bridge.callsOf('get_running_games')[0].args).toEqual({ candidates: [] });
    expect(bridge.callsOf('set_overlay_visible').map((call) => call.args.visible)).toEqual([false]);
  });

  it('a failed listing shows its text', async () => {
    const bridge = core({ document: watching(true) });
    bridge.commands.get_running_games = () => {
      throw 'invalid args `candidates` for command `get_running_games`';
    };
    render(<CrosshairPage />);
    await flush();
    expect(status()).toBe('invalid args `candidates` for command `get_running_games`');
    expect(bridge.callsOf('set_overlay_visible')).toEqual([]);
  });

  it('starts afresh when the list changes and stops when switched off or unmounted', async () => {
    const { bridge, view } = await renderPage({ document: watching(true), running: [] });
    fireEvent.change(gamesArea(), { target: { value: 'cs2.exe\nnew.exe' } });
    await flush();
    expect(bridge.callsOf('get_running_games').map((call) => call.args.candidates)).toEqual([['cs2.exe', 'game.exe'], ['cs2.exe', 'new.exe']]);

    fireEvent.click(screen.getByRole('checkbox', { name: 'Авто при запуске игры' }));
    await wait(10_000);
    expect(bridge.callsOf('get_running_games')).toHaveLength(2);

    fireEvent.click(screen.getByRole('checkbox', { name: 'Авто при запуске игры' }));
    await flush();
    expect(bridge.callsOf('get_running_games')).toHaveLength(3);
    view.unmount();
    await wait(10_000);
    expect(bridge.callsOf('get_running_games')).toHaveLength(3);
  });
});

describe('crosshair page: editing', () => {
  it('presets: saved from the trimmed name, applied whole (crosshair state included) and deleted', async () => {
    const { bridge } = await renderPage({ document: { active: { enabled: false, size: 12 }, watchedGames: [] } });
    const name = screen.getByRole('textbox', { name: 'Название пресета' });
    const add = screen.getByRole('button', { name: 'Сохранить пресет' }) as HTMLButtonElement;
    expect(screen.getByText('Сохранённых пресетов пока нет')).toBeTruthy();
    fireEvent.change(name, { target: { value: '   ' } });
    expect(add.disabled).toBe(true);
    fireEvent.change(name, { target: { value: '  Тихий ' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    expect((name as HTMLInputElement).value).toBe('');
    await wait(80);
    const [preset] = savedDocument(bridge).presets;
    expect(preset).toMatchObject({ name: 'Тихий', config: { ...crosshairDefaults, enabled: false, size: 12 } });
    expect(preset.id).toMatch(/^[0-9a-f-]{36}$/);

    fireEvent.click(power());
    fireEvent.click(screen.getByRole('button', { name: 'Точка' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Тихий' }));
    await wait(80);
    expect(savedDocument(bridge).active).toEqual({ ...crosshairDefaults, enabled: false, size: 12 });

    fireEvent.click(screen.getByTitle('Удалить пресет Тихий'));
    await wait(80);
    expect(savedDocument(bridge).presets).toEqual([]);
  });

  it.each([
    ['Цвет прицела HEX', '#ABCDEF', 'color', '#ABCDEF', 'Конфигурация загружена'],
    ['Цвет прицела HEX', 'ABCDEF', 'color', '#00ff88', 'Цвет должен быть в формате #RRGGBB'],
    ['Цвет контура HEX', '#12345', 'outlineColor', '#000000', 'Цвет контура должен быть в формате #RRGGBB'],
  ])('%s: typing %j gives %s %j and the status %j', async (label, typed, field, stored, text) => {
    const { bridge } = await renderPage();
    const input = hex(label);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe(typed);
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.blur(input);
    expect(input.value).toBe(stored);
    expect(status()).toBe(text);
    await wait(80);
    expect((savedDocument(bridge).active as unknown as Record<string, string>)[field]).toBe(stored);
  });

  it('the colour picker sets the colour directly', async () => {
    const { bridge } = await renderPage();
    fireEvent.input(screen.getByLabelText('Цвет контура'), { target: { value: '#ff0000' } });
    await wait(80);
    expect(savedDocument(bridge).active.outlineColor).toBe('#ff0000');
  });

  it.each<[string, string[]]>([
    ['r5apex.exe\ncs2.exe\n', ['r5apex.exe', 'cs2.exe']],
    ['a.exe\n\n  b.exe  ', ['a.exe', 'b.exe']],
  ])('the game list %j stores %j', async (text, games) => {
    const { bridge } = await renderPage({ document: { watchedGames: ['r5apex.exe'] } });
    fireEvent.change(gamesArea(), { target: { value: text } });
    expect(gamesArea().value).toBe(games.join('\n'));
    await wait(80);
    expect(savedDocument(bridge).watchedGames).toEqual(games);
  });

  it('the SVG path field shows only for the custom shape', async () => {
    const { bridge } = await renderPage();
    expect(screen.queryByRole('textbox', { name: 'SVG path' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Свой SVG path' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'SVG path' }), { target: { value: 'M 0 0 L 4 4' } });
    await wait(80);
    expect(savedDocument(bridge).active).toMatchObject({ shape: 'custom', customPath: 'M 0 0 L 4 4' });
    expect(screen.getByRole('button', { name: 'Свой SVG path' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('the opacity slider keeps to its 0.05 steps', async () => {
    const { bridge } = await renderPage();
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Точное значение: Прозрачность' }), { target: { value: '0.33' } });
    await wait(80);
    expect(savedDocument(bridge).active.opacity).toBe(0.35);
  });
});

describe('crosshair page preview', () => {
  it('draws the active crosshair, blank while off, and again when the canvas shows after being hidden', async () => {
    const drawings: RecordingContext[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => {
      drawings.push(new RecordingContext());
      return drawings.at(-1) as unknown as CanvasRenderingContext2D;
    });
    let shown: () => void = () => undefined;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          shown = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    await renderPage({ document: { active: { enabled: false } } });
    expect(drawings.at(-1)!.calls).toEqual(['clearRect(0,0,460,330)']);
    fireEvent.click(power());
    expect(drawings.at(-1)!.calls.slice(0, 3)).toEqual(['clearRect(0,0,460,330)', 'save()', 'translate(230,165)']);
    const count = drawings.length;
    act(() => shown());
    expect(drawings.length).toBe(count + 1);
    expect(drawings.at(-1)!.drawing()).toEqual(drawings.at(-2)!.drawing());
  });
});

describe('crosshair page outside the application', () => {
  it('renders and edits without commands', () => {
    render(<CrosshairPage />);
    expect(power().disabled).toBe(false);
    fireEvent.click(power());
    expect(power().textContent).toBe('Включить прицел');
    expect(status()).toBe('Готов');
  });
});
