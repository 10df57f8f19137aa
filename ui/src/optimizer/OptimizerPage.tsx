import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { errorText, inDesktopApp, invokeCommand, listenEvent, type Unsubscribe } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import {
  awaitingStatusHint,
  boostBadge,
  commandFailureText,
  configSwitches,
  isOptimizerStatus,
  listedName,
  optimizerPlaceholderStatus,
  statusPollMs,
  tweakItems,
  windowsOnlyText,
  type OptimizerConfig,
  type OptimizerStatus,
  type ProcessGroup,
  type TweaksSelection,
} from './optimizerStatus';

const oneDecimal = (value: number) => value.toFixed(1);

// A range such as "+5–15%" kept on one line: browsers may break after the dash.
function keepRangesWhole(text: string) {
  return text.split(/(\S*–\S*)/).map((part, index) => (index % 2 === 1 ? <span key={index} className="nowrap">{part}</span> : part));
}

function AddRow(props: { placeholder: string; button: string; disabled: boolean; onAdd: (typed: string) => void }) {
  const [typed, setTyped] = useState('');
  const add = () => {
    if (!listedName(typed)) return;
    props.onAdd(typed);
    setTyped('');
  };
  const enter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') add();
  };
  return (
    <div className="optimizer-add-row">
      <input aria-label={props.placeholder} placeholder={props.placeholder} value={typed} disabled={props.disabled} onChange={(event) => setTyped(event.target.value)} onKeyDown={enter} />
      <button type="button" disabled={props.disabled} onClick={add}>
        {props.button}
      </button>
    </div>
  );
}

function HogRow({ group, disabled, onToggle }: { group: ProcessGroup; disabled: boolean; onToggle: () => void }) {
  const [badge, badgeClass] = group.currentlyThrottled ? ['Приглушён', 'is-throttled'] : group.inThrottleList ? ['В списке', 'is-queued'] : ['Свободен', ''];
  return (
    <li className="optimizer-hog-row">
      <div>
        <strong>
          {group.name}
          {group.instances > 1 && ` (${group.instances})`}
        </strong>
        <small>{group.isKnownHog ? 'Известный пожиратель фона' : 'Фоновый процесс'}</small>
      </div>
      <span>
        {Math.round(group.memoryMb)} МБ · {oneDecimal(group.cpuPercent)}%
      </span>
      <span className={['optimizer-hog-badge', badgeClass].filter(Boolean).join(' ')}>{badge}</span>
      <button type="button" disabled={disabled} onClick={onToggle}>
        {group.inThrottleList ? 'Убрать' : '+ В список'}
      </button>
    </li>
  );
}

// The performance boost: the core's status, fetched while the page is selected, and the user's
// choices sent as commands whose replies are the new status.
export function OptimizerPage({ active = true }: { active?: boolean }) {
  const [status, setStatus] = useState<OptimizerStatus>(optimizerPlaceholderStatus);
  // Until the core has answered, the status is the placeholder: a configuration built on it would
  // replace the user's lists with its examples.
  const [received, setReceived] = useState(false);
  // The message is the failure of the last command or status read; a reply that went through is
  // shown by the status itself.
  const { busy, message: error, setMessage: setError, run: runCommand } = useCommandMessage({ clearOnStart: true });
  const [tweaks, setTweaks] = useState<TweaksSelection>({ gameDvrOff: true, gameModeOn: true, transparencyOff: true, windowedOptimizations: true });
  const latest = useRef<{ status: OptimizerStatus; received: boolean }>({ status, received });
  latest.current = { status, received };

  const take = (reply: unknown) => {
    if (!isOptimizerStatus(reply)) return;
    setStatus(reply);
    setReceived(true);
  };

  useEffect(() => {
    if (!active || !inDesktopApp()) return;
    let ended = false;
    let unsubscribe: Unsubscribe | undefined;
    const fetchStatus = () =>
      invokeCommand<OptimizerStatus>('optimizer_status').then(
        (reply) => {
          if (ended) return;
          take(reply);
          setError('');
        },
        (failure) => !ended && setError(errorText(failure)),
      );
    void fetchStatus();
    const timer = setInterval(fetchStatus, statusPollMs);
    listenEvent('optimizer-changed', () => !ended && void fetchStatus()).then(
      (stop) => (ended ? stop() : (unsubscribe = stop)),
      () => undefined,
    );
    return () => {
      ended = true;
      clearInterval(timer);
      unsubscribe?.();
    };
  }, [active]);

  const run = async (command: string, args: Record<string, unknown> = {}) => {
    if (!inDesktopApp()) {
      setError(windowsOnlyText);
      return;
    }
    await runCommand(async () => take(await invokeCommand(command, args)), { failed: commandFailureText });
  };

  const changeConfig = (fields: Partial<OptimizerConfig>) => {
    // outside the program no status ever comes: there every change answers that it needs it
    if (!latest.current.received && inDesktopApp()) return;
    void run('optimizer_set_config', { config: { ...latest.current.status.config, ...fields } });
  };

  const addTo = (list: 'watchedGames' | 'throttleApps') => (typed: string) => {
    const name = listedName(typed);
    const current = latest.current.status.config[list];
    if (current.includes(name)) return;
    changeConfig({ [list]: [...current, name] });
  };

  const toggleThrottled = (name: string) => {
    const current = latest.current.status.config.throttleApps;
    changeConfig({ throttleApps: current.includes(name) ? current.filter((each) => each !== name) : [...current, name] });
  };

  const { config } = status;
  // Until the core has answered, the placeholder's lists must not be sent; outside the program
  // there is no core to wait for.
  const awaiting = !received && inDesktopApp();
  const configLocked = busy || awaiting;

  return (
    <div className="module-page optimizer-page" data-page="optimizer" data-selected={String(active)}>
      <div className="module-title">
        <div>
          <h1>Оптимизатор</h1>
          <p>
            <span className="state-badge">Beta · Real-Time</span>
          </p>
          <p>Разгрузка ОЗУ и фоновых процессов на время игры. Безопасно для античитов: сама игра не изменяется.</p>
        </div>
        <div className="button-row">
          <span className={status.boostActive ? 'state-badge success' : 'state-badge'}>{boostBadge(status)}</span>
          <button type="button" className="primary" disabled={busy} onClick={() => void run('optimizer_toggle_boost', { enabled: !status.manualBoost })}>
            {status.manualBoost ? 'Остановить буст' : 'Включить буст'}
          </button>
          <button type="button" disabled={busy} onClick={() => void run('optimizer_trim_now')}>
            Освободить ОЗУ
          </button>
        </div>
      </div>

      <div className="optimizer-kpi-grid">
        <div className="optimizer-kpi">
          <span>ОЗУ системы</span>
          <strong>{oneDecimal(status.ramPercent)}%</strong>
          <small>
            {Math.round(status.usedRamMb)} / {Math.round(status.totalRamMb)} МБ
          </small>
        </div>
        <div className="optimizer-kpi">
          <span>Освобождено за сессию</span>
          <strong>+{oneDecimal(status.freedRamMb)} МБ</strong>
          <small>Последний сброс: {oneDecimal(status.lastTrimMb)} МБ</small>
        </div>
        <div className="optimizer-kpi">
          <span>Приглушено в фоне</span>
          <strong>{status.throttledCount}</strong>
          <small>Процессов на EcoQoS</small>
        </div>
        <div className="optimizer-kpi">
          <span>План питания</span>
          <strong className="is-text">{status.activePowerPlan}</strong>
          <small>{status.savedPowerPlan ? `Откат → ${status.savedPowerPlan}` : 'Текущая схема Windows'}</small>
        </div>
      </div>

      <div className="optimizer-main-grid">
        <section className="glass optimizer-card">
          <h2>Движок реального времени</h2>
          <p className="hint">
            При запуске игры или ручном старте автоматически снижает приоритет фона, сжимает неактивную память и переключает питание. После выхода всё откатывается.
          </p>
          {awaiting && <p className="hint optimizer-waiting">{awaitingStatusHint}</p>}
          <div className="optimizer-switches">
            {configSwitches.map(({ field, label }) => (
              <label key={field} className="switch-row">
                <span>{label}</span>
                <input
                  type="checkbox"
                  checked={config[field]}
                  disabled={configLocked || (field === 'aggressiveThrottle' && !config.throttleBackground)}
                  onChange={(event) => changeConfig({ [field]: event.target.checked })}
                />
              </label>
            ))}
          </div>
          <h3>Отслеживаемые игры (для авто-буста)</h3>
          <ul className="optimizer-chips">
            {config.watchedGames.map((name) => (
              <li key={name} className={name === status.activeGame ? 'optimizer-chip running' : 'optimizer-chip'}>
                {name}
                <button
                  type="button"
                  aria-label={`Удалить ${name}`}
                  disabled={configLocked}
                  onClick={() => changeConfig({ watchedGames: latest.current.status.config.watchedGames.filter((each) => each !== name) })}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          <AddRow placeholder="Добавить игру, напр. cs2.exe" button="Добавить" disabled={configLocked} onAdd={addTo('watchedGames')} />
        </section>

        <section className="glass optimizer-card">
          <h2>Пожиратели ресурсов (Live)</h2>
          <p className="hint">Топ фоновых процессов прямо сейчас. Системные службы и античиты защищены и в список не попадают.</p>
          {status.hogs.length === 0 ? (
            <p className="hint">Сканируем активные процессы…</p>
          ) : (
            <ul className="optimizer-hog-list">
              {status.hogs.map((group) => (
                <HogRow key={group.name} group={group} disabled={configLocked} onToggle={() => toggleThrottled(group.name)} />
              ))}
            </ul>
          )}
          <AddRow placeholder="Добавить процесс в приглушение, напр. spotify.exe" button="В список" disabled={configLocked} onAdd={addTo('throttleApps')} />
        </section>
      </div>

      <section className="glass optimizer-card">
        <h2>Безопасные твики Windows для игр (с откатом)</h2>
        <p className="hint">
          Отобранные безопасные параметры профиля пользователя (HKCU): не ломают Defender, Store и обновления. Оригиналы сохраняются перед первым применением.
        </p>
        <div className="optimizer-tweaks-grid">
          {tweakItems.map(({ field, title, line, on, off }) => (
            <div key={field} className="optimizer-tweak-item">
              <label>
                <input type="checkbox" aria-label={title} checked={tweaks[field]} onChange={(event) => setTweaks((current) => ({ ...current, [field]: event.target.checked }))} />
                <span>
                  <strong>{title}</strong>
                  <small>{keepRangesWhole(line)}</small>
                </span>
              </label>
              <span className={status.tweaks[field] ? 'optimizer-tweak-status on' : 'optimizer-tweak-status'}>{status.tweaks[field] ? on : off}</span>
            </div>
          ))}
        </div>
        <div className="button-row">
          <button type="button" className="primary" disabled={busy} onClick={() => void run('optimizer_apply_tweaks', { tweaks })}>
            Применить твики
          </button>
          <button type="button" disabled={busy || !status.tweaks.hasBackup} onClick={() => void run('optimizer_revert_tweaks')}>
            Вернуть как было
          </button>
          <button type="button" disabled={busy} onClick={() => void run('optimizer_clean_cache')}>
            Очистить кэш DX &amp; Temp
          </button>
        </div>
      </section>

      <p className="optimizer-status-bar" role="status" aria-live="polite">
        {error ? `Ошибка: ${error}` : status.message}
      </p>
    </div>
  );
}
