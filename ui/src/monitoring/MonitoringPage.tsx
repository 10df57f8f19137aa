import { useEffect, useId, useReducer, useRef, useState, type ReactNode } from 'react';
import { errorText, inDesktopApp, invokeCommand, listenEvent, type Unsubscribe } from '../shell/bridge';
import type { FpsThresholds } from '../shell/storage';
import { documentVisible, useDocumentVisible } from '../shell/visibility';
import { FrameCaptureControls } from './FrameCaptureControls';
import { FpsGraph, PingGraph } from './graphs';
import { MetricsSettingsCard } from './MetricsSettingsCard';
import {
  alertHolds,
  alertStatus,
  initialMonitorState,
  monitorReducer,
  readThresholds,
  thresholdFromText,
  thresholdRanges,
  unavailableStatus,
  writeThresholds,
} from './monitorState';
import { asReceived, figure, formatVram, isNumber, type Sample } from './sample';

export const heartbeatMs = 1000;
export const editModeFailed = 'Не удалось открыть режим редактирования. Проверьте доступ и повторите.';
export const overlayToggleFailed = 'Не удалось переключить оверлей. Проверьте доступ и повторите.';

const tellVisibility = (visible: boolean) => {
  invokeCommand('metrics_panel_visibility', { visible }).catch(() => undefined);
};

function MetricCard({ label, value, notes }: { label: string; value: string; notes: ReactNode[] }) {
  return (
    <div className="metric-card">
      <span className="metric-label">{label}</span>
      <strong className="metric-value">{value}</strong>
      {notes.map((note, index) => (
        <span key={index} className="metric-note">
          {note}
        </span>
      ))}
    </div>
  );
}

function fpsNote(latest: Sample | undefined): string {
  const frames = latest?.frames;
  if (!frames?.running) return 'автозахват при включении оверлея';
  const low = isNumber(frames.low1) ? ` · 1% ${figure(frames.low1)}` : '';
  return `${frames.autoMode ? 'Авто · ' : ''}${frames.target || 'активное окно'}${low}`;
}

function ThresholdField({ field, label, value, onChange }: { field: keyof FpsThresholds; label: string; value: number; onChange: (value: number) => void }) {
  const id = useId();
  const { min, max } = thresholdRanges[field];
  // A text that is no threshold yet (an emptied field) stays while typing; leaving the field shows
  // the stored threshold again.
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <div className="control threshold-field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="number"
        min={min}
        max={max}
        step={1}
        value={typed ?? value}
        onBlur={() => setTyped(null)}
        onChange={(event) => {
          const next = thresholdFromText(field, event.target.value);
          setTyped(next === null ? event.target.value : null);
          if (next !== null) onChange(next);
        }}
      />
    </div>
  );
}

// The metrics module: live figures from "metrics-update" only, the frame capture, graphs,
// warning thresholds, recording with export, the HUD buttons and the metrics settings.
export function MonitoringPage({ active = true }: { active?: boolean }) {
  const [state, dispatch] = useReducer(monitorReducer, initialMonitorState);
  const [thresholds, setThresholds] = useState<FpsThresholds>(readThresholds);
  const visible = useDocumentVisible();
  const exporting = useRef(false);

  useEffect(() => writeThresholds(thresholds), [thresholds]);

  // While active, the heartbeat keeps the core sampling for this window; the core forgets a
  // window whose last request is 3 s old, and false lets it go at once.
  useEffect(() => {
    if (!inDesktopApp()) return;
    if (!active) {
      tellVisibility(false);
      return;
    }
    let ended = false;
    let unsubscribe: Unsubscribe | undefined;
    listenEvent<Sample>('metrics-update', (event) => {
      if (!ended && documentVisible()) dispatch({ kind: 'sample', sample: event.payload });
    }).then(
      (stop) => (ended ? stop() : (unsubscribe = stop)),
      () => !ended && dispatch({ kind: 'status', text: unavailableStatus }),
    );
    const beat = () => tellVisibility(documentVisible());
    beat();
    const timer = setInterval(beat, heartbeatMs);
    document.addEventListener('visibilitychange', beat);
    return () => {
      ended = true;
      unsubscribe?.();
      clearInterval(timer);
      document.removeEventListener('visibilitychange', beat);
      tellVisibility(false);
    };
  }, [active]);

  const record = async () => {
    if (!state.recording) {
      dispatch({ kind: 'startRecording' });
      return;
    }
    if (exporting.current || !inDesktopApp()) return;
    exporting.current = true;
    try {
      const path = await invokeCommand<string>('export_metrics', { entries: state.recorded });
      dispatch({ kind: 'exported', path: String(path) });
    } catch (error) {
      dispatch({ kind: 'exportFailed', error: errorText(error) });
    } finally {
      exporting.current = false;
    }
  };

  const hudCommand = async (command: string, args: Record<string, unknown>, failed: string) => {
    if (!inDesktopApp()) return;
    try {
      await invokeCommand(command, args);
    } catch {
      dispatch({ kind: 'status', text: failed });
    }
  };

  const latest = state.samples.length ? state.samples[state.samples.length - 1] : undefined;
  const alert = alertHolds(latest, thresholds, visible);
  const settings = latest?.settings;
  const cores = Array.isArray(latest?.cpuCores) ? latest.cpuCores : [];
  const pingHistory = Array.isArray(latest?.pingHistory) ? latest.pingHistory : [];

  return (
    <div className="module-page metrics-page" data-page="fps" data-selected={String(active)}>
      <div className="module-title">
        <div>
          <h1>Мониторинг</h1>
          {alert ? (
            <p className="alert" role="alert">
              {alertStatus}
            </p>
          ) : (
            state.status && <p className="metrics-status">{state.status}</p>
          )}
        </div>
        <div className="module-actions">
          <button type="button" className={state.recording ? 'danger-btn' : 'secondary'} onClick={() => void record()}>
            {state.recording ? 'Экспорт JSON' : 'Записать метрики'}
          </button>
          <button type="button" className="secondary" onClick={() => void hudCommand('set_hud_edit_mode', { enabled: true }, editModeFailed)}>
            Редактировать интерфейс
          </button>
          <button type="button" className="primary" onClick={() => void hudCommand('toggle_fps_overlay', {}, overlayToggleFailed)}>
            Оверлей
          </button>
        </div>
      </div>

      <div className="metric-cards">
        <MetricCard label="FPS ИГРЫ" value={figure(latest?.frames?.fps)} notes={[fpsNote(latest)]} />
        <MetricCard label="CPU" value={`${figure(latest?.cpu)}%`} notes={[`температура ${asReceived(latest?.cpuTemp)} °C`]} />
        <MetricCard
          label="GPU"
          value={isNumber(latest?.gpuLoad) ? `${figure(latest.gpuLoad)}%` : 'н/д'}
          notes={[latest?.gpuName || 'Адаптер не определён', `температура ${asReceived(latest?.gpuTemp)} °C`]}
        />
        <MetricCard label="ПАМЯТЬ" value={isNumber(latest?.ram) ? `${figure(latest.ram)}%` : '—'} notes={['использовано']} />
        <MetricCard
          label="СЕТЬ"
          value={`${asReceived(latest?.ping, '—')} мс`}
          notes={[
            `${settings?.pingHost ?? '—'} · потери ${asReceived(latest?.packetLoss)}%`,
            ...(latest?.pingMessage ? [latest.pingMessage] : []),
          ]}
        />
      </div>

      <FrameCaptureControls onScreen={active && visible} />

      <div className="metrics-graphs-grid">
        <section className="glass graph-card">
          <div className="graph-header">
            <h2>FPS выбранной игры</h2>
            <span>Последние 60 измерений</span>
          </div>
          {state.fpsHistory.length ? <FpsGraph values={state.fpsHistory} /> : <p className="metric-empty">Ожидаем первое измерение…</p>}
        </section>
        <section className="glass graph-card">
          <div className="graph-header">
            <h2>История ping</h2>
            <span>{settings?.pingHost || '1.1.1.1'}</span>
          </div>
          {/* a history of failed pings only would draw nothing */}
          {pingHistory.some(isNumber) ? <PingGraph values={pingHistory} /> : <p className="metric-empty">Ожидаем измерение…</p>}
        </section>
      </div>

      <section className="glass vram-card">
        <h2>ВИДЕОПАМЯТЬ</h2>
        <ul className="vram-info-list">
          <li>{formatVram(latest?.vramUsed, latest?.vramTotal)} · выделенная память выбранного GPU</li>
          <li>
            CPU Pylarix (основной процесс): {isNumber(latest?.ownCpu) ? latest.ownCpu.toFixed(2) : 'н/д'}% общей мощности CPU · сбор:{' '}
            {asReceived(latest?.sampleMs)} мс
          </li>
          <li>Температура CPU доступна только при наличии стандартного достоверного источника; здесь: {asReceived(latest?.cpuTemp)}.</li>
        </ul>
      </section>

      {settings?.perCore && cores.length === 0 && <p className="metric-empty">Показатели логических ядер: н/д</p>}
      {cores.length > 0 && (
        <section className="glass cpu-cores-card">
          <h2>Логические ядра CPU</h2>
          <div className="cpu-core-grid">
            {cores.map((load, index) => (
              <div key={index} className="cpu-core">
                <span>
                  CPU {index + 1} · {figure(load)}%
                </span>
                <meter min={0} max={100} value={isNumber(load) ? load : 0} aria-label={`CPU ${index + 1}`} />
              </div>
            ))}
          </div>
        </section>
      )}

      <section className="glass thresholds-card">
        <h2>Пороги предупреждений</h2>
        <div className="thresholds">
          <ThresholdField field="lowFps" label="Мин. FPS игры" value={thresholds.lowFps} onChange={(lowFps) => setThresholds((current) => ({ ...current, lowFps }))} />
          <ThresholdField
            field="overtemp"
            label="Перегрев GPU, °C"
            value={thresholds.overtemp}
            onChange={(overtemp) => setThresholds((current) => ({ ...current, overtemp }))}
          />
        </div>
      </section>

      <MetricsSettingsCard />
    </div>
  );
}
