import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeBridge } from '../test/fakeBridge';
import { communityItem } from '../test/onlineCore';
import { CommunityLibrary, filterDelayMs } from './CommunityLibrary';
import type { ColorNumbers } from './colorData';

const flush = () => act(async () => {});
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const titles = () => Array.from(document.querySelectorAll('.community-title')).map((title) => title.textContent);
const items = () => Array.from(document.querySelectorAll<HTMLElement>('.community-item'));

function libraryCore(pages: (args: Record<string, unknown>) => unknown = () => ({ items: [communityItem(1), communityItem(2)], more: false })) {
  const core = FakeBridge.install();
  core.commands.community_list = pages;
  core.commands.community_action = (args) => (args.action === 'like' ? { liked: true, likes: 4 } : { ok: true });
  core.commands.community_publish = () => ({ id: 'f'.repeat(32) });
  return core;
}

async function renderLibrary(props: { values?: ColorNumbers; process?: string; disabled?: boolean } = {}) {
  const setMessage = vi.fn();
  const onUse = vi.fn();
  const view = render(
    <CommunityLibrary values={props.values ?? { vibrance: 30 }} process={props.process ?? 'cs2.exe'} disabled={props.disabled ?? false} setMessage={setMessage} onUse={onUse} />,
  );
  await flush();
  return { setMessage, onUse, view };
}

async function openLibrary() {
  fireEvent.click(button('Открыть'));
  await flush();
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('community list', () => {
  it('starts folded, loads the top list when opened and keeps it when folded', async () => {
    const core = libraryCore();
    await renderLibrary();
    expect(button('Открыть').getAttribute('aria-expanded')).toBe('false');
    expect(core.callsOf('community_list')).toHaveLength(0);
    await openLibrary();
    expect(core.callsOf('community_list')[0].args).toEqual({ process: null, sort: 'top', offset: 0 });
    expect(titles()).toEqual(['Пресет 1', 'Пресет 2']);
    expect(within(items()[0]).getByText('Counter-Strike 2 · cs2.exe · Игрок 1')).toBeTruthy();
    expect(within(items()[0]).getByText('Сочность: 20 · Резкость: 10')).toBeTruthy();
    fireEvent.click(button('Свернуть'));
    expect(core.callsOf('community_list')).toHaveLength(1);
    expect(button('Открыть')).toBeTruthy();
  });

  it('pages on at the number of items shown, and a new sort starts a fresh list', async () => {
    const core = libraryCore((args) =>
      args.offset === 0
        ? { items: Array.from({ length: 30 }, (_, index) => communityItem(index + 1)), more: true }
        : { items: [communityItem(31)], more: false },
    );
    await renderLibrary();
    await openLibrary();
    fireEvent.click(button('Показать ещё'));
    await flush();
    expect(core.callsOf('community_list')[1].args).toEqual({ process: null, sort: 'top', offset: 30 });
    expect(items()).toHaveLength(31);
    expect(screen.queryByRole('button', { name: 'Показать ещё' })).toBeNull();
    fireEvent.click(button('Новые'));
    await flush();
    expect(core.callsOf('community_list')[2].args).toEqual({ process: null, sort: 'new', offset: 0 });
    expect(items()).toHaveLength(30);
    expect(button('Новые').getAttribute('aria-pressed')).toBe('true');
    expect(button('Популярные').getAttribute('aria-pressed')).toBe('false');
  });

  it('waits for typing to pause, and drops the reply of an older filter that arrives late', async () => {
    vi.useFakeTimers();
    const replies = new Map<unknown, ReturnType<typeof deferred<unknown>>>();
    const core = libraryCore((args) => {
      const reply = deferred<unknown>();
      replies.set(args.process, reply);
      return reply.promise;
    });
    await renderLibrary();
    await openLibrary();
    replies.get(null)!.resolve({ items: [communityItem(1)], more: false });
    await flush();
    const field = screen.getByRole('textbox', { name: 'Фильтр по процессу игры' });
    fireEvent.change(field, { target: { value: 'c' } });
    fireEvent.change(field, { target: { value: 'cs' } });
    fireEvent.change(field, { target: { value: 'CS2' } });
    await act(() => vi.advanceTimersByTimeAsync(filterDelayMs - 1));
    expect(core.callsOf('community_list')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(core.callsOf('community_list').map((call) => call.args.process)).toEqual([null, 'cs2']);
    fireEvent.change(field, { target: { value: ' Dota2.exe ' } });
    await act(() => vi.advanceTimersByTimeAsync(filterDelayMs));
    expect(core.callsOf('community_list').map((call) => call.args.process)).toEqual([null, 'cs2', 'dota2.exe']);
    replies.get('dota2.exe')!.resolve({ items: [communityItem(3, { title: 'Dota' })], more: false });
    await flush();
    replies.get('cs2')!.resolve({ items: [communityItem(2, { title: 'CS' })], more: true });
    await flush();
    expect(titles()).toEqual(['Dota']);
    expect(screen.queryByRole('button', { name: 'Показать ещё' })).toBeNull();
  });

  it('"Для {process}" filters by the process at once', async () => {
    const core = libraryCore();
    await renderLibrary({ process: ' Witcher3.EXE ' });
    await openLibrary();
    fireEvent.click(button('Для Witcher3.EXE'));
    await flush();
    expect(core.callsOf('community_list')[1].args.process).toBe('witcher3.exe');
  });

  it('a failed fresh load shows the error and empties the list', async () => {
    const core = libraryCore();
    await renderLibrary();
    await openLibrary();
    core.commands.community_list = () => {
      throw 'Нет связи с библиотекой. Проверьте интернет';
    };
    fireEvent.click(button('Новые'));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Нет связи с библиотекой. Проверьте интернет');
    expect(items()).toHaveLength(0);
    expect(screen.queryByText('Пока ничего нет. Опубликуйте первый пресет ниже.')).toBeNull();
    core.commands.community_list = () => ({ items: [], more: false });
    fireEvent.click(button('Популярные'));
    await flush();
    expect(screen.getByText('Пока ничего нет. Опубликуйте первый пресет ниже.')).toBeTruthy();
  });

  it('shows the service\'s texts as plain text', async () => {
    libraryCore(() => ({
      items: [communityItem(1, { title: '<img src=x onerror=alert(1)>', author: '<b>автор</b>', note: '<script>x()</script>', official: true })],
      more: false,
    }));
    await renderLibrary();
    await openLibrary();
    const item = items()[0];
    expect(within(item).getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(within(item).getByText('Counter-Strike 2 · cs2.exe · <b>автор</b>')).toBeTruthy();
    expect(within(item).getByText('<script>x()</script>')).toBeTruthy();
    expect(item.querySelector('img, b, script')).toBeNull();
    expect(within(item).getByText('Pylarix')).toBeTruthy();
    expect(within(item).queryByRole('button', { name: 'Пожаловаться' })).toBeNull();
  });
});

describe('community actions', () => {
  it('use hands over the sanitised values and then counts an install; a preset without usable values is refused', async () => {
    const core = libraryCore(() => ({
      items: [communityItem(1, { values: { vibrance: '150', edgeGlow: 40, lut: { size: 2 } } }), communityItem(2, { values: { edgeGlow: 40 } })],
      more: false,
    }));
    const { onUse, setMessage } = await renderLibrary();
    await openLibrary();
    fireEvent.click(within(items()[0]).getByRole('button', { name: 'Использовать' }));
    await flush();
    expect(onUse).toHaveBeenCalledWith({ vibrance: 100 }, expect.objectContaining({ id: communityItem(1).id }));
    expect(core.callsOf('community_action')[0].args).toEqual({ id: communityItem(1).id, action: 'install' });
    fireEvent.click(within(items()[1]).getByRole('button', { name: 'Использовать' }));
    expect(setMessage).toHaveBeenLastCalledWith('В пресете нет подходящих значений.');
    expect(onUse).toHaveBeenCalledTimes(1);
  });

  it('like takes the reply\'s state and count; own items cannot be liked and offer delete after a confirmation', async () => {
    const core = libraryCore(() => ({ items: [communityItem(1), communityItem(2, { mine: true, title: 'Мой' })], more: false }));
    await renderLibrary();
    await openLibrary();
    const like = within(items()[0]).getByRole('button', { name: '♡ 3' });
    expect(like.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(like);
    await flush();
    expect(within(items()[0]).getByRole('button', { name: '♥ 4' }).getAttribute('aria-pressed')).toBe('true');
    expect((within(items()[1]).getByRole('button', { name: '♡ 3' }) as HTMLButtonElement).disabled).toBe(true);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(within(items()[1]).getByRole('button', { name: 'Удалить' }));
    await flush();
    expect(confirm).toHaveBeenLastCalledWith('Удалить пресет «Мой» из библиотеки?');
    expect(items()).toHaveLength(2);
    fireEvent.click(within(items()[1]).getByRole('button', { name: 'Удалить' }));
    await flush();
    expect(core.callsOf('community_action').at(-1)!.args).toEqual({ id: communityItem(2).id, action: 'delete' });
    expect(titles()).toEqual(['Пресет 1']);
  });

  it('a report removes the item and says what happens next; a refusal leaves the list and shows the text', async () => {
    const core = libraryCore();
    const { setMessage } = await renderLibrary();
    await openLibrary();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    core.commands.community_action = () => {
      throw 'Неверный пресет';
    };
    fireEvent.click(within(items()[0]).getByRole('button', { name: 'Пожаловаться' }));
    await flush();
    expect(setMessage).toHaveBeenLastCalledWith('Неверный пресет');
    expect(items()).toHaveLength(2);
    core.commands.community_action = () => ({});
    fireEvent.click(within(items()[0]).getByRole('button', { name: 'Пожаловаться' }));
    await flush();
    expect(setMessage).toHaveBeenLastCalledWith('Жалоба отправлена. После трёх жалоб пресет скрывается.');
    expect(titles()).toEqual(['Пресет 2']);
  });

  it.each([
    ['nothing changed', {}, 'cs2.exe', 'Сначала измените хотя бы один цветовой параметр: пустой пресет не публикуется.'],
    ['a bad process', { vibrance: 30 }, 'cs2', 'Укажите процесс игры в поле «Профиль цвета для игры», например cs2.exe'],
  ])('publishing with %s is refused', async (_case, values, process, text) => {
    const core = libraryCore();
    const { setMessage } = await renderLibrary({ values, process });
    await openLibrary();
    fireEvent.click(button('Опубликовать'));
    await flush();
    expect(setMessage).toHaveBeenLastCalledWith(text);
    expect(core.callsOf('community_publish')).toHaveLength(0);
  });

  it('publishes the form as typed with the changed values, clears the form and loads a fresh list', async () => {
    const core = libraryCore();
    const { setMessage } = await renderLibrary({ values: { vibrance: 33.3 }, process: ' CS2.exe' });
    await openLibrary();
    expect(screen.getByText(/процесс « CS2\.exe»/)).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Название пресета' }), { target: { value: ' Ярко ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Название игры' }), { target: { value: 'CS2' } });
    const published = deferred<unknown>();
    core.commands.community_publish = () => published.promise;
    fireEvent.click(button('Опубликовать'));
    await flush();
    expect(button('Публикуем…').disabled).toBe(true);
    published.resolve({});
    await flush();
    expect(core.callsOf('community_publish')[0].args).toEqual({
      preset: { title: ' Ярко ', game: 'CS2', process: 'cs2.exe', note: '', values: { vibrance: 33.3 } },
    });
    expect(setMessage).toHaveBeenLastCalledWith('Пресет опубликован. Спасибо!');
    expect((screen.getByRole('textbox', { name: 'Название пресета' }) as HTMLInputElement).value).toBe('');
    expect(core.callsOf('community_list')).toHaveLength(2);
  });
  it('each action the user starts takes the earlier answer away, and only that', async () => {
    vi.useFakeTimers();
    const core = libraryCore();
    const { setMessage } = await renderLibrary();
    const said = () => setMessage.mock.calls.map(([text]) => text);
    // opening is the first action: whatever Color Studio said before is gone
    await openLibrary();
    expect(said()).toEqual(['']);
    const actions: [string, () => void][] = [
      ['use', () => fireEvent.click(within(items()[0]).getByRole('button', { name: 'Использовать' }))],
      ['like', () => fireEvent.click(within(items()[0]).getByRole('button', { name: /^♡/ }))],
      ['sort', () => fireEvent.click(button('Новые'))],
      ['filter typed', () => fireEvent.change(screen.getByRole('textbox', { name: 'Фильтр по процессу игры' }), { target: { value: 'x' } })],
      ['filter for the process', () => fireEvent.click(button('Для cs2.exe'))],
    ];
    for (const [name, run] of actions) {
      setMessage.mockClear();
      setMessage('Загружен ваш цветовой профиль для cs2.exe.');
      run();
      await flush();
      expect(said()[1], name).toBe('');
    }
    // a publish clears too; the fresh list it loads is part of it and leaves its answer standing,
    // even when that list fails
    core.commands.community_list = () => {
      throw 'Библиотека временно недоступна';
    };
    setMessage.mockClear();
    fireEvent.click(button('Опубликовать'));
    await flush();
    await flush();
    expect(said()).toEqual(['', 'Пресет опубликован. Спасибо!']);
    expect(screen.getByRole('alert').textContent).toBe('Библиотека временно недоступна');
  });
});
