import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent, type ReactNode, type RefObject } from 'react';
import { mergeMetricsSettings, type HudCorner, type MetricsSettings } from '../monitoring/metricsSettings';
import { inDesktopApp, invokeCommand } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { ClockPill } from './ClockPill';
import { HudBox } from './HudBox';
import {
  cornerFractions,
  dragTo,
  hudCornerLabels,
  hudMetricChips,
  percent,
  placeBox,
  resetPlacement,
  sampleSettings,
  toggledMetric,
  type HudSample,
  type Size,
} from './hudLayout';

type BoxName = 'hud' | 'clock';

interface Drag {
  box: BoxName;
  offset: [number, number];
  size: Size;
}

const cornerGlyphs: Record<HudCorner, string> = { 'top-left': '↖', 'top-right': '↗', 'bottom-left': '↙', 'bottom-right': '↘' };

function useWindowSize(): Size {
  const [size, setSize] = useState<Size>(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const resized = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  return size;
}

// The rendered size of a box, or the given one until it has been laid out.
function useRenderedSize(element: RefObject<HTMLElement | null>, before: Size): Size {
  const [size, setSize] = useState(before);
  useLayoutEffect(() => {
    const box = element.current;
    if (!box || box.offsetWidth === 0 || box.offsetHeight === 0) return;
    if (box.offsetWidth !== size.width || box.offsetHeight !== size.height) setSize({ width: box.offsetWidth, height: box.offsetHeight });
  });
  return size;
}

const tagOf = ([x, y]: readonly [number, number]) => `${percent(x)}% / ${percent(y)}%`;

// The edit mode the core holds: the HUD and the clock dragged into place over the whole monitor,
// the HUD's look changed in the dock, and "Готово" saves the record before the core is told to
// leave. It lives only while the edit mode does, so unsaved changes go with it.
export function HudEditStage({ competitive, samples }: { competitive: boolean; samples: readonly HudSample[] }) {
  const [record, setRecord] = useState<MetricsSettings | null>(null);
  const { busy: saving, message, run } = useCommandMessage({ clearOnStart: true });
  const [drag, setDrag] = useState<Drag | null>(null);
  const [centred, setCentred] = useState<[boolean, boolean]>([false, false]);
  const current = useRef(record);
  current.current = record;
  const latest = useRef(samples.at(-1));
  latest.current = samples.at(-1);
  const mounted = useRef(true);
  const windowSize = useWindowSize();
  const hudElement = useRef<HTMLDivElement>(null);
  const clockElement = useRef<HTMLDivElement>(null);
  const hudSize = useRenderedSize(hudElement, { width: 280, height: 96 });
  const clockSize = useRenderedSize(clockElement, { width: 120, height: 48 });

  useEffect(() => {
    mounted.current = true;
    const fallback = () => sampleSettings(latest.current);
    if (inDesktopApp()) {
      invokeCommand('metrics_settings').then(
        (reply) => mounted.current && setRecord(mergeMetricsSettings(reply)),
        () => mounted.current && setRecord(fallback()),
      );
    } else {
      setRecord(fallback());
    }
    return () => {
      mounted.current = false;
    };
  }, []);

  const edit = (change: (settings: MetricsSettings) => MetricsSettings) => setRecord((settings) => (settings ? change(settings) : settings));

  // A failed save keeps the edit mode open with the failure shown, so the placement is not lost.
  const finish = () =>
    run(async () => {
      if (!inDesktopApp()) return;
      if (current.current) await invokeCommand('metrics_configure', { settings: current.current });
      await invokeCommand('set_hud_edit_mode', { enabled: false });
    });
  const finishNow = useRef(finish);
  finishNow.current = finish;

  useEffect(() => {
    const pressed = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      void finishNow.current();
    };
    window.addEventListener('keydown', pressed);
    return () => window.removeEventListener('keydown', pressed);
  }, []);

  const settings = record ?? sampleSettings(samples.at(-1));
  const hudFractions: [number, number] =
    settings.customX !== null && settings.customY !== null ? [settings.customX, settings.customY] : cornerFractions(settings.corner, competitive, hudSize, windowSize);
  const clockFractions: [number, number] =
    settings.clockX !== null && settings.clockY !== null ? [settings.clockX, settings.clockY] : cornerFractions('top-right', false, clockSize, windowSize);

  const grab = (box: BoxName) => (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const element = event.currentTarget;
    element.setPointerCapture?.(event.pointerId);
    const rect = element.getBoundingClientRect();
    const known = box === 'hud' ? hudSize : clockSize;
    const size = rect.width > 0 && rect.height > 0 ? { width: rect.width, height: rect.height } : known;
    const position = placeBox(box === 'hud' ? hudFractions : clockFractions, known, windowSize);
    const origin = rect.width > 0 ? [rect.left, rect.top] : [position.left, position.top];
    setDrag({ box, offset: [event.clientX - origin[0], event.clientY - origin[1]], size });
  };
  const move = (box: BoxName) => (event: PointerEvent<HTMLDivElement>) => {
    if (!drag || drag.box !== box) return;
    const moved = dragTo([event.clientX, event.clientY], drag.offset, drag.size, windowSize);
    setCentred(moved.centred);
    const [x, y] = moved.fractions;
    edit((settings) => (box === 'hud' ? { ...settings, customX: x, customY: y } : { ...settings, clockX: x, clockY: y }));
  };
  const release = (event: PointerEvent<HTMLDivElement>) => {
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    setDrag(null);
    setCentred([false, false]);
  };

  const draggable = (box: BoxName, element: RefObject<HTMLDivElement | null>, fractions: [number, number], size: Size, tag: string, content: ReactNode) => {
    const { left, top } = placeBox(fractions, size, windowSize);
    return (
      <div
        ref={element}
        className={drag?.box === box ? 'hud-draggable-box is-dragging' : 'hud-draggable-box'}
        data-box={box}
        style={{ left, top }}
        onPointerDown={grab(box)}
        onPointerMove={move(box)}
        onPointerUp={release}
        onPointerCancel={release}
      >
        <span className="hud-drag-tag">
          {tag} · {tagOf(fractions)}
        </span>
        {content}
      </div>
    );
  };

  return (
    <div className="hud-edit-stage" role="dialog" aria-modal="true" aria-label="Режим редактирования интерфейса Pylarix">
      <div className="hud-edge-aura" aria-hidden="true">
        <div className="hud-edge-glow" />
        <div className="hud-edge-rim" />
        <div className="hud-edge-vignette" />
      </div>
      {drag && centred[0] && <div className="hud-snap-guide-x" aria-hidden="true" />}
      {drag && centred[1] && <div className="hud-snap-guide-y" aria-hidden="true" />}
      {draggable('hud', hudElement, hudFractions, hudSize, '✥ HUD', <HudBox settings={settings} samples={samples} competitive={competitive} editing />)}
      {settings.clockEnabled &&
        draggable(
          'clock',
          clockElement,
          clockFractions,
          clockSize,
          '✥ Часы',
          <ClockPill seconds={settings.clockSeconds} date={settings.clockDate} scale={settings.clockScale || 1} backgroundOpacity={settings.backgroundOpacity} />,
        )}
      <EditDock
        settings={settings}
        competitive={competitive}
        hudTag={tagOf(hudFractions)}
        saving={saving}
        message={message}
        edit={edit}
        onFinish={() => void finish()}
      />
    </div>
  );
}

interface EditDockProps {
  settings: MetricsSettings;
  competitive: boolean;
  hudTag: string;
  saving: boolean;
  message: string;
  edit: (change: (settings: MetricsSettings) => MetricsSettings) => void;
  onFinish: () => void;
}

function EditDock({ settings, competitive, hudTag, saving, message, edit, onFinish }: EditDockProps) {
  const patch = (fields: Partial<MetricsSettings>) => edit((record) => ({ ...record, ...fields }));
  return (
    <div className="hud-edit-dock" onPointerDown={(event) => event.stopPropagation()}>
      <div className="hud-edit-row">
        <strong>Режим редактирования интерфейса</strong>
        <span className="hud-edit-value">HUD: {hudTag}</span>
        <button type="button" className="hud-edit-btn" onClick={() => edit(resetPlacement)}>
          Сброс
        </button>
        <button type="button" className="hud-edit-btn primary" disabled={saving} onClick={onFinish}>
          {saving ? 'Сохраняем…' : 'Готово (Esc)'}
        </button>
      </div>
      <div className="hud-edit-row">
        {hudCornerLabels.map(([corner, label]) => (
          <button
            key={corner}
            type="button"
            className="hud-edit-btn hud-edit-corner"
            title={label}
            aria-label={label}
            aria-pressed={settings.customX === null && settings.customY === null && settings.corner === corner}
            onClick={() => patch({ corner, customX: null, customY: null })}
          >
            {cornerGlyphs[corner]}
          </button>
        ))}
        {!competitive && (
          <>
            <label className="hud-edit-slider">
              <span>Размер</span>
              <input type="range" min={10} max={24} step={1} value={settings.fontSize} onChange={(event) => patch({ fontSize: Number(event.target.value) })} />
              <span className="hud-edit-value">{settings.fontSize}px</span>
            </label>
            <label className="hud-edit-slider">
              <span>Фон</span>
              <input
                type="range"
                min={0}
                max={100}
                step={2}
                value={settings.backgroundOpacity}
                onChange={(event) => patch({ backgroundOpacity: Number(event.target.value) })}
              />
              <span className="hud-edit-value">{Math.round(settings.backgroundOpacity)}%</span>
            </label>
          </>
        )}
        <button type="button" className="hud-edit-chip-toggle" aria-pressed={settings.clockEnabled} onClick={() => patch({ clockEnabled: !settings.clockEnabled })}>
          Часы поверх экрана
        </button>
      </div>
      {!competitive && (
        <div className="hud-edit-row" role="group" aria-label="Показатели HUD">
          {hudMetricChips.map(([metric, label]) => (
            <button
              key={metric}
              type="button"
              className="hud-edit-chip-toggle"
              aria-pressed={settings.overlay.includes(metric)}
              onClick={() => patch({ overlay: toggledMetric(settings.overlay, metric) })}
            >
              {label}
            </button>
          ))}
          <button type="button" className="hud-edit-chip-toggle" aria-pressed={settings.graph} onClick={() => patch({ graph: !settings.graph })}>
            График
          </button>
        </div>
      )}
      {message && (
        <p className="hud-edit-error" role="alert">
          {message}
        </p>
      )}
      <p className="hud-edit-hint">Перетащите HUD и часы в любое место экрана. FPS определяется автоматически по активному окну.</p>
    </div>
  );
}
