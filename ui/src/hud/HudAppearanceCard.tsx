import { useContext, useEffect, useId, useReducer } from 'react';
import { findHotkeyConflicts, type KeyAssignment } from '../controls/hotkeys';
import { KeyBindRecorder } from '../controls/KeyBindRecorder';
import { ParameterSlider } from '../controls/ParameterSlider';
import { ExperienceContext } from '../main/categories';
import { hudAppearanceDefaults, type HudAppearance, type HudCorner, type MetricsSettings } from '../monitoring/metricsSettings';
import { readPreferences } from '../settings/preferences';
import { inDesktopApp, invokeCommand } from '../shell/bridge';
import { pageEvents } from '../shell/pageEvents';
import { useVisual } from '../visual/VisualProvider';
import { hudCornerLabels, percent } from './hudLayout';

type SwitchField = 'graph' | 'thresholdColors' | 'highlightLow' | 'highlightDrop' | 'hideZoom' | 'holdOnly';
const switches: ReadonlyArray<{ field: SwitchField; label: string; competitive: boolean }> = [
  { field: 'graph', label: 'Мини-график времени кадра', competitive: false },
  { field: 'thresholdColors', label: 'Цвета по порогам', competitive: true },
  { field: 'highlightLow', label: 'Выделять 1% low', competitive: true },
  { field: 'highlightDrop', label: 'Подсветка резкого падения FPS', competitive: true },
  { field: 'hideZoom', label: 'Скрывать метрики во время Zoom', competitive: false },
  { field: 'holdOnly', label: 'Показывать только при удержании клавиши', competitive: true },
];

type SliderField = 'backgroundOpacity' | 'fontSize' | 'fpsWarning' | 'fpsCritical' | 'dropPercent';
interface SliderEntry {
  field: SliderField;
  label: string;
  min: number;
  max: number;
  unit?: string;
}
const lookSliders: Record<'opacity' | 'fontSize', SliderEntry> = {
  opacity: { field: 'backgroundOpacity', label: 'Непрозрачность фона метрик', min: 0, max: 100, unit: '%' },
  fontSize: { field: 'fontSize', label: 'Размер шрифта метрик', min: 10, max: 24, unit: 'px' },
};
const thresholdSliders: readonly SliderEntry[] = [
  { field: 'fpsWarning', label: 'Жёлтый порог FPS', min: 1, max: 1000 },
  { field: 'fpsCritical', label: 'Красный порог FPS', min: 1, max: 1000 },
  { field: 'dropPercent', label: 'Падение FPS, %', min: 10, max: 75 },
];

// The HUD's hold key against the zoom keys and the stored global hotkeys.
export function hudKeyConflicts(settings: HudAppearance, zoom: { hotkey: string; compareHotkey: string; cycleHotkey: string }): string[] {
  const entries: KeyAssignment[] = [
    { label: 'Zoom', key: zoom.hotkey, permissive: true },
    { label: 'Оригинал', key: zoom.compareHotkey, permissive: true },
    { label: 'Ступени', key: zoom.cycleHotkey, permissive: true },
  ];
  for (const [name, key] of Object.entries(readPreferences().hotkeys)) {
    if (typeof key === 'string' && key !== '') entries.push({ label: name, key });
  }
  if (settings.holdOnly) entries.push({ label: 'Удерживать метрики', key: settings.holdKey, permissive: true });
  return findHotkeyConflicts(entries);
}

// "Вид и поведение HUD" inside the metrics settings card: every change goes to the card's record,
// which the card saves.
export function HudAppearanceCard(props: { settings: MetricsSettings; onChange: (next: MetricsSettings) => void }) {
  const { settings, onChange } = props;
  const competitive = useContext(ExperienceContext) === 'competitive';
  const { config: zoom } = useVisual();
  const cornerId = useId();
  // the stored hotkeys are read at every drawing; a save elsewhere in this page draws again
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    window.addEventListener(pageEvents.settingsChanged, redraw);
    return () => window.removeEventListener(pageEvents.settingsChanged, redraw);
  }, []);

  const patch = (fields: Partial<MetricsSettings>) => onChange({ ...settings, ...fields });
  const editOnScreen = () => {
    if (inDesktopApp()) invokeCommand('set_hud_edit_mode', { enabled: true }).catch(() => undefined);
  };
  const conflicts = hudKeyConflicts(settings, zoom);
  // each slider resets to the HUD's default
  const slider = ({ field, label, min, max, unit }: SliderEntry) => (
    <ParameterSlider
      key={field}
      label={label}
      value={settings[field]}
      min={min}
      max={max}
      unit={unit}
      defaultValue={hudAppearanceDefaults[field]}
      onChange={(value) => patch({ [field]: value })}
    />
  );

  return (
    <fieldset className="metrics-appearance">
      <legend>Вид и поведение HUD</legend>
      <div className="button-row">
        <button type="button" className="secondary" onClick={editOnScreen}>
          Редактировать интерфейс на экране
        </button>
        {settings.customX !== null && settings.customY !== null && (
          <button type="button" onClick={() => patch({ customX: null, customY: null })}>
            Сбросить позицию ({percent(settings.customX)}%, {percent(settings.customY)}%)
          </button>
        )}
      </div>
      {competitive ? (
        <p className="hint">Соревновательный HUD: компактный блок метрик. Можно перетащить в любое место в режиме редактирования.</p>
      ) : (
        <>
          <label className="control" htmlFor={cornerId}>
            <span>Угол метрик</span>
            <select id={cornerId} value={settings.corner} onChange={(event) => patch({ corner: event.target.value as HudCorner, customX: null, customY: null })}>
              {hudCornerLabels.map(([corner, label]) => (
                <option key={corner} value={corner}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          {slider(lookSliders.opacity)}
          <p className="hint">Шрифт метрик: Segoe UI</p>
          {slider(lookSliders.fontSize)}
        </>
      )}
      {switches
        .filter((entry) => entry.competitive || !competitive)
        .map(({ field, label }) => (
          <label key={field} className="switch-row" title={label}>
            <span>{label}</span>
            <input type="checkbox" checked={settings[field]} onChange={(event) => patch({ [field]: event.target.checked })} />
          </label>
        ))}
      {settings.holdOnly && (
        <div className="control">
          <span>Клавиша удержания метрик</span>
          <KeyBindRecorder label="Клавиша удержания метрик" value={settings.holdKey} visual onChange={(holdKey) => patch({ holdKey })} />
        </div>
      )}
      {thresholdSliders.map(slider)}
      <div className="hotkey-warnings" role="status">
        {conflicts.map((line) => (
          <p key={line} className="warning">
            Конфликт: {line}
          </p>
        ))}
      </div>
      <p className="hint">
        График показывает среднее время кадра за каждый интервал измерения, а не каждый Present. Видимость по клавише и Zoom обновляется с задержкой до 350 мс.
        Недоступные датчики показывают «н/д».
      </p>
    </fieldset>
  );
}
