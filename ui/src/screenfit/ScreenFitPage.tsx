import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { useMessageLine } from '../shell/messageLine';
import { usePollWhileShown } from '../shell/visibility';
import { useVisual } from '../visual/VisualProvider';
import {
  aspectFilters,
  awaitsConfirmation,
  modeKey,
  modeText,
  monitorText,
  profileText,
  scalingOptions,
  shownModes,
  statusLine,
  statusPollMs,
  type AspectFilter,
  type DisplayMode,
  type MonitorInfo,
  type ScreenFitStatus,
} from './screenfitModes';

// Per-game display modes: the mode is applied for a trial, kept only once confirmed, and the core
// (with its watchdog) puts the old one back. The page mirrors the core's status through its poll.
export function ScreenFitPage() {
  const { targets, target, setTarget, refresh } = useVisual();
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [device, setDevice] = useState('');
  const [modes, setModes] = useState<DisplayMode[]>([]);
  const [chosenMode, setChosenMode] = useState('');
  const [filter, setFilter] = useState<AspectFilter>('all');
  const [scaling, setScaling] = useState(0);
  const [status, setStatus] = useState<ScreenFitStatus | null>(null);
  const { busy, message: error, setMessage: setError, run } = useCommandMessage({ clearOnStart: true });
  const [game, setGame] = useState('cs2.exe');
  const mounted = useRef(false);
  // Each mode list load takes the next number; a reply whose number is no longer the last is
  // for a monitor or a list that has been replaced.
  const modesLoad = useRef(0);
  const filterNow = useRef(filter);
  filterNow.current = filter;
  const ids = useId();
  const { line, reveal } = useMessageLine<HTMLParagraphElement>();

  const loadMonitors = useCallback(async () => {
    if (!inDesktopApp()) return;
    try {
      const reply = await invokeCommand<MonitorInfo[]>('screenfit_monitors');
      if (!mounted.current) return;
      const listed = Array.isArray(reply) ? reply : [];
      setMonitors(listed);
      setDevice((chosen) => (listed.some((each) => each.device === chosen) ? chosen : (listed[0]?.device ?? '')));
    } catch (failure) {
      if (mounted.current) {
        setError(errorText(failure));
        reveal();
      }
    }
  }, [reveal]);

  const fetchStatus = useCallback(async () => {
    const reply = await invokeCommand<ScreenFitStatus>('screenfit_status');
    if (mounted.current) setStatus(reply);
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!inDesktopApp()) {
      return () => {
        mounted.current = false;
      };
    }
    void loadMonitors();
    return () => {
      mounted.current = false;
    };
  }, [loadMonitors]);

  usePollWhileShown(() => void fetchStatus().catch(() => undefined), statusPollMs, { atStart: false, enabled: inDesktopApp() });

  useEffect(() => {
    const load = ++modesLoad.current;
    setModes([]);
    setChosenMode('');
    if (!device) return;
    const latestLoad = () => mounted.current && modesLoad.current === load;
    invokeCommand<DisplayMode[]>('screenfit_modes', { device }).then(
      (reply) => {
        if (!latestLoad()) return;
        const listed = Array.isArray(reply) ? reply : [];
        setModes(listed);
        // the current mode, unless the filter hides it: a choice the list does not show would be
        // applied unseen
        const monitor = monitors.find((each) => each.device === device);
        const current = monitor && shownModes(listed, filterNow.current).find((mode) => modeKey(mode) === modeKey(monitor));
        setChosenMode(current ? modeKey(current) : '');
      },
      (failure) => latestLoad() && setError(errorText(failure)),
    );
  }, [device, monitors]);

  // One user action at a time, but for the way back from a trial mode, which never waits; the
  // status is fetched again after a command that went through.
  const act = async (command: string, args: Record<string, unknown> = {}, always = false) => {
    // outside the program there is no core to ask, and nothing to tell about it
    if (!inDesktopApp()) return;
    await run(
      async () => {
        await invokeCommand(command, args);
        await fetchStatus();
      },
      { always },
    );
    if (mounted.current) reveal();
  };

  const mode = modes.find((each) => modeKey(each) === chosenMode);
  const pending = awaitsConfirmation(status);
  const canApply = !busy && mode !== undefined && !pending;
  const apply = () => {
    if (!mode) return;
    void act('screenfit_apply', {
      config: { width: mode.width, height: mode.height, hz: mode.hz, device, scaling },
      target,
    });
  };
  const restore = (always = false) => void act('screenfit_restore', {}, always);

  const shown = shownModes(modes, filter);
  const profiles = Object.entries(status?.profiles?.entries ?? {});

  return (
    <div className="module-page screenfit-page" data-page="screenfit">
      <div className="module-title">
        <div>
          <h1>ScreenFit</h1>
          <p>Разрешение, частота и растяжка. Только режимы, которые сообщает драйвер монитора.</p>
        </div>
      </div>

      {pending && (
        <div className="screenfit-confirm" role="alert">
          <strong>Изображение видно? Откат через {status!.secondsLeft} с</strong>
          <div className="button-row">
            <button type="button" className="primary" disabled={busy} onClick={() => void act('screenfit_confirm')}>
              Изображение видно — оставить
            </button>
            <button type="button" onClick={() => restore(true)}>
              Вернуть исходный режим
            </button>
          </div>
        </div>
      )}

      <div className="screenfit-grid">
        <section className="glass screenfit-controls">
          <h2>Режим монитора</h2>
          <div className="control">
            <label htmlFor={`${ids}-monitor`}>Монитор</label>
            <div className="button-row">
              <select
                id={`${ids}-monitor`}
                aria-label="Монитор ScreenFit"
                value={device}
                disabled={busy || status?.active === true}
                onChange={(event) => setDevice(event.target.value)}
              >
                {monitors.map((monitor, index) => (
                  <option key={monitor.device} value={monitor.device}>
                    {monitorText(monitor, index)}
                  </option>
                ))}
              </select>
              <button type="button" onClick={() => void loadMonitors()}>
                Обновить мониторы
              </button>
            </div>
          </div>
          <div className="preset-buttons" role="group" aria-label="Пропорции ScreenFit">
            {aspectFilters.map((each) => (
              <button
                key={each.filter}
                type="button"
                aria-pressed={filter === each.filter}
                onClick={() => {
                  setFilter(each.filter);
                  setChosenMode('');
                }}
              >
                {each.label}
              </button>
            ))}
          </div>
          <div className="control">
            <label htmlFor={`${ids}-mode`}>Разрешение и частота</label>
            <select id={`${ids}-mode`} aria-label="Разрешение и частота ScreenFit" value={chosenMode} onChange={(event) => setChosenMode(event.target.value)}>
              <option value="">Выберите режим</option>
              {shown.map((each) => (
                <option key={modeKey(each)} value={modeKey(each)}>
                  {modeText(each)}
                </option>
              ))}
            </select>
            {device && shown.length === 0 && <p className="hint">Драйвер не сообщает режимов с этими пропорциями.</p>}
          </div>
          <div className="control">
            <label htmlFor={`${ids}-scaling`}>Масштабирование драйвера</label>
            <select id={`${ids}-scaling`} aria-label="Масштабирование ScreenFit" value={scaling} onChange={(event) => setScaling(Number(event.target.value))}>
              {scalingOptions.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </div>
          <div className="control">
            <label htmlFor={`${ids}-game`}>Игра для возврата режима после выхода</label>
            <div className="button-row">
              <select id={`${ids}-game`} aria-label="Игра ScreenFit" value={target} onChange={(event) => setTarget(event.target.value)}>
                <option value="">Вручную до выхода из Pylarix</option>
                {targets.map((entry) => (
                  <option key={entry.id} value={entry.id}>
                    {entry.title}
                  </option>
                ))}
              </select>
              <button type="button" onClick={() => void refresh()}>
                Обновить окна игр
              </button>
            </div>
          </div>
          <div className="button-row">
            <button type="button" className="primary" disabled={!canApply} onClick={apply}>
              Проверить и применить
            </button>
            <button type="button" disabled={busy} onClick={() => restore()}>
              Восстановить экран
            </button>
          </div>
          <p className="hint">
            Режим временный. Подтверждение — в течение 20 секунд. При смене разрешения обработка Zoom/Color Studio остановится: затем примените её заново.
          </p>
        </section>

        <section className="glass screenfit-controls">
          <h2>Игровые профили</h2>
          <p className="hint">Сохранить можно только применённый и подтверждённый режим. Автопрофили включаются вручную на текущий запуск Pylarix.</p>
          <div className="control">
            <label htmlFor={`${ids}-process`}>Процесс игры</label>
            <input id={`${ids}-process`} aria-label="Процесс профиля ScreenFit" maxLength={100} value={game} onChange={(event) => setGame(event.target.value)} />
          </div>
          <button type="button" disabled={busy || status?.confirmed !== true} onClick={() => void act('screenfit_save_profile', { game })}>
            Сохранить подтверждённый режим
          </button>
          <label className="switch-row">
            <span>Применять профили при запуске игры</span>
            <input
              type="checkbox"
              aria-label="Автопрофили ScreenFit"
              checked={status?.auto === true}
              disabled={busy || profiles.length === 0}
              onChange={(event) => void act('screenfit_auto', { enabled: event.target.checked })}
            />
          </label>
          {profiles.length > 0 && (
            <ul className="screenfit-profiles">
              {profiles.map(([name, config]) => (
                <li key={name}>
                  <span>{profileText(name, config)}</span>
                  <button type="button" aria-label={`Удалить профиль ScreenFit ${name}`} disabled={busy} onClick={() => void act('screenfit_delete_profile', { game: name })}>
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
          <h3>Как работает возврат</h3>
          <p className="hint">
            Отдельный процесс сохраняет исходный режим и восстанавливает его после выхода из игры или Pylarix, включая аварийное завершение. Ручная смена разрешения вне
            Pylarix имеет приоритет.
          </p>
          <p className="hint">
            Растяжку должен поддерживать драйвер. Режим «по центру» не увеличивает изображение; масштабирование с сохранением пропорций настраивается в драйвере.
            Эксклюзивный полноэкранный режим игры может переопределить разрешение.
          </p>
        </section>
      </div>

      <p className={error ? 'screenfit-status failed' : 'screenfit-status'} role="status" aria-live="polite" ref={line}>
        {statusLine(error, status)}
      </p>
    </div>
  );
}
