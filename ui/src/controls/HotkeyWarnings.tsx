import { useEffect, useReducer } from 'react';
import { defaultHotkeys } from '../settings/preferences';
import { pageEvents } from '../shell/pageEvents';
import { readStored, storageKeys } from '../shell/storage';
import { useVisual } from '../visual/VisualProvider';
import { findHotkeyConflicts, type KeyAssignment } from './hotkeys';
import { useMetricsHoldKey } from './metricsHoldKey';

// The global hotkeys exactly as stored, in their stored order.
function storedHotkeys(): [string, unknown][] {
  const stored = readStored<unknown>(storageKeys.ui, null);
  const hotkeys = typeof stored === 'object' && stored !== null ? (stored as { hotkeys?: unknown }).hotkeys : undefined;
  return Object.entries(typeof hotkeys === 'object' && hotkeys !== null ? hotkeys : defaultHotkeys());
}

// Where zoom keys are edited: every clash of the zoom, step and comparison keys (and the HUD's
// hold key) with each other and with the global hotkeys.
export function HotkeyWarnings() {
  const { config } = useVisual();
  const hold = useMetricsHoldKey();
  // the stored hotkeys are read at every drawing; a save elsewhere in this page draws again
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    window.addEventListener(pageEvents.settingsChanged, redraw);
    return () => window.removeEventListener(pageEvents.settingsChanged, redraw);
  }, []);

  const entries: KeyAssignment[] = [
    { label: 'Zoom', key: config.hotkey, permissive: true },
    { label: 'Ступени Zoom', key: config.cycleHotkey, permissive: true },
    { label: 'Сравнение с оригиналом', key: config.compareHotkey, permissive: true },
  ];
  if (hold.holdOnly) entries.push({ label: 'Удерживать метрики', key: hold.holdKey, permissive: true });
  for (const [field, key] of storedHotkeys()) {
    if (typeof key === 'string' && key !== '') entries.push({ label: field, key });
  }

  return (
    <div className="hotkey-warnings" role="status">
      {findHotkeyConflicts(entries).map((line) => (
        <p key={line} className="warning">
          Конфликт клавиш: {line}
        </p>
      ))}
    </div>
  );
}
