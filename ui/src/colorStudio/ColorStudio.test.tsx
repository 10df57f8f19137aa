import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { communityItem } from '../test/onlineCore';
import { fakeVisualCore } from '../test/visualCore';
import { useVisual, VisualProvider, type VisualContextValue } from '../visual/VisualProvider';
import { colorDefaults, colorDefaultsWith, type ColorValues, type Lut } from '../visual/visualConfig';
import { ColorStudio, colorTexts } from './ColorStudio';
import { readColorStore, writeColorStore, type ColorStoreRecord } from './colorStore';

// the store and the page's first drawing take a while on a busy machine
configure({ asyncUtilTimeout: 15_000 });

const targets = [
  { id: '1', pid: 11, title: 'The Witcher 3', process: 'witcher3.exe' },
  { id: '2', pid: 12, title: 'The Witcher 3 (other copy)', process: 'Witcher3.exe' },
  { id: '3', pid: 13, title: 'Other game', process: 'other.exe' },
];
const lut: Lut = { title: 'Тёплый', size: 2, domainMin: [0, 0, 0], domainMax: [1, 1, 1], values: Array(8).fill([0.5, 0.5, 0.5]) };

function core() {
  const bridge = fakeVisualCore({}, targets);
  bridge.commands.import_color_lut = () => lut;
  return bridge;
}

let visual: VisualContextValue;
function Probe() {
  visual = useVisual();
  return null;
}

async function mount(stored?: ColorStoreRecord) {
  if (stored) await writeColorStore(stored);
  const bridge = core();
  render(
    <VisualProvider category="all">
      <Probe />
      <ColorStudio />
    </VisualProvider>,
  );
  await waitFor(() => expect(button('Сохранить цветовой профиль').disabled).toBe(false));
  await waitFor(() => expect(visual.targets).toHaveLength(3));
  return bridge;
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const profileField = () => screen.getByRole('textbox', { name: 'Имя игрового профиля Color Studio' }) as HTMLInputElement;
const choose = (id: string) => fireEvent.change(screen.getByRole('combobox', { name: 'Окно игры для обработки' }), { target: { value: id } });
const status = () => document.querySelector('.visual-status')!.textContent;
const stored = async () => (await readColorStore())!;
const record = (profiles: Record<string, ColorValues>, slots: ColorStoreRecord['slots'] = { A: null, B: null }) => ({ profiles, slots });
const pick = (label: string, file: File) => fireEvent.change(screen.getByLabelText(label), { target: { files: [file] } });
const profilesFile = (profiles: unknown) => new File([JSON.stringify({ pylarColorProfiles: 1, profiles })], 'profiles.json', { type: 'application/json' });

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('Color Studio: automatic profile loading', () => {
  it('loads a profile once per chosen window, and never for a name with capitals', async () => {
    const witcher = colorDefaultsWith({ vibrance: 44, shadows: 9 });
    await mount(record({ 'witcher3.exe': witcher }));
    act(() => visual.change({ sharpness: 70 }));

    choose('1');
    await waitFor(() => expect(status()).toBe('Загружен ваш цветовой профиль для witcher3.exe. Нажмите «Применить к игре».'));
    expect(visual.config).toMatchObject({ vibrance: 44, shadows: 9, sharpness: 0 });
    expect(profileField().value).toBe('witcher3.exe');

    // while it stays chosen nothing is loaded again: a refresh that keeps it, a detour through none
    act(() => visual.change({ vibrance: 5 }));
    await act(() => visual.refresh());
    choose('');
    choose('1');
    await act(async () => {});
    expect(visual.config.vibrance).toBe(5);

    // the same process reported with capitals is passed over silently
    act(() => visual.setMessage(''));
    choose('2');
    await act(async () => {});
    expect(visual.config.vibrance).toBe(5);
    expect(visual.message).toBe('');
    expect(profileField().value).toBe('witcher3.exe');

    choose('3');
    await waitFor(() =>
      expect(status()).toBe('Игра other.exe определена. Сохранённого профиля нет — возьмите пресет ниже или из библиотеки сообщества.'),
    );
    expect(profileField().value).toBe('other.exe');
    choose('1');
    await waitFor(() => expect(visual.config.vibrance).toBe(44));
  });
});

describe('Color Studio: profiles and slots', () => {
  it('saves a profile under the trimmed lower-case name, refuses bad names and a 13th profile', async () => {
    const twelve = Object.fromEntries(Array.from({ length: 12 }, (_, n) => [`game${n}.exe`, colorDefaults]));
    await mount(record(twelve));
    act(() => visual.change({ vibrance: 33 }));

    fireEvent.change(profileField(), { target: { value: 'cs2' } });
    fireEvent.click(button('Сохранить цветовой профиль'));
    expect(status()).toBe(colorTexts.badProcess);

    fireEvent.change(profileField(), { target: { value: ' CS2.exe ' } });
    fireEvent.click(button('Сохранить цветовой профиль'));
    await waitFor(() => expect(status()).toBe(colorTexts.tooManyProfiles));
    expect(Object.keys((await stored()).profiles)).toHaveLength(12);

    // an existing name is always replaced
    fireEvent.change(profileField(), { target: { value: 'GAME3.EXE' } });
    fireEvent.click(button('Сохранить цветовой профиль'));
    await waitFor(() => expect(status()).toBe(colorTexts.stored));
    expect((await stored()).profiles['game3.exe'].vibrance).toBe(33);
    expect(Object.keys((await stored()).profiles)).toEqual(Object.keys(twelve));
  });

  it('deletes a profile, keeps the slots, and loads a slot back', async () => {
    const slotA = colorDefaultsWith({ clarity: 21, lut, lutStrength: 40 });
    await mount(record({ 'a.exe': colorDefaults, 'b.exe': colorDefaultsWith({ vibrance: 3 }) }, { A: slotA, B: null }));
    expect(button('Загрузить B').disabled).toBe(true);
    fireEvent.click(button('Удалить цветовой профиль a.exe'));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'a.exe' })).toBeNull());
    expect(await stored()).toEqual(record({ 'b.exe': colorDefaultsWith({ vibrance: 3 }) }, { A: slotA, B: null }));

    fireEvent.click(button('Загрузить A'));
    expect(visual.config).toMatchObject({ clarity: 21, lut, lutStrength: 40 });
    act(() => visual.change({ clarity: 50 }));
    fireEvent.click(button('Сохранить B'));
    await waitFor(() => expect(button('Загрузить B').disabled).toBe(false));
    expect((await stored()).slots.B!.clarity).toBe(50);
  });

  it('after a failed read, a save keeps what the store already held', async () => {
    const factory = new IDBFactory();
    vi.stubGlobal('indexedDB', factory);
    await writeColorStore(record({ 'kept.exe': colorDefaultsWith({ vibrance: 12 }) }, { A: colorDefaults, B: null }));
    const realOpen = factory.open.bind(factory);
    let refusals = 1;
    vi.spyOn(factory, 'open').mockImplementation((...args: Parameters<IDBFactory['open']>) => {
      if (refusals-- > 0) throw new DOMException('Хранилище заблокировано', 'UnknownError');
      return realOpen(...args);
    });
    core();
    render(
      <VisualProvider category="all">
        <Probe />
        <ColorStudio />
      </VisualProvider>,
    );
    await waitFor(() => expect(status()).toMatch(new RegExp(`^${colorTexts.storeReadFailed}.*Хранилище заблокировано$`)));
    fireEvent.change(profileField(), { target: { value: 'new.exe' } });
    fireEvent.click(button('Сохранить цветовой профиль'));
    await waitFor(() => expect(status()).toBe(colorTexts.stored));
    const after = await stored();
    expect(Object.keys(after.profiles)).toEqual(['kept.exe', 'new.exe']);
    expect(after.slots.A).toEqual(colorDefaults);
    expect(screen.getByRole('button', { name: 'kept.exe' })).toBeTruthy();
  });

  it('a profile button loads its values and says so', async () => {
    await mount(record({ 'gta5.exe': colorDefaultsWith({ vibrance: 34 }) }));
    const toasts: string[] = [];
    window.addEventListener('pylar-toast', (event) => toasts.push((event as CustomEvent<string>).detail));
    fireEvent.click(button('gta5.exe'));
    expect(visual.config.vibrance).toBe(34);
    expect(status()).toBe('Профиль загружен. Нажмите «Применить к игре».');
    expect(toasts).toEqual(['Цветовой профиль: gta5.exe']);
  });
});

describe('Color Studio: profiles file', () => {
  it('asks before replacing existing profiles; a refusal writes nothing', async () => {
    await mount(record({ 'cs2.exe': colorDefaultsWith({ vibrance: 1 }) }));
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    pick('Файл профилей', profilesFile({ 'CS2.EXE': { vibrance: 50 }, 'new.exe': { shadows: '7' } }));
    await waitFor(() => expect(confirm).toHaveBeenCalledWith('Профили уже существуют и будут заменены: cs2.exe. Продолжить?'));
    await waitFor(() => expect(button('Импорт профилей').disabled).toBe(false));
    expect(Object.keys((await stored()).profiles)).toEqual(['cs2.exe']);

    confirm.mockReturnValue(true);
    pick('Файл профилей', profilesFile({ 'CS2.EXE': { vibrance: 50 }, 'new.exe': { shadows: '7' } }));
    await waitFor(() => expect(status()).toBe(colorTexts.stored));
    const after = (await stored()).profiles;
    expect(after['cs2.exe'].vibrance).toBe(50);
    expect(after['new.exe']).toEqual({ ...colorDefaults, shadows: 7 });
  });

  it.each([
    ['an oversized file', () => new File(['x'.repeat(200_001)], 'big.json'), 'Импорт не выполнен: Error: Файл профилей больше 200 КБ'],
    ['a file without the marker', () => new File(['{"profiles": {}}'], 'p.json'), 'Импорт не выполнен: Error: Это не файл профилей Pylarix'],
    ['a file without usable entries', () => profilesFile({ 'bad name': {} }), 'Импорт не выполнен: Error: В файле нет подходящих профилей'],
    ['a JSON syntax error', () => new File(['{"pylar'], 'p.json'), /^Импорт не выполнен: SyntaxError: /],
  ])('reports %s', async (_, make, text) => {
    await mount();
    pick('Файл профилей', make());
    await waitFor(() => expect(status()).toMatch(text));
    expect(await readColorStore()).toBeUndefined();
  });

  it('exports to the clipboard, or offers a download when the clipboard refuses', async () => {
    await mount(record({ 'cs2.exe': colorDefaultsWith({ vibrance: 9, lut, lutStrength: 70 }) }));
    const written: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (text: string) => void written.push(text) } });
    fireEvent.click(button('Копировать профили (JSON)'));
    await waitFor(() => expect(status()).toBe('Профили скопированы в буфер обмена (LUT-файлы не включаются). Сохраните текст в файл .json.'));
    expect(JSON.parse(written[0]).profiles['cs2.exe']).toMatchObject({ vibrance: 9, lut: null, lutStrength: 0 });

    vi.stubGlobal('navigator', { clipboard: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) } });
    const created = vi.fn(() => 'blob:profiles');
    const revoked = vi.fn();
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: created, revokeObjectURL: revoked }));
    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });
    fireEvent.click(button('Копировать профили (JSON)'));
    await waitFor(() =>
      expect(status()).toBe('Буфер обмена недоступен: профили сохранены в файл pylarix-color-profiles.json (папка загрузок). LUT-файлы не включаются.'),
    );
    expect(clicks).toEqual(['pylarix-color-profiles.json']);
    expect(created).toHaveBeenCalledTimes(1);
  });
});

describe('Color Studio: looks, presets and the table', () => {
  it('a game preset sets the colour defaults with its values and names its process', async () => {
    await mount();
    act(() => visual.change({ clarity: 80, edgeGlow: 30 }));
    fireEvent.click(button('Cyberpunk 2077'));
    expect(visual.config).toMatchObject({ vibrance: 30, sharpness: 18, clarity: 14, shadows: 16, highlights: 12, shadowTemperature: -8, edgeGlow: 0 });
    expect(button('Cyberpunk 2077').getAttribute('aria-pressed')).toBe('true');
    expect(profileField().value).toBe('cyberpunk2077.exe');
    expect(screen.getByRole('group', { name: 'Пресеты для игр' }).textContent).toContain(
      'Пресет «Cyberpunk 2077» меняет: Сочность: 30 · Резкость: 18 · Локальный контраст: 14 · Осветление теней: 16 · Приглушение ярких: 12 · Баланс теней: -8. Остальное сброшено на исходные значения.',
    );
    expect(status()).toBe('Пресет «Cyberpunk 2077» загружен. Насыщенный неон и читаемые тени. Нажмите «Применить к игре».');
  });

  it('quick white balance steps stay within -100..100', async () => {
    await mount();
    act(() => visual.change({ whiteBalance: 95 }));
    fireEvent.click(button('Теплее'));
    expect(visual.config.whiteBalance).toBe(100);
    act(() => visual.change({ whiteBalance: -95 }));
    fireEvent.click(button('Холоднее'));
    expect(visual.config.whiteBalance).toBe(-100);
    fireEvent.click(button('Нейтральный'));
    expect(visual.config.whiteBalance).toBe(0);
  });

  it('imports a .cube through the core, at strength 70; an oversized file never reaches it', async () => {
    const bridge = await mount();
    pick('Файл LUT', new File(['TITLE "Тёплый"\nLUT_3D_SIZE 2\n'], 'warm.cube'));
    await waitFor(() => expect(status()).toBe('LUT «Тёплый» загружен. Примените к игре.'));
    expect(bridge.callsOf('import_color_lut')).toEqual([{ cmd: 'import_color_lut', args: { text: 'TITLE "Тёплый"\nLUT_3D_SIZE 2\n' } }]);
    expect(visual.config).toMatchObject({ lut, lutStrength: 70 });
    expect(screen.getByText('Тёплый · 2³')).toBeTruthy();

    bridge.commands.import_color_lut = () => {
      throw 'LUT: неверное число RGB';
    };
    pick('Файл LUT', new File(['LUT_3D_SIZE 2\n1 2\n'], 'bad.cube'));
    await waitFor(() => expect(status()).toBe('LUT: неверное число RGB'));
    expect(visual.config.lut).toEqual(lut);

    pick('Файл LUT', new File([new Uint8Array(6_000_001)], 'huge.cube'));
    await waitFor(() => expect(status()).toBe('Error: LUT больше 6 МБ'));
    expect(bridge.callsOf('import_color_lut')).toHaveLength(2);

    fireEvent.click(button('Убрать LUT'));
    expect(visual.config).toMatchObject({ lut: null, lutStrength: 0 });
  });

  it('shows the original while the compare button is held', async () => {
    await mount();
    const compare = button('Удерживать: оригинал в превью');
    const caption = () => document.querySelector('.color-preview figcaption')!.textContent;
    expect(caption()).toBe('С обработкой · иллюстрация, не захват игры');
    fireEvent.pointerDown(compare, { pointerId: 1 });
    expect(caption()).toBe('Оригинал · иллюстрация, не захват игры');
    fireEvent.pointerUp(compare, { pointerId: 1 });
    expect(caption()).toBe('С обработкой · иллюстрация, не захват игры');
    fireEvent.keyDown(compare, { key: ' ' });
    expect(caption()).toBe('Оригинал · иллюстрация, не захват игры');
    fireEvent.blur(compare);
    expect(caption()).toBe('С обработкой · иллюстрация, не захват игры');
  });
});

describe('Color Studio community library', () => {
  it('publishes the changed values for the profile field\'s process, and a used preset replaces the colours and names its process', async () => {
    const bridge = await mount();
    const preset = { ...communityItem(1), title: 'Неон', process: 'cyberpunk2077.exe', values: { vibrance: 40, shadowTemperature: -8 } };
    bridge.commands.community_list = () => ({ items: [preset], more: false });
    bridge.commands.community_action = () => ({});
    bridge.commands.community_publish = () => ({});
    act(() => visual.change({ sharpness: 33.33, edgeGlow: 20 }));
    fireEvent.click(button('Открыть'));
    await waitFor(() => expect(screen.getByText('Неон')).toBeTruthy());
    fireEvent.click(button('Опубликовать'));
    await waitFor(() => expect(bridge.callsOf('community_publish')).toHaveLength(1));
    expect(bridge.callsOf('community_publish')[0].args.preset).toMatchObject({ process: 'cs2.exe', values: { sharpness: 33.3 } });

    fireEvent.click(button('Использовать'));
    expect(visual.config).toMatchObject({ ...colorDefaultsWith({ vibrance: 40, shadowTemperature: -8 }) });
    expect(profileField().value).toBe('cyberpunk2077.exe');
    expect(status()).toBe('Пресет «Неон» загружен. Нажмите «Применить к игре» или сохраните его как цветовой профиль.');
  });
});
