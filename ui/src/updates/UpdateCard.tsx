import { appVersion } from '../main/NavColumn';
import { inDesktopApp } from '../shell/bridge';
import { useUpdates } from './AppUpdateProvider';
import { isBusyPhase, updatePhaseText } from './updateController';

export function UpdateCard() {
  const { controller, state } = useUpdates();
  const inApp = inDesktopApp();
  const busy = isBusyPhase(state.phase);
  const status = !inApp
    ? 'Обновление доступно в приложении для Windows.'
    : state.error ||
      (state.checkedAt === 0 && state.phase === 'idle' ? 'Новые версии проверяются автоматически при запуске и каждые 4 часа.' : updatePhaseText(state));

  return (
    <section className="settings-card updates-card">
      <h2>Обновления Pylarix</h2>
      <p>Установлена версия {appVersion}</p>
      <p className={inApp && state.error ? 'hint updates-error' : 'hint'} aria-live="polite">
        {status}
      </p>
      <div className="updates-actions">
        <button type="button" disabled={!inApp || busy} onClick={() => void controller.check(true)}>
          {state.phase === 'checking' ? 'Проверяем…' : 'Проверить обновления'}
        </button>
        {state.info?.available && (
          <button type="button" className="primary" disabled={busy} onClick={() => controller.show()}>
            Версия {String(state.info.version)}
          </button>
        )}
      </div>
      <p className="updates-caption">Новая версия устанавливается поверх текущей, настройки сохраняются.</p>
    </section>
  );
}
