import { useEffect, useId, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { hotkeyText, keyNameFromCode } from './hotkeys';

export interface KeyBindRecorderProps {
  value: string;
  onChange: (text: string) => void;
  label: string;
  disabled?: boolean;
  // keys the zoom engine and the HUD poll: no navigation keys, mouse side buttons allowed
  visual?: boolean;
}

type Phase = 'idle' | 'starting' | 'recording';

export const recordingLimitMs = 60_000;
export const recordingHint = 'Удерживай модификаторы и нажми клавишу. Backspace/Delete — разбиндить. Escape — отмена.';
export const emergencyCombination = 'Ctrl+Shift+X';

const modifierCodes = ['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight'];
// MouseEvent.button of the back and forward side buttons
const sideButtons: Record<number, string> = { 3: 'Mouse4', 4: 'Mouse5' };

// The core is told when a recording begins and ends, so that pressing an assigned hotkey to
// record it does not set it off.
function reportRecording(id: string, recording: boolean) {
  return invokeCommand('binding_recording', { id, recording });
}

export function KeyBindRecorder({ value, onChange, label, disabled = false, visual = false }: KeyBindRecorderProps) {
  const id = `key-bind${useId()}`;
  const [phase, setPhase] = useState<Phase>('idle');
  const [message, setMessage] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const limit = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  // read by the handlers of the current render, whatever the state update in flight
  const recording = useRef(false);

  const end = () => {
    clearTimeout(limit.current);
    limit.current = undefined;
    const wasRecording = recording.current;
    recording.current = false;
    setPhase('idle');
    if (wasRecording && inDesktopApp()) reportRecording(id, false).catch(() => undefined);
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(limit.current);
      recording.current = false;
      if (inDesktopApp()) reportRecording(id, false).catch(() => undefined);
    };
  }, [id]);

  const begin = async () => {
    setPhase('starting');
    if (inDesktopApp()) {
      try {
        await reportRecording(id, true);
      } catch (error) {
        if (!mounted.current) return;
        setMessage('Не удалось начать Bind: ' + errorText(error));
        setPhase('idle');
        return;
      }
      if (!mounted.current) return;
    }
    recording.current = true;
    setPhase('recording');
    setMessage('');
    limit.current = setTimeout(end, recordingLimitMs);
    field.current?.focus();
  };

  const commit = (name: string, held: { ctrl: boolean; shift: boolean; alt: boolean }) => {
    const text = hotkeyText(name, held);
    if (visual && text === emergencyCombination) {
      setMessage(`${emergencyCombination} зарезервирована для экстренного скрытия.`);
      return;
    }
    onChange(text);
    setMessage('');
    end();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!recording.current) return;
    event.preventDefault();
    event.stopPropagation();
    const { code } = event;
    if (code === 'Escape') {
      setMessage('');
      end();
    } else if (code === 'Backspace' || code === 'Delete') {
      onChange('');
      setMessage('');
      end();
    } else if (event.metaKey || code === 'MetaLeft' || code === 'MetaRight') {
      setMessage('Выбери сочетание без Windows.');
    } else if (keyNameFromCode(code, visual) !== null) {
      commit(keyNameFromCode(code, visual)!, { ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey });
    } else if (!modifierCodes.includes(code)) {
      setMessage(visual ? 'Буква, цифра, F1–F24, Space или Mouse4/Mouse5.' : 'Эта клавиша не поддерживается.');
    }
  };

  const onMouseDown = (event: MouseEvent<HTMLInputElement>) => {
    const side = sideButtons[event.button];
    if (!visual || !side) return;
    event.preventDefault();
    if (recording.current) commit(side, { ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey });
  };
  // the side buttons would otherwise go back or forward in the page's history
  const onSideButton = (event: MouseEvent<HTMLInputElement>) => {
    if (visual && sideButtons[event.button]) event.preventDefault();
  };

  const shown = phase === 'recording' ? 'Нажми сочетание…' : value || 'Не назначено';
  const status = message || (phase === 'recording' ? recordingHint : '');

  return (
    <div className="key-bind">
      <div className="key-bind-row">
        <input
          ref={field}
          type="text"
          readOnly
          aria-label={label}
          value={shown}
          onKeyDown={onKeyDown}
          onBlur={() => {
            if (recording.current) end();
          }}
          onMouseDown={onMouseDown}
          onMouseUp={onSideButton}
          onAuxClick={onSideButton}
        />
        {value && (
          <button
            type="button"
            title="Разбиндить"
            disabled={disabled || phase === 'starting'}
            onClick={() => {
              onChange('');
              setMessage('');
            }}
          >
            ✕
          </button>
        )}
        <button
          type="button"
          aria-pressed={phase === 'recording'}
          disabled={disabled || phase === 'starting'}
          // the field keeps the focus, so pressing "Отмена" is not a focus loss first
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            if (phase === 'recording') {
              end();
            } else if (phase === 'idle') {
              void begin();
            }
          }}
        >
          {phase === 'recording' ? 'Отмена' : 'Bind'}
        </button>
      </div>
      <div className="key-bind-hint" aria-live="polite">
        {status}
      </div>
    </div>
  );
}
