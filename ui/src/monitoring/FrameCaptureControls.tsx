import { useEffect, useId, useRef, useState } from 'react';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { figure, idleFrameMessage, isNumber, idleFrameSnapshot, type CaptureTarget, type FrameSnapshot } from './sample';

export const framePollMs = 1000;

export const permissionText =
  'Сбор кадров требует доступа к ETW. Разрешение Windows запустит отдельный сборщик. Сам Pylarix продолжит работать без прав администратора.';
export const frameHint =
  'Реальные кадры выбранного процесса. 1% low — средняя скорость по самому медленному 1% кадров за последние 5 секунд. Сбор выключен до нажатия кнопки.';
const automaticOption = 'Авто (активное окно без выбора)';

// After the user's stop the page's heartbeat no longer starts automatic collection.
export const stoppedByUserBadge = 'Остановлен · авто-FPS выключен';

export function badgeText(status: FrameSnapshot, stoppedByUser = false): string {
  if (!status.running) return stoppedByUser ? stoppedByUserBadge : 'Остановлен';
  if (!status.autoMode) return 'Замер активен';
  return status.target ? `Авто-FPS · ${status.target}` : 'Авто-FPS';
}

export function mainButtonText(busy: boolean, running: boolean, selected: boolean, embedded: boolean): string {
  if (busy) return 'Подождите…';
  if (running) return embedded ? 'Остановить' : 'Остановить замер';
  if (selected) return 'Измерять окно';
  return embedded ? 'Авто-FPS' : 'Включить авто-FPS';
}

// Frame-rate capture of a chosen window or of the foreground game. The card layout sits on the
// monitoring page, the compact one among the game panel's quick tools. `onScreen` false (the page
// left or hidden) ends a stop's hold: coming back starts automatic collection again.
export function FrameCaptureControls({ embedded = false, onScreen = true }: { embedded?: boolean; onScreen?: boolean }) {
  const [targets, setTargets] = useState<CaptureTarget[]>([]);
  const [selected, setSelected] = useState('');
  const [status, setStatus] = useState<FrameSnapshot>(idleFrameSnapshot);
  const { busy, message: error, setMessage: setError, run } = useCommandMessage({ clearOnStart: true });
  const [stoppedByUser, setStoppedByUser] = useState(false);
  const mounted = useRef(true);
  const ids = useId();

  const loadTargets = async () => {
    const reply = await invokeCommand<CaptureTarget[] | null>('frame_targets');
    if (!mounted.current) return;
    const listed = Array.isArray(reply) ? reply : [];
    setTargets(listed);
    // a window that has gone is no longer chosen: starting it could only fail
    setSelected((chosen) => (listed.some((target) => String(target.pid) === chosen) ? chosen : ''));
  };
  const loadStatus = async () => {
    const reply = await invokeCommand<FrameSnapshot>('frame_status');
    if (mounted.current && reply) setStatus(reply);
  };

  useEffect(() => {
    mounted.current = true;
    if (!inDesktopApp()) return;
    loadTargets().catch((failure) => mounted.current && setError(errorText(failure)));
    const poll = () => loadStatus().catch(() => undefined);
    void poll();
    const timer = setInterval(poll, framePollMs);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    if (!onScreen || status.running) setStoppedByUser(false);
  }, [onScreen, status.running]);

  // One action at a time; the status is fetched again after it, whether it worked or not.
  const act = async (command: () => Promise<unknown>) => {
    if (!inDesktopApp()) return;
    await run(async () => {
      let failure: unknown;
      try {
        await command();
      } catch (caught) {
        failure = caught;
      }
      try {
        await loadStatus();
      } catch (caught) {
        failure ??= caught;
      }
      if (failure !== undefined) throw failure;
    });
  };

  const toggle = () =>
    act(async () => {
      if (status.running) {
        await invokeCommand('frame_stop');
        if (mounted.current) setStoppedByUser(true);
        return;
      }
      if (mounted.current) setStoppedByUser(false);
      if (selected) return invokeCommand('frame_start', { pid: Number(selected) });
      return invokeCommand('frame_start_auto');
    });

  const selectId = `${ids}-target`;
  const select = (
    <select id={selectId} className="frame-target-select" value={selected} disabled={busy} onChange={(event) => setSelected(event.target.value)}>
      <option value="">{automaticOption}</option>
      {targets.map((target) => (
        <option key={`${target.id}-${target.pid}`} value={String(target.pid)}>
          {target.title}
        </option>
      ))}
    </select>
  );
  const buttons = (
    <div className="frame-actions">
      <button type="button" className="secondary" disabled={busy} onClick={() => void act(loadTargets)}>
        Обновить окна
      </button>
      <button type="button" className={status.running ? 'danger-btn' : 'primary'} disabled={busy} onClick={() => void toggle()}>
        {mainButtonText(busy, status.running, selected !== '', embedded)}
      </button>
    </div>
  );
  const tail = (
    <>
      <p className="frame-status-msg" role="status" aria-live="polite">
        {error || status.message || idleFrameMessage}
      </p>
      {status.needsPermission && (
        <div className="frame-permission">
          <p>{permissionText}</p>
          <button type="button" className="primary" disabled={busy} onClick={() => void act(() => invokeCommand('frame_restart_elevated'))}>
            Разрешить FPS через Windows
          </button>
        </div>
      )}
      <p className="frame-hint">{frameHint}</p>
    </>
  );

  if (embedded) {
    return (
      <div className="frame-controls">
        <div className="frame-target-group">
          <label className="frame-target-label" htmlFor={selectId}>
            Окно игры
          </label>
          {select}
        </div>
        {buttons}
        {tail}
      </div>
    );
  }

  const stats: [string, string][] = [
    ['FPS игры', figure(status.fps)],
    ['Время кадра', isNumber(status.frameMs) ? `${figure(status.frameMs, 2)} мс` : '—'],
    ['1% Low', figure(status.low1)],
    ['Кадров в выборке', String(status.samples ?? 0)],
  ];
  return (
    <section className="glass frame-controls-card">
      <div className="frame-card-head">
        <div className="frame-card-info">
          <h2>Захват FPS игры</h2>
          <p className="frame-card-desc">Аппаратный мониторинг частоты кадров и плавности 1% low</p>
        </div>
        <span className={status.running ? 'frame-live-badge running' : 'frame-live-badge'}>
          <span className="status-dot" aria-hidden="true" />
          {badgeText(status, stoppedByUser)}
        </span>
      </div>
      <div className="frame-target-group">
        <label className="frame-target-label" htmlFor={selectId}>
          Режим захвата
        </label>
        {select}
      </div>
      {buttons}
      <div className="frame-stats-grid">
        {stats.map(([label, value]) => (
          <div key={label} className="frame-stat-item">
            <span className="frame-stat-label">{label}</span>
            <strong className="frame-stat-value">{value}</strong>
          </div>
        ))}
      </div>
      {tail}
    </section>
  );
}
