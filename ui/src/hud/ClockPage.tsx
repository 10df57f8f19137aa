import { useEffect, useRef, useState } from 'react';
import { mergeMetricsSettings, metricsDefaults, type MetricsSettings } from '../monitoring/metricsSettings';
import { errorText, inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import { announceMetricsSettings, pageEvents } from '../shell/pageEvents';
import { ClockPill } from './ClockPill';

type ClockFields = Pick<MetricsSettings, 'clockEnabled' | 'clockSeconds' | 'clockDate' | 'clockScale' | 'clockX' | 'clockY'>;

export const clockPositions: ReadonlyArray<{ label: string; x: number | null; y: number | null; message: string }> = [
  { label: '↖ Слева сверху', x: 0.015, y: 0.02, message: 'Позиция: слева сверху' },
  { label: '↗ Справа сверху', x: null, y: null, message: 'Позиция: справа сверху' },
  { label: '↙ Слева снизу', x: 0.015, y: 0.96, message: 'Позиция: слева снизу' },
  { label: '↘ Справа снизу', x: 0.985, y: 0.96, message: 'Позиция: справа снизу' },
];

const switches: ReadonlyArray<{ field: 'clockEnabled' | 'clockSeconds' | 'clockDate'; label: string; on?: string; off?: string }> = [
  { field: 'clockEnabled', label: 'Показывать часы поверх экрана', on: 'Часы включены', off: 'Часы выключены' },
  { field: 'clockSeconds', label: 'Показывать секунды (ЧЧ:ММ:СС)' },
  { field: 'clockDate', label: 'Показывать день недели и дату' },
];

// The clock module: each change is saved at once. The HUD edit mode, the game panel and the
// monitoring page save the same record, so the page reads the core's record again before each
// save and whenever the core announces a change, and sends back only its own fields changed.
export function ClockPage() {
  const [settings, setSettings] = useState<MetricsSettings>(metricsDefaults);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState('');
  const mounted = useRef(true);
  // a read that began before the latest save is not applied over that save's reply
  const reads = useRef(0);
  const inFlight = useRef(false);
  const waiting = useRef<{ fields: Partial<ClockFields>; message?: string } | null>(null);

  const reload = () => {
    if (!inDesktopApp()) return;
    const read = ++reads.current;
    invokeCommand('metrics_settings').then(
      (reply) => mounted.current && read === reads.current && setSettings(mergeMetricsSettings(reply)),
      () => undefined,
    );
  };

  useEffect(() => {
    mounted.current = true;
    reload();
    const announced = (event: Event) => {
      reads.current++;
      setSettings(mergeMetricsSettings((event as CustomEvent).detail));
    };
    window.addEventListener(pageEvents.metricsSettings, announced);
    window.addEventListener('focus', reload);
    return () => {
      mounted.current = false;
      window.removeEventListener(pageEvents.metricsSettings, announced);
      window.removeEventListener('focus', reload);
    };
  }, []);
  useCoreEvent('settings-changed', reload);

  // One save at a time. The scale slider stays usable while one is in flight (disabling it would
  // end the drag): its changes wait and go out together, with the latest value, after it.
  const change = (fields: Partial<ClockFields>, message?: string) => {
    setSettings((current) => ({ ...current, ...fields }));
    if (!inDesktopApp()) return;
    if (inFlight.current) {
      waiting.current = { fields: { ...waiting.current?.fields, ...fields }, message: message ?? waiting.current?.message };
      return;
    }
    void save(fields, message);
  };

  const save = async (fields: Partial<ClockFields>, message?: string) => {
    inFlight.current = true;
    setSaving(true);
    reads.current++;
    try {
      let base = settings;
      try {
        base = mergeMetricsSettings(await invokeCommand('metrics_settings'));
      } catch {
        // the page's own copy then
      }
      const reply = await invokeCommand('metrics_configure', { settings: { ...base, ...fields } });
      if (!mounted.current) return;
      reads.current++;
      setSettings({ ...mergeMetricsSettings(reply), ...waiting.current?.fields });
      announceMetricsSettings(reply);
      if (message) setStatus(message);
    } catch (error) {
      if (mounted.current) setStatus(errorText(error));
    } finally {
      inFlight.current = false;
      const next = waiting.current;
      waiting.current = null;
      if (next && mounted.current) void save(next.fields, next.message);
      else if (mounted.current) setSaving(false);
    }
  };

  const moveOnScreen = async () => {
    if (!inDesktopApp()) return;
    try {
      await invokeCommand('set_hud_edit_mode', { enabled: true });
    } catch (error) {
      if (mounted.current) setStatus(errorText(error));
    }
  };

  const scale = settings.clockScale || 1;
  return (
    <div className="module-page clock-page" data-page="clock">
      <div className="module-title">
        <div>
          <h1>Интерфейсные часы</h1>
          <p>Компактные часы поверх игр и рабочего стола, синхронизированные с системным временем Windows.</p>
        </div>
        <div className="button-row">
          <button type="button" className="secondary" disabled={saving} onClick={() => void moveOnScreen()}>
            Переместить на экране
          </button>
          {settings.clockEnabled ? (
            <button type="button" className="danger-btn" disabled={saving} onClick={() => change({ clockEnabled: false }, 'Часы скрыты')}>
              Выключить часы
            </button>
          ) : (
            <button type="button" className="primary" disabled={saving} onClick={() => change({ clockEnabled: true }, 'Часы включены поверх экрана')}>
              Включить часы
            </button>
          )}
        </div>
      </div>

      <section className="clock-preview-card">
        <div className="clock-preview-stage" role="img" aria-label="Живое превью часов">
          <ClockPill seconds={settings.clockSeconds} date={settings.clockDate} scale={scale} backgroundOpacity={settings.backgroundOpacity} />
        </div>
        <p className="clock-preview-note">Время обновляется автоматически по системным часам Windows без нагрузки на CPU.</p>
      </section>

      <section className="settings-card clock-format-card">
        <h2>Отображение и формат</h2>
        {switches.map(({ field, label, on, off }) => (
          <label key={field} className="switch-row">
            <span>{label}</span>
            <input
              type="checkbox"
              checked={settings[field]}
              disabled={saving}
              onChange={(event) => change({ [field]: event.target.checked }, event.target.checked ? on : off)}
            />
          </label>
        ))}
        <label className="clock-scale-row">
          <span>Масштаб часов</span>
          <input
            type="range"
            min={0.75}
            max={1.6}
            step={0.05}
            value={scale}
            onChange={(event) => change({ clockScale: Number(event.target.value) })}
          />
          <output className="value">{Math.round(scale * 100)}%</output>
        </label>
        <div className="clock-pos-row" role="group" aria-label="Быстрая позиция">
          <span>Быстрая позиция</span>
          {clockPositions.map(({ label, x, y, message }) => (
            <button key={label} type="button" disabled={saving} onClick={() => change({ clockX: x, clockY: y }, message)}>
              {label}
            </button>
          ))}
        </div>
        {status && (
          <p className="hint clock-status" role="status">
            {status}
          </p>
        )}
      </section>
    </div>
  );
}
