import { useId } from 'react';
import { useVisual } from './VisualProvider';

// The chosen game window of the provider, with the list's refresh.
export function TargetPicker({ name, className }: { name: string; className?: string }) {
  const { targets, target, setTarget, refresh, busy } = useVisual();
  const id = useId();
  return (
    <div className={['control', 'target-picker', className].filter(Boolean).join(' ')}>
      <label htmlFor={id}>Окно игры</label>
      <div className="button-row">
        <select id={id} aria-label={name} value={target} disabled={busy} onChange={(event) => setTarget(event.target.value)}>
          <option value="">Выберите запущенную игру</option>
          {targets.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.title}
            </option>
          ))}
        </select>
        <button type="button" disabled={busy} onClick={() => void refresh()}>
          Обновить окна
        </button>
      </div>
    </div>
  );
}
