import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ColorStudio } from '../colorStudio/ColorStudio';
import { attachInterfaceSounds } from '../controls/sounds';
import { CrosshairPage } from '../crosshair/CrosshairPage';
import { effectsDefaults, sanitizeEffects, type EffectsConfig } from '../focus/effectsConfig';
import { ExperienceContext, isCategory, type Category } from '../main/categories';
import { LogoMark } from '../main/Icon';
import { FrameCaptureControls } from '../monitoring/FrameCaptureControls';
import { MonitoringPage } from '../monitoring/MonitoringPage';
import type { Sample } from '../monitoring/sample';
import { readPreferences } from '../settings/preferences';
import { errorText, inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { readStored, storageKeys, storedDefaults, writeStored } from '../shell/storage';
import { useCoreEventWhileShown, usePollWhileShown } from '../shell/visibility';
import { VisionPage } from '../vision/VisionPage';
import { sanitizeVision, type FilterResult, type VisionSettings } from '../vision/visionSettings';
import { VisualProvider } from '../visual/VisualProvider';

export interface GamePanelStatus {
  full: boolean;
  crosshair: boolean;
  hud: boolean;
  focus: EffectsConfig;
}

export type PanelTab = 'quick' | 'vision' | 'crosshair' | 'metrics';

export const statePollMs = 5000;
export const filterUnsupported = 'Фильтр не поддерживается текущим экраном';
export const idleFooter = 'Escape — вернуться в игру';

const initialStatus: GamePanelStatus = { full: false, crosshair: false, hud: false, focus: effectsDefaults };

function panelStatus(reply: unknown): GamePanelStatus {
  const given = reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>) : {};
  return { full: given.full === true, crosshair: given.crosshair === true, hud: given.hud === true, focus: sanitizeEffects(given.focus) };
}

const readVision = (): VisionSettings => sanitizeVision(readStored<unknown>(storageKeys.vision, storedDefaults.vision));

const figure = (value: number | null | undefined, digits: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : '—';

// Enabled controls and tabindex-0 elements that are laid out, in document order.
function focusables(root: HTMLElement): HTMLElement[] {
  const found = root.querySelectorAll<HTMLElement>('button, select, input, [tabindex="0"]');
  return Array.from(found).filter((element) => !(element as HTMLButtonElement).disabled && element.getClientRects().length > 0);
}

function Switch({ label, on, onText, offText, disabled, onClick }: { label: string; on: boolean; onText: string; offText: string; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" aria-pressed={on} disabled={disabled} onClick={onClick}>
      <span>{label}</span>
      <small>{on ? onText : offText}</small>
    </button>
  );
}

// The in-game panel. Its window is only hidden and shown by the core, so it stays mounted and
// keeps polling while the game is in front; closing is always the core's job.
export function GamePanelView() {
  const [category, setCategory] = useState<Category>('all');
  const [status, setStatus] = useState<GamePanelStatus>(initialStatus);
  const [tab, setTab] = useState<PanelTab>('quick');
  const { busy, message, setMessage, run } = useCommandMessage({ clearOnStart: true });
  const [vision, setVision] = useState<VisionSettings>(readVision);
  const [preferences, setPreferences] = useState(readPreferences);
  const root = useRef<HTMLDivElement>(null);

  const refresh = useCallback(async () => {
    if (!inDesktopApp()) return;
    setStatus(panelStatus(await invokeCommand('game_panel_state')));
    const experience = await invokeCommand('experience_get');
    if (isCategory(experience)) setCategory(experience);
    setVision(readVision());
  }, []);

  useEffect(() => {
    refresh().catch((error) => setMessage(errorText(error)));
  }, [refresh]);

  // The start's refresh above reads the state first.
  usePollWhileShown(
    () => void invokeCommand('game_panel_state').then((reply) => setStatus(panelStatus(reply)), () => undefined),
    statePollMs,
    { atStart: false, enabled: inDesktopApp() },
  );

  // each collection's sample, rendered only while the panel shows
  const sample = useCoreEventWhileShown<Sample | null>('metrics-update', null);
  useCoreEvent('experience-changed', () => {
    setTab('quick');
    refresh().catch(() => undefined);
  });
  // Each opening puts the keyboard on the panel's first button, its mode button. An opening that
  // a mode change of the panel's own brings arrives while that action still holds the button
  // disabled: the focus then waits for it, and never lands on the close button, which the next
  // Space or Enter would press.
  const [focusAsked, setFocusAsked] = useState(0);
  const focusDone = useRef(0);
  useCoreEvent('panel-opened', () => {
    setFocusAsked((asked) => asked + 1);
    refresh().catch(() => undefined);
  });
  useEffect(() => {
    if (focusAsked === focusDone.current || busy) return;
    focusDone.current = focusAsked;
    root.current?.querySelector<HTMLButtonElement>('button')?.focus();
  }, [focusAsked, busy]);

  useEffect(() => {
    const reload = () => setPreferences(readPreferences());
    window.addEventListener('storage', reload);
    window.addEventListener('focus', reload);
    return () => {
      window.removeEventListener('storage', reload);
      window.removeEventListener('focus', reload);
    };
  }, []);

  useEffect(() => (root.current ? attachInterfaceSounds(root.current, preferences.interfaceSounds) : undefined), [preferences.interfaceSounds]);

  const close = useCallback(() => {
    if (inDesktopApp()) invokeCommand('game_panel_close').catch(() => undefined);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
        return;
      }
      if (event.key !== 'Tab' || !root.current) return;
      const elements = focusables(root.current);
      if (elements.length === 0) return;
      const first = elements[0];
      const last = elements[elements.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  const action = (command: () => Promise<unknown>) =>
    run(async () => {
      if (!inDesktopApp()) return;
      await command();
      await refresh();
    });

  const applyVision = () =>
    action(async () => {
      const result = await invokeCommand<FilterResult>('apply_display_filter', { settings: vision });
      if (!result?.colorEffect && !result?.gammaRamp) throw new Error(filterUnsupported);
      writeStored(storageKeys.vision, vision);
    });

  const story = category === 'story';
  const full = status.full;
  const tabs: [PanelTab, string][] = [
    ['quick', 'Быстрые действия'],
    ['vision', 'Vision'],
    ...(story ? [['crosshair', 'Crosshair'] as [PanelTab, string]] : []),
    ['metrics', 'Производительность'],
  ];

  const tools = (
    <>
      <section className="game-tools" aria-labelledby="game-tools-title">
        <h2 id="game-tools-title">В игре</h2>
        {story && (
          <Switch label="Crosshair" on={status.crosshair} onText="Включён" offText="Выключен" disabled={busy}
            onClick={() => action(() => invokeCommand('game_panel_crosshair', { enabled: !status.crosshair }))} />
        )}
        <Switch label="Метрики поверх игры" on={status.hud} onText="Включены" offText="Выключены" disabled={busy}
          onClick={() => action(() => invokeCommand('set_fps_overlay_visible', { visible: !status.hud }))} />
        <button type="button" disabled={busy} onClick={() => action(() => invokeCommand('set_hud_edit_mode', { enabled: true }))}>
          <span>Редактировать HUD</span>
          <small>Открыть ↗</small>
        </button>
        <Switch label="Focus" on={status.focus.focus} onText="Включён" offText="Выключен" disabled={busy}
          onClick={() => action(() => invokeCommand('game_panel_focus', { config: { ...status.focus, focus: !status.focus.focus } }))} />
      </section>
      <section className="game-vision" aria-labelledby="game-vision-title">
        <h2 id="game-vision-title">Vision</h2>
        <VisionSlider label="Насыщенность" value={vision.saturation} shown={String(vision.saturation)} min={0} max={200} step={1} disabled={busy}
          onChange={(saturation) => setVision((current) => ({ ...current, saturation }))} />
        <VisionSlider label="Гамма" value={vision.gamma} shown={vision.gamma.toFixed(2)} min={0.5} max={2} step={0.05} disabled={busy}
          onChange={(gamma) => setVision((current) => ({ ...current, gamma }))} />
        <div className="game-vision-actions">
          <button type="button" className="primary" disabled={busy} onClick={applyVision}>Применить Vision</button>
          <button type="button" disabled={busy} onClick={() => action(() => invokeCommand('reset_display_filter'))}>Сбросить</button>
        </div>
      </section>
      <FrameCaptureControls embedded />
    </>
  );

  let content: ReactNode = tools;
  if (full && tab === 'vision') content = <VisionPage colorStudio={<ColorStudio />} />;
  else if (full && tab === 'crosshair' && story) content = <CrosshairPage />;
  else if (full && tab !== 'quick') content = <MonitoringPage active />;

  const surface = ['game-panel-surface', full ? 'full' : 'quick', preferences.reducedMotion ? 'reduced-motion' : null].filter(Boolean).join(' ');

  return (
    <ExperienceContext.Provider value={category}>
      <VisualProvider category={category}>
        <div className={surface} role="dialog" aria-modal="true" aria-labelledby="game-panel-title" ref={root}
          data-view="GamePanelView" data-desktop-app={String(inDesktopApp())}>
          <div className="game-panel-window">
            <header>
              <div className="game-panel-brand">
                <LogoMark />
                <div>
                  <strong id="game-panel-title">Pylarix</strong>
                  <small>{full ? 'Игровой оверлей' : 'Быстрая панель'}</small>
                </div>
              </div>
              <div className="game-panel-actions">
                <button type="button" disabled={busy} onClick={() => action(() => invokeCommand('game_panel_open', { full: !full }))}>
                  {full ? 'Компактно' : 'Развернуть'}
                </button>
                <button type="button" aria-label="Закрыть панель, Escape" onClick={close}>✕</button>
              </div>
            </header>
            <div className="game-panel-metrics">
              <div><strong>{figure(sample?.frames?.fps, 0)}</strong><span>FPS игры</span></div>
              <div><strong>{figure(sample?.frames?.frameMs, 2)}</strong><span>мс / кадр</span></div>
              <div><strong>{figure(sample?.frames?.low1, 0)}</strong><span>1% low</span></div>
              <div><strong>{figure(sample?.gpuTemp, 0)}</strong><span>°C GPU</span></div>
            </div>
            {full && (
              <nav className="nav" aria-label="Разделы игрового оверлея">
                {tabs.map(([id, label]) => (
                  <button key={id} type="button" aria-pressed={tab === id} onClick={() => setTab(id)}>{label}</button>
                ))}
              </nav>
            )}
            <div className={tab === 'quick' ? 'game-panel-content is-tools' : 'game-panel-content'}>{content}</div>
            <footer>
              <span aria-live="polite">{message || idleFooter}</span>
              <small>Показатели относятся к выбранному процессу. Оконный режим без рамки.</small>
            </footer>
          </div>
        </div>
      </VisualProvider>
    </ExperienceContext.Provider>
  );
}

function VisionSlider({ label, value, shown, min, max, step, disabled, onChange }: {
  label: string; value: number; shown: string; min: number; max: number; step: number; disabled: boolean; onChange: (value: number) => void;
}) {
  return (
    <label className="game-vision-slider">
      <span>{label} <output>{shown}</output></span>
      <input type="range" aria-label={`${label} ${shown}`} min={min} max={max} step={step} value={value} disabled={disabled}
        onChange={(event) => {
          const next = Number(event.target.value);
          if (Number.isFinite(next)) onChange(next);
        }} />
    </label>
  );
}
