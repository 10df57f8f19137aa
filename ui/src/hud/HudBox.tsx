import type { MetricsSettings } from '../monitoring/metricsSettings';
import {
  decimals,
  fpsReading,
  fpsTone,
  frameGraphBox,
  frameTimeRuns,
  glassBackground,
  hudChips,
  present,
  whole,
  type HudSample,
  type Tone,
} from './hudLayout';

const tone = (value: Tone) => `tone-${value}`;

const hudFonts = '"Segoe UI Variable", "Segoe UI", -apple-system, system-ui, sans-serif';

export interface HudBoxProps {
  settings: MetricsSettings;
  samples: readonly HudSample[];
  competitive: boolean;
  editing: boolean;
}

function NormalHud({ settings, samples }: HudBoxProps) {
  const latest = samples.at(-1);
  const frames = latest?.frames;
  const showsFrames = settings.overlay.includes('frames');
  const fps = fpsReading(samples, settings);
  const lowTone = tone(fpsTone(frames?.low1, settings));
  const chips = hudChips(latest, settings);
  const target = frames?.target ?? '';
  return (
    <div
      className="game-hud configurable-hud liquid-glass-hud"
      role="group"
      aria-label="Игровые показатели Pylarix"
      style={{ fontFamily: hudFonts, fontSize: `${settings.fontSize}px`, background: glassBackground(settings.backgroundOpacity, 0.88) }}
    >
      <div className="hud-primary-row">
        {showsFrames && (
          <div className="hud-fps-segment">
            <span className={['hud-fps-val', tone(fps.tone), fps.drop ? 'fps-drop' : ''].filter(Boolean).join(' ')}>{whole(frames?.fps)}</span>{' '}
            <span className="hud-fps-label">FPS{fps.drop ? ' ↓' : ''}</span>{' '}
            <span className="hud-pill">
              {decimals(frames?.frameMs, 1)}
              {/* a missing value carries no unit */}
              {present(frames?.frameMs) && (
                <>
                  {' '}
                  <span className="hud-pill-unit">мс</span>
                </>
              )}
            </span>{' '}
            <span className={['hud-pill', lowTone, settings.highlightLow ? 'low-emphasis' : ''].filter(Boolean).join(' ')}>
              {whole(frames?.low1)} <span className="hud-pill-unit">1%</span>
            </span>
          </div>
        )}
        {target !== '' && (
          <span className="hud-target-pill" title={target}>
            {target}
          </span>
        )}
      </div>
      {chips.length > 0 && (
        <div className="hud-chips-row">
          {chips.map((chip) => (
            <span key={chip.metric} className="hud-chip" data-metric={chip.metric}>
              <span className="chip-label">{chip.label}</span> <span className={`chip-value ${tone(chip.tone)}`}>{chip.value}</span>
            </span>
          ))}
        </div>
      )}
      {settings.graph && showsFrames && (
        <svg className="hud-graph" viewBox={`0 0 ${frameGraphBox.width} ${frameGraphBox.height}`} preserveAspectRatio="none" role="img" aria-label="Среднее время кадра">
          {frameTimeRuns(samples).map((points) => (
            <polyline key={points} points={points} fill="none" stroke="currentColor" strokeWidth={1.2} />
          ))}
        </svg>
      )}
    </div>
  );
}

function CompetitiveHud({ settings, samples, editing }: HudBoxProps) {
  const frames = samples.at(-1)?.frames;
  const latest = samples.at(-1);
  const fps = fpsReading(samples, settings);
  const waiting = typeof frames?.fps !== 'number' || frames.fps === 0;
  return (
    <div
      className="competitive-hud"
      role="group"
      aria-label="Компактные метрики справа сверху"
      style={editing ? { background: glassBackground(settings.backgroundOpacity, 0.92) } : undefined}
    >
      <div className="hud-row">
        <span className={['hud-fps-val', tone(fps.tone), fps.drop ? 'fps-drop' : ''].filter(Boolean).join(' ')}>{whole(frames?.fps)}</span>
        <span className="hud-unit">FPS{fps.drop ? ' ↓' : ''}</span>
        <span className="hud-value">{decimals(frames?.frameMs, 1)}</span>
        <span className="hud-unit">мс</span>
        <span className="hud-value">{whole(latest?.ping)}</span>
        <span className="hud-unit">ping</span>
      </div>
      <div className="hud-row">
        <span className="hud-unit">1% low</span>
        <span className="hud-value low-emphasis">{whole(frames?.low1)}</span>
        <span className="hud-unit">GPU</span>
        <span className="hud-value">{typeof latest?.gpuTemp === 'number' ? `${whole(latest.gpuTemp)}°` : '—'}</span>
      </div>
      {waiting && frames?.message && <div className="hud-status">{frames.message}</div>}
    </div>
  );
}

// The HUD in the layout of the category.
export function HudBox(props: HudBoxProps) {
  return props.competitive ? <CompetitiveHud {...props} /> : <NormalHud {...props} />;
}

