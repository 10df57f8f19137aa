import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { processNamePattern } from '../visual/visualConfig';
import { describeColorValues, sanitizeColorValues, type ColorNumbers } from './colorData';

// One preset of a `community_list` page, as the service sends it.
export interface CommunityItem {
  id: string;
  title: string;
  game: string;
  process: string;
  author: string;
  note: string;
  values: unknown;
  official: boolean;
  liked: boolean;
  likes: number;
  installs: number;
  mine: boolean;
}

interface CommunityPage {
  items: CommunityItem[];
  more: boolean;
}

type CommunitySort = 'top' | 'new';

// Typing in the filter waits this long before the list is asked for.
export const filterDelayMs = 350;

// The service's fields shown as text, whatever they hold.
const shown = (value: unknown) => (value === null || value === undefined ? '' : String(value));

interface Props {
  values: ColorNumbers;
  process: string;
  disabled: boolean;
  setMessage: (text: string) => void;
  onUse: (values: ColorNumbers, item: CommunityItem) => void;
}

export function CommunityLibrary({ values, process, disabled, setMessage, onUse }: Props) {
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<CommunityItem[]>([]);
  const [more, setMore] = useState(false);
  const [sort, setSort] = useState<CommunitySort>('top');
  const [filter, setFilter] = useState('');
  const [listedFilter, setListedFilter] = useState('');
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState('');
  const [form, setForm] = useState({ title: '', game: '', note: '' });
  const [publishing, setPublishing] = useState(false);
  // Only the newest load may change the list: a slow reply to an older one is dropped.
  const lastLoad = useRef(0);
  const shownCount = useRef(0);
  shownCount.current = items.length;

  const load = useCallback(
    async (fresh: boolean) => {
      if (!inDesktopApp()) return;
      const load = ++lastLoad.current;
      setLoading(true);
      setListError('');
      const wanted = listedFilter.trim().toLowerCase();
      try {
        const page = await invokeCommand<CommunityPage>('community_list', {
          process: wanted === '' ? null : wanted,
          sort,
          offset: fresh ? 0 : shownCount.current,
        });
        if (load !== lastLoad.current) return;
        const received = Array.isArray(page?.items) ? page.items : [];
        setItems((current) => (fresh ? received : [...current, ...received]));
        setMore(page?.more === true);
      } catch (error) {
        if (load !== lastLoad.current) return;
        setListError(errorText(error));
        if (fresh) setItems([]);
        setMore(false);
      } finally {
        if (load === lastLoad.current) setLoading(false);
      }
    },
    [listedFilter, sort],
  );

  useEffect(() => {
    if (open) void load(true);
  }, [open, load]);

  // The filter reaches the list once typing has paused.
  useEffect(() => {
    if (filter === listedFilter) return;
    const timer = window.setTimeout(() => setListedFilter(filter), filterDelayMs);
    return () => window.clearTimeout(timer);
  }, [filter, listedFilter]);

  // Each action the user starts here answers afresh: the message of an earlier one is gone.
  const begin = () => setMessage('');

  const chooseFilter = (text: string) => {
    begin();
    setFilter(text);
    setListedFilter(text);
  };
  const chooseSort = (chosen: CommunitySort) => {
    begin();
    setSort(chosen);
  };

  const use = (item: CommunityItem) => {
    begin();
    const clean = sanitizeColorValues(item.values);
    if (Object.keys(clean).length === 0) {
      setMessage('В пресете нет подходящих значений.');
      return;
    }
    onUse(clean, item);
    if (inDesktopApp()) invokeCommand('community_action', { id: item.id, action: 'install' }).catch(() => undefined);
  };

  const act = async (item: CommunityItem, action: 'like' | 'delete' | 'report') => {
    if (action === 'delete' && !window.confirm(`Удалить пресет «${shown(item.title)}» из библиотеки?`)) return;
    if (action === 'report' && !window.confirm('Пожаловаться на этот пресет?')) return;
    begin();
    try {
      const reply = await invokeCommand<{ liked?: unknown; likes?: unknown } | null>('community_action', { id: item.id, action });
      if (action === 'like') {
        setItems((current) =>
          current.map((each) =>
            each.id === item.id ? { ...each, liked: Boolean(reply?.liked), likes: typeof reply?.likes === 'number' ? reply.likes : each.likes } : each,
          ),
        );
      } else {
        setItems((current) => current.filter((each) => each.id !== item.id));
        if (action === 'report') setMessage('Жалоба отправлена. После трёх жалоб пресет скрывается.');
      }
    } catch (error) {
      setMessage(errorText(error));
    }
  };

  const publish = async () => {
    begin();
    const processName = process.trim().toLowerCase();
    if (Object.keys(values).length === 0) {
      setMessage('Сначала измените хотя бы один цветовой параметр: пустой пресет не публикуется.');
      return;
    }
    if (!processNamePattern.test(processName)) {
      setMessage('Укажите процесс игры в поле «Профиль цвета для игры», например cs2.exe');
      return;
    }
    setPublishing(true);
    try {
      await invokeCommand('community_publish', { preset: { title: form.title, game: form.game, process: processName, note: form.note, values } });
      setMessage('Пресет опубликован. Спасибо!');
      setForm({ title: '', game: '', note: '' });
      void load(true);
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setPublishing(false);
    }
  };

  const processField = process.trim().toLowerCase();

  return (
    <section className="community-library" aria-label="Библиотека сообщества">
      <div className="community-head">
        <h3>Библиотека сообщества</h3>
        <button
          type="button"
          aria-expanded={open}
          onClick={() => {
            if (!open) begin();
            setOpen(!open);
          }}
        >
          {open ? 'Свернуть' : 'Открыть'}
        </button>
      </div>
      <p className="hint">Готовые пресеты других игроков для вашей игры. Только числа и описание: ни файлов, ни ссылок.</p>
      {open && (
        <>
          <div className="button-row" role="group" aria-label="Фильтры библиотеки">
            <button type="button" aria-pressed={sort === 'top'} onClick={() => chooseSort('top')}>
              Популярные
            </button>
            <button type="button" aria-pressed={sort === 'new'} onClick={() => chooseSort('new')}>
              Новые
            </button>
            <input
              type="text"
              aria-label="Фильтр по процессу игры"
              placeholder="Процесс, например cs2.exe"
              maxLength={60}
              spellCheck={false}
              value={filter}
              onChange={(event) => {
                begin();
                setFilter(event.target.value);
              }}
            />
            {process.trim() !== '' && (
              <button type="button" onClick={() => chooseFilter(processField)}>
                Для {process}
              </button>
            )}
          </div>
          {listError && (
            <p className="community-error" role="alert">
              {listError}
            </p>
          )}
          {!listError && !loading && items.length === 0 && <p className="hint">Пока ничего нет. Опубликуйте первый пресет ниже.</p>}
          <ul className="community-list">
            {items.map((item) => {
              const changes = describeColorValues(sanitizeColorValues(item.values)).join(' · ');
              const likes = shown(item.likes);
              return (
                <li key={shown(item.id)} className="community-item">
                  <div>
                    <strong className="community-title">{shown(item.title)}</strong>
                    {item.official === true && <span className="state-badge success">Pylarix</span>}
                  </div>
                  <p className="community-meta">
                    {shown(item.game)} · {shown(item.process)} · {shown(item.author)}
                  </p>
                  {shown(item.note) !== '' && <p className="community-meta">{shown(item.note)}</p>}
                  {changes !== '' && <p className="community-values">{changes}</p>}
                  <div className="button-row">
                    <button type="button" className="primary" disabled={disabled} onClick={() => use(item)}>
                      Использовать
                    </button>
                    <button type="button" aria-pressed={item.liked === true} disabled={item.mine === true} onClick={() => void act(item, 'like')}>
                      {item.liked === true ? `♥ ${likes}` : `♡ ${likes}`}
                    </button>
                    <span className="community-installs">Установок: {shown(item.installs)}</span>
                    {item.mine === true ? (
                      <button type="button" onClick={() => void act(item, 'delete')}>
                        Удалить
                      </button>
                    ) : (
                      item.official !== true && (
                        <button type="button" onClick={() => void act(item, 'report')}>
                          Пожаловаться
                        </button>
                      )
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
          {more && (
            <button
              type="button"
              disabled={loading}
              onClick={() => {
                begin();
                void load(false);
              }}
            >
              Показать ещё
            </button>
          )}
          <div className="community-form">
            <h4>Опубликовать свой пресет</h4>
            <p className="hint">
              Публикуются только изменённые цветовые параметры и процесс «{process === '' ? 'не указан' : process}». LUT-файлы не отправляются. Не
              больше 5 публикаций в час.
            </p>
            <input
              type="text"
              aria-label="Название пресета"
              placeholder="Название (3–40 символов)"
              maxLength={40}
              value={form.title}
              onChange={(event) => setForm({ ...form, title: event.target.value })}
            />
            <input
              type="text"
              aria-label="Название игры"
              placeholder="Игра"
              maxLength={40}
              value={form.game}
              onChange={(event) => setForm({ ...form, game: event.target.value })}
            />
            <input
              type="text"
              aria-label="Описание пресета"
              placeholder="Описание (необязательно, без ссылок)"
              maxLength={200}
              value={form.note}
              onChange={(event) => setForm({ ...form, note: event.target.value })}
            />
            <div className="button-row">
              <button type="button" className="primary" disabled={publishing || disabled} onClick={() => void publish()}>
                {publishing ? 'Публикуем…' : 'Опубликовать'}
              </button>
            </div>
          </div>
        </>
      )}
    </section>
  );
}
