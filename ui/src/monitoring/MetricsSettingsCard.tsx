import { useContext, useEffect, useId, useRef, useState } from 'react';
import { HudAppearanceCard } from '../hud/HudAppearanceCard';
import { ExperienceContext } from '../main/categories';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { announceMetricsSettings } from '../shell/pageEvents';
import { mergeMetricsSettings, metricLabels, metricsDefaults, type MetricKind, type MetricsSettings } from './metricsSettings';

export const intervalChoices: readonly [number, string][] = [
  [500, '0,5 с'],
  [1000, '1 с'],
  [2000, '2 с'],
  [5000, '5 с'],
];

export const settingsSavedStatus = 'Настройки метрик сохранены';

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// The fields edited here since `loaded`, laid over `current`: what other views saved meanwhile
// (the clock page, the HUD's edit mode, the game panel) stays as they left it.
export function editedOver(current: MetricsSettings, loaded: MetricsSettings, edited: MetricsSettings): MetricsSettings {
  const next: Record<string, unknown> = { ...current };
  for (const [key, value] of Object.entries(edited)) {
    if (!sameValue(value, (loaded as unknown as Record<string, unknown>)[key])) next[key] = value;
  }
  return next as unknown as MetricsSettings;
}

export function toggledMetric(overlay: readonly MetricKind[], metric: MetricKind, on: boolean): MetricKind[] {
  const without = overlay.filter((each) => each !== metric);
  return on ? [...without, metric] : without;
}

export function MetricsSettingsCard() {
  const category = useContext(ExperienceContext);
  const [settings, setSettings] = useState<MetricsSettings>(metricsDefaults);
  // the record as the core last gave it; edits are what differs from it
  const loaded = useRef<MetricsSettings>(metricsDefaults);
  const { busy: saving, message: status, setMessage: setStatus, run } = useCommandMessage();
  const mounted = useRef(true);
  const ids = useId();

  useEffect(() => {
    mounted.current = true;
    if (inDesktopApp()) {
      invokeCommand('metrics_settings').then(
        (reply) => {
          if (!mounted.current) return;
          const merged = mergeMetricsSettings(reply);
          loaded.current = merged;
          setSettings(merged);
        },
        (error) => mounted.current && setStatus(errorText(error)),
      );
    }
    return () => {
      mounted.current = false;
    };
  }, []);

  const change = (patch: Partial<MetricsSettings>) => setSettings((current) => ({ ...current, ...patch }));

  const save = async () => {
    if (!inDesktopApp()) return;
    await run(async () => {
      const current = mergeMetricsSettings(await invokeCommand('metrics_settings'));
      const reply = await invokeCommand('metrics_configure', { settings: editedOver(current, loaded.current, settings) });
      if (!mounted.current) return;
      const stored = mergeMetricsSettings(reply);
      loaded.current = stored;
      setSettings(stored);
      announceMetricsSettings(reply);
      return settingsSavedStatus;
    });
  };

  return (
    <section className="glass settings-card metrics-settings">
      <h2>Сбор показателей</h2>
      <div className="metrics-fields">
        <label htmlFor={`${ids}-interval`}>Интервал обновления</label>
        <select id={`${ids}-interval`} value={settings.intervalMs} onChange={(event) => change({ intervalMs: Number(event.target.value) })}>
          {intervalChoices.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
        <label htmlFor={`${ids}-host`}>Хост для ping</label>
        <input
          id={`${ids}-host`}
          type="text"
          maxLength={253}
          placeholder="1.1.1.1 или example.org"
          value={settings.pingHost}
          onChange={(event) => change({ pingHost: event.target.value })}
        />
        <label className="switch-row">
          <span>Показывать загрузку логических ядер CPU</span>
          <input type="checkbox" checked={settings.perCore} onChange={(event) => change({ perCore: event.target.checked })} />
        </label>
        {category !== 'competitive' && (
          <fieldset className="metrics-appearance">
            <legend>Показатели компактного оверлея</legend>
            {metricLabels.map(([metric, label]) => (
              <label key={metric} className="check-row">
                <input
                  type="checkbox"
                  checked={settings.overlay.includes(metric)}
                  onChange={(event) => {
                    const on = event.target.checked;
                    setSettings((current) => ({ ...current, overlay: toggledMetric(current.overlay, metric, on) }));
                  }}
                />
                {label}
              </label>
            ))}
          </fieldset>
        )}
      </div>
      <HudAppearanceCard settings={settings} onChange={setSettings} />
      <button type="button" className="primary" disabled={saving} onClick={() => void save()}>
        Сохранить настройки метрик
      </button>
      <p className="metrics-settings-status" role="status" aria-live="polite">
        {status}
      </p>
      <p className="hint">
        Опрос останавливается, когда панели и оверлей скрыты. Ping относится к выбранному хосту, а не автоматически к серверу игры. Недоступные датчики
        показываются как «н/д».
      </p>
    </section>
  );
}
