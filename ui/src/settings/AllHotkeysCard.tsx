import { useContext } from 'react';
import { findHotkeyConflicts, type KeyAssignment } from '../controls/hotkeys';
import { useMetricsHoldKey } from '../controls/metricsHoldKey';
import { ExperienceContext } from '../main/categories';
import type { HotkeySettings } from './preferences';

// The zoom settings' keys and switches that the card lists.
export interface ZoomKeys {
  hotkey: string;
  cycleHotkey: string;
  compareHotkey: string;
  arrowZoom: boolean;
  wheelZoom: boolean;
}

export const zoomKeyDefaults: ZoomKeys = { hotkey: 'F8', cycleHotkey: 'F9', compareHotkey: 'F10', arrowZoom: false, wheelZoom: false };

export const globalHotkeyLabels: Partial<Record<keyof HotkeySettings, string>> = {
  velk: 'Панель Pylarix',
  crosshair: 'Прицел',
  fps: 'Метрики',
  hideOverlays: 'Скрыть все оверлеи',
  quickPanel: 'Быстрая панель',
  fullPanel: 'Полная панель',
};

export function AllHotkeysCard({ hotkeys, zoom = zoomKeyDefaults }: { hotkeys: HotkeySettings; zoom?: ZoomKeys }) {
  const category = useContext(ExperienceContext);
  const hold = useMetricsHoldKey();

  const entries: KeyAssignment[] = [];
  for (const [field, key] of Object.entries(hotkeys) as [keyof HotkeySettings, string][]) {
    const label = Object.hasOwn(globalHotkeyLabels, field) ? globalHotkeyLabels[field] : undefined;
    if (!label || typeof key !== 'string' || !key) continue;
    if (field === 'crosshair' && category !== 'story') continue;
    entries.push({ label, key });
  }
  if (category === 'story') {
    entries.push({ label: 'Zoom', key: zoom.hotkey, permissive: true }, { label: 'Ступени Zoom', key: zoom.cycleHotkey, permissive: true });
  }
  if (category !== 'competitive') entries.push({ label: 'Оригинал изображения', key: zoom.compareHotkey, permissive: true });
  if (hold.holdOnly) entries.push({ label: 'Удерживать метрики', key: hold.holdKey, permissive: true });
  const conflicts = findHotkeyConflicts(entries);

  return (
    <section className="settings-card all-hotkeys">
      <h2>Все горячие клавиши</h2>
      <ul>
        {entries.map((entry) => (
          <li key={entry.label}>
            <span>{entry.label}</span>
            <kbd>{entry.key || 'Не назначена'}</kbd>
          </li>
        ))}
      </ul>
      {category === 'story' && zoom.arrowZoom && (
        <p className="hint">Масштаб: ↑ / ↓ при удержании {zoom.hotkey}. Стрелки продолжают передаваться в игру.</p>
      )}
      {category === 'story' && zoom.wheelZoom && <p className="hint">Колесо меняет масштаб при активном Zoom.</p>}
      <div className="hotkey-status" aria-live="polite">
        {conflicts.length > 0 ? (
          <>
            <h3>Конфликты клавиш</h3>
            {conflicts.map((line) => (
              <p key={line} className="warning">
                {line}
              </p>
            ))}
          </>
        ) : (
          <p>Конфликтов назначений Pylarix не найдено.</p>
        )}
      </div>
      <p className="hint">
        Zoom допускает дополнительные Ctrl/Shift/Alt, поэтому одинаковая основная кнопка считается конфликтом. Назначения других программ проверить нельзя.
      </p>
    </section>
  );
}
