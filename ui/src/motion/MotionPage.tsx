import { useEffect, useId, useRef, useState } from 'react';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { usePollWhileShown } from '../shell/visibility';

export interface GenerationTarget {
  id: string;
  pid: number;
  title: string;
}

export interface GenerationStatus {
  running: boolean;
  visible: boolean;
  fps: number;
  originals: number;
  submitMs: number;
  error: number;
  message: string;
}

export const statusPollMs = 1000;

export const smoothingPresets: readonly { value: number; text: string }[] = [
  { value: 2, text: 'Кинематографичное (180° Shutter) · Рекомендуется для 60 FPS' },
  { value: 1, text: 'Мягкое (Soft Smoothness / 90° Shutter) · Минимальный эффект' },
  { value: 3, text: 'Выраженное (Dynamic / 220° Shutter) · Для экшенов и гонок' },
  { value: 4, text: 'Максимальное (Ultra / 270° Shutter) · Максимальная мягкость' },
];

export const sourceRates: readonly { value: number; text: string }[] = [
  { value: 60, text: '60 FPS (рекомендуется)' },
  { value: 40, text: '40 FPS' },
  { value: 72, text: '72 FPS' },
  { value: 120, text: '120 FPS' },
  { value: 144, text: '144 FPS' },
];

const present = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value !== 0;

export function telemetryRows(status: GenerationStatus | null): [string, string][] {
  return [
    ['Слой сглаживания', status?.visible ? 'Активен поверх игры' : status?.running ? 'Инициализация' : 'Скрыт'],
    ['Реальный FPS игры', present(status?.fps) ? `${status.fps.toFixed(1)} FPS` : '—'],
    ['Обработанных кадров', String(present(status?.originals) ? status.originals : 0)],
    ['Задержка обработки на GPU', present(status?.submitMs) ? `${status.submitMs.toFixed(2)} мс (нулевой инпут-лаг)` : '—'],
    ['Текущий режим', status?.message || 'Ожидание запуска'],
  ];
}

export function motionStatusLine(starting: boolean, status: GenerationStatus | null, message: string): string {
  if (starting) return 'Подготовка D3D11 устройства и захвата…';
  if (status?.running) return status.message || 'Сглаживание движения активно';
  if (message) return message;
  if (present(status?.error)) return `Ошибка: ${status.message}`;
  return 'Сглаживание выключено. Прямой вывод игры.';
}

export function MotionPage() {
  const [targets, setTargets] = useState<GenerationTarget[]>([]);
  const [target, setTarget] = useState('');
  const [sourceFps, setSourceFps] = useState(60);
  const [multiplier, setMultiplier] = useState(2);
  const [status, setStatus] = useState<GenerationStatus | null>(null);
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [message, setMessage] = useState('');
  const mounted = useRef(true);
  const ids = useId();

  const loadTargets = async () => {
    try {
      const reply = await invokeCommand<GenerationTarget[] | null>('get_generation_targets');
      if (!mounted.current) return;
      const listed = Array.isArray(reply) ? reply : [];
      setTargets(listed);
      setTarget((chosen) => (listed.some((each) => each.id === chosen) ? chosen : (listed[0]?.id ?? '')));
    } catch (error) {
      if (mounted.current) setMessage(errorText(error));
    }
  };
  const loadStatus = async () => {
    try {
      const reply = await invokeCommand<GenerationStatus>('get_generation_status');
      if (mounted.current) setStatus(reply);
    } catch {
      // the next tick asks again
    }
  };

  useEffect(() => {
    mounted.current = true;
    if (!inDesktopApp()) return;
    void loadTargets();
    return () => {
      mounted.current = false;
    };
  }, []);

  usePollWhileShown(() => void loadStatus(), statusPollMs, { enabled: inDesktopApp() });

  const start = async () => {
    if (!target || !inDesktopApp()) return;
    setStarting(true);
    setMessage('');
    try {
      await invokeCommand('start_frame_generation', { target, sourceFps: Number(sourceFps), multiplier: Number(multiplier) });
      await loadStatus();
      if (mounted.current) setMessage('Сглаживание движения включено. Переключитесь в окно выбранной игры.');
    } catch (error) {
      if (mounted.current) setMessage('Ошибка запуска: ' + errorText(error));
    } finally {
      if (mounted.current) setStarting(false);
    }
  };

  const stop = async () => {
    if (!inDesktopApp()) return;
    setStopping(true);
    try {
      await invokeCommand('stop_frame_generation');
      await loadStatus();
      if (mounted.current) setMessage('Сглаживание движения остановлено. Прямой вывод игры восстановлен.');
    } catch (error) {
      if (mounted.current) setMessage('Ошибка остановки: ' + errorText(error));
    } finally {
      if (mounted.current) setStopping(false);
    }
  };

  const locked = starting || status?.running === true;
  const engaged = status?.running === true || status?.visible === true;

  return (
    <div className="module-page effects-page motion-page" data-page="framegen">
      <div className="module-title">
        <div>
          <h1>Плавность движения</h1>
          <p>
            <span className="state-badge">D3D11 Motion Blur &amp; HUD Guard</span>
          </p>
          <p>
            Кинематографическое сглаживание движения камеры на GPU без фальшивых кадров, без задержки ввода и без мерцания. Технология HUD Guard сохраняет
            прицел, карту и текст интерфейса абсолютно чёткими.
          </p>
        </div>
      </div>

      <div className="effects-layout">
        <section className="glass effects-controls">
          <h2>Параметры сглаживания</h2>
          <label htmlFor={`${ids}-target`}>Окно игры</label>
          <div className="profile-row">
            <select id={`${ids}-target`} aria-label="Окно для сглаживания движения" value={target} disabled={locked} onChange={(event) => setTarget(event.target.value)}>
              <option value="">Выберите запущенную игру</option>
              {targets.map((each) => (
                <option key={each.id} value={each.id}>
                  {each.title}
                </option>
              ))}
            </select>
            <button type="button" disabled={locked} onClick={() => void loadTargets()}>
              Обновить
            </button>
          </div>
          <label htmlFor={`${ids}-preset`}>Режим сглаживания (предустановка)</label>
          <select id={`${ids}-preset`} aria-label="Режим сглаживания движения" value={multiplier} disabled={locked} onChange={(event) => setMultiplier(Number(event.target.value))}>
            {smoothingPresets.map(({ value, text }) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
          <label htmlFor={`${ids}-rate`}>Целевая частота (FPS)</label>
          <select id={`${ids}-rate`} aria-label="Целевая частота" value={sourceFps} disabled={locked} onChange={(event) => setSourceFps(Number(event.target.value))}>
            {sourceRates.map(({ value, text }) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
          <p className="hint">
            Эффект размытия рассчитывается вдоль реальных векторов движения камеры. Кадры выводятся мгновенно на GPU без удержания и без добавленной задержки мыши.
          </p>
          <div className="effects-actions">
            <button type="button" className="primary" disabled={locked || stopping || !target} onClick={() => void start()}>
              {starting ? 'Подготовка…' : 'Включить сглаживание движения'}
            </button>
            <button type="button" disabled={stopping || !engaged} onClick={() => void stop()}>
              {stopping ? 'Останавливаем…' : 'Выключить'}
            </button>
          </div>
          <p className="effects-message" role="status" aria-live="polite">
            {motionStatusLine(starting, status, message)}
          </p>
        </section>

        <section className="glass motion-telemetry">
          <h2>Телеметрия в реальном времени</h2>
          <table className="telemetry-table">
            <caption>Прямой аппаратный вывод в Windows DComp (без задержки)</caption>
            <tbody>
              {telemetryRows(status).map(([row, value]) => (
                <tr key={row}>
                  <th scope="row">{row}</th>
                  <td>{row === 'Слой сглаживания' && status?.visible ? <strong>{value}</strong> : value}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      </div>

      <div className="motion-callout">
        <strong>Преимущества перед интерполяцией:</strong>
        <ul>
          <li>
            <strong>Без мерцания:</strong> внешний слой активен постоянно без мигания и скрытия окон.
          </li>
          <li>
            <strong>Без задержки ввода:</strong> кадры игры не задерживаются, отклик мыши остаётся родным и резким.
          </li>
          <li>
            <strong>HUD Guard:</strong> статические элементы (прицел, карта, патроны) остаются 100% чёткими.
          </li>
          <li>
            <strong>Экстренный стоп:</strong> нажатие <kbd>Ctrl+Shift+X</kbd> мгновенно выключает эффект.
          </li>
          <li>Игра должна быть запущена в режиме «В окне без рамки» (Borderless).</li>
        </ul>
      </div>
    </div>
  );
}
