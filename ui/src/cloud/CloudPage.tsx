import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import { useMessageLine } from '../shell/messageLine';
import { pageEvents } from '../shell/pageEvents';
import { readStored, storageKeys, writeStored } from '../shell/storage';
import {
  applyRestoredSettings,
  collectSyncedStorage,
  copyCreated,
  copyListSummary,
  copySize,
  idleCloudStatus,
  readCopyList,
  type CloudCopyList,
  type CloudStatus,
  type RestoredSettings,
} from './cloudSettings';

export const cloudStatusPeriodMs = 5_000;
export const automaticBackupDelayMs = 60_000;

interface ChosenCopy {
  id: string;
  copy: unknown;
}

const reloadPage = () => window.location.reload();

export function CloudPage({ active, reload = reloadPage }: { active: boolean; reload?: () => void }) {
  const [status, setStatus] = useState<CloudStatus>(idleCloudStatus);
  const [list, setList] = useState<CloudCopyList | null>(null);
  const [chosen, setChosen] = useState<ChosenCopy | null>(null);
  const [working, setWorking] = useState(false);
  const [message, setMessage] = useState('');
  // the message is the text of a failure: shown as one, not as an outcome
  const [failed, setFailed] = useState(false);
  const say = (text: string) => {
    setMessage(text);
    setFailed(false);
  };
  const sayFailure = (error: unknown) => {
    setMessage(errorText(error));
    setFailed(true);
  };
  const [automatic, setAutomatic] = useState(() => readStored<unknown>(storageKeys.cloudAuto, false) === true);
  const workingNow = useRef(false);
  const { line, reveal } = useMessageLine<HTMLParagraphElement>();

  const run = async (action: () => Promise<void>) => {
    if (!inDesktopApp()) {
      say('Облако доступно в приложении Windows');
      reveal();
      return;
    }
    if (workingNow.current) return;
    workingNow.current = true;
    setWorking(true);
    try {
      await action();
      setStatus(await invokeCommand<CloudStatus>('cloud_status'));
    } catch (error) {
      sayFailure(error);
      // a failed upload leaves its copy queued: the status says so at once, not at the next poll
      await invokeCommand<CloudStatus>('cloud_status').then(setStatus, () => undefined);
    } finally {
      workingNow.current = false;
      setWorking(false);
      reveal();
    }
  };

  const backup = () =>
    run(async () => say(await invokeCommand<string>('cloud_backup', { storage: collectSyncedStorage() })));
  const showList = () =>
    run(async () => {
      setList(readCopyList(await invokeCommand('cloud_list')));
      say('');
    });
  const preview = (id: string) =>
    run(async () => {
      const copy = await invokeCommand('cloud_preview', { id });
      setChosen({ id, copy });
      say('');
    });
  const restore = (id: string) =>
    run(async () => {
      const restored = await invokeCommand<RestoredSettings>('cloud_restore', { id, currentStorage: collectSyncedStorage() });
      await applyRestoredSettings(restored, reload);
    });
  const undo = () =>
    run(async () => {
      const restored = await invokeCommand<RestoredSettings>('cloud_undo_restore', { currentStorage: collectSyncedStorage() });
      await applyRestoredSettings(restored, reload);
    });

  // The status while the page is shown: at once, then every few seconds.
  useEffect(() => {
    if (!active || !inDesktopApp()) return;
    let live = true;
    const ask = (report: boolean) =>
      invokeCommand<CloudStatus>('cloud_status').then(
        (reply) => live && setStatus(reply),
        (error) => live && report && sayFailure(error),
      );
    void ask(true);
    const timer = window.setInterval(() => void ask(false), cloudStatusPeriodMs);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [active]);

  // Automatic backup: a minute after the last change of the settings, while the option is on.
  const backupTimer = useRef<number | undefined>(undefined);
  const restartBackupTimer = useCallback(() => {
    window.clearTimeout(backupTimer.current);
    backupTimer.current = window.setTimeout(() => {
      backupTimer.current = undefined;
      invokeCommand<string>('cloud_backup', { storage: collectSyncedStorage() }).then(say, sayFailure);
    }, automaticBackupDelayMs);
  }, []);
  const automaticOn = automatic && inDesktopApp();
  useEffect(() => {
    if (!automaticOn) return;
    window.addEventListener(pageEvents.settingsChanged, restartBackupTimer);
    return () => {
      window.removeEventListener(pageEvents.settingsChanged, restartBackupTimer);
      window.clearTimeout(backupTimer.current);
      backupTimer.current = undefined;
    };
  }, [automaticOn, restartBackupTimer]);
  useCoreEvent('settings-changed', () => {
    if (automaticOn) restartBackupTimer();
  });

  const setAutomaticBackup = (on: boolean) => {
    setAutomatic(on);
    writeStored(storageKeys.cloudAuto, on);
  };

  const disabled = working || status.busy;
  const statusLine = message || status.message;

  return (
    <div className="module-page qol-page cloud-page" data-page="cloud" data-selected={String(active)}>
      <div className="module-title">
        <div>
          <h1>
            Твои настройки.
            <br />
            <em>На новом ПК тоже.</em>
          </h1>
        </div>
        {/* a queued copy has not reached the service yet: a wait, not a success */}
        <span className={status.pending ? 'state-badge pending' : 'state-badge'}>
          {status.pending ? 'Копия ожидает загрузки' : 'Облако настроек'}
        </span>
      </div>

      <section className="qol-card">
        <h2>Только настройки Pylarix</h2>
        <p>Прицел, Vision, Zoom, метрики, профили ScreenFit и настройки интерфейса.</p>
        <p>Файлы игр, сохранения и другие файлы ПК не загружаются.</p>
        <div className="qol-actions">
          <button type="button" className="primary" disabled={disabled} onClick={() => void backup()}>
            Сохранить в облако
          </button>
          <button type="button" disabled={disabled} onClick={() => void showList()}>
            История копий
          </button>
        </div>
        <label className="qol-check qol-binding">
          <input type="checkbox" checked={automatic} onChange={(event) => setAutomaticBackup(event.target.checked)} />
          <span>Сохранять настройки Pylarix автоматически после изменений</span>
        </label>
        <p className="qol-footnote">
          Автокопия создаётся через минуту после последнего изменения Pylarix. При отсутствии связи локальная копия остаётся в очереди.
        </p>
      </section>

      {list && (
        <section className="qol-card cloud-copies">
          <h2>Последние копии</h2>
          <p className="hint">{copyListSummary(list)}</p>
          {list.snapshots.length === 0 ? (
            <p>Копий пока нет.</p>
          ) : (
            <ul className="cloud-copy-list">
              {list.snapshots.map((copy, index) => (
                <li key={`${copy.id}-${index}`} className="cloud-copy">
                  <span>{copyCreated(copy.created_at)}</span>
                  <span>{copySize(copy.size)}</span>
                  <button type="button" disabled={disabled} onClick={() => void preview(copy.id)}>
                    Посмотреть
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}

      {chosen && (
        <section className="qol-card">
          <h2>Восстановить эту копию?</h2>
          <p>
            Текущие настройки будут заменены. Перед заменой программа сохранит локальную копию. После восстановления интерфейс перезапустится, Прицел и
            автоматические эффекты останутся выключены.
          </p>
          <div className="qol-actions">
            <button type="button" className="primary" disabled={disabled} onClick={() => void restore(chosen.id)}>
              Заменить настройки
            </button>
            <button type="button" disabled={working} onClick={() => setChosen(null)}>
              Отмена
            </button>
          </div>
        </section>
      )}

      {status.hasRollback && (
        <section className="qol-card">
          <h2>Вернуться к настройкам до восстановления</h2>
          <p>Локальная копия доступна и без связи с сервером. Нажатие заменит настройки и перезапустит интерфейс; эффекты останутся выключены.</p>
          <div className="qol-actions">
            <button type="button" disabled={disabled} onClick={() => void undo()}>
              Отменить последнее восстановление
            </button>
          </div>
        </section>
      )}

      <p className="qol-footnote">
        До 512 КБ настроек на копию; до 5 последних версий. Настройки шифруются на серверном диске; серверу доступно содержимое. На телефоне облако
        заработает после переноса и включения серверного хранилища.
      </p>
      <p className={message && failed ? 'cloud-status failed' : 'cloud-status'} aria-live="polite" ref={line}>
        {statusLine}
      </p>
    </div>
  );
}
