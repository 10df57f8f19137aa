import { useEffect, useId, useRef, useState } from 'react';
import { ParameterSlider } from '../controls/ParameterSlider';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { usePollWhileShown } from '../shell/visibility';

export interface NightSettings {
  enabled: boolean;
  start: number;
  end: number;
  strength: number;
  ramp: number;
}

export interface NightStatus {
  settings: NightSettings;
  active: boolean;
  paused: boolean;
  message: string;
}

export const nightDefaults: NightSettings = { enabled: false, start: 1320, end: 420, strength: 35, ramp: 20 };
export const nightPollMs = 5000;

const twoDigits = (value: number) => String(value).padStart(2, '0');
export const clockText = (minutes: number) => `${twoDigits(Math.floor(minutes / 60))}:${twoDigits(minutes % 60)}`;

// Minutes of the day from "HH:MM"; null for an emptied or unreadable field.
export function minutesOf(text: string): number | null {
  const found = /^(\d{2}):(\d{2})$/.exec(text);
  if (!found) return null;
  const hours = Number(found[1]);
  const minutes = Number(found[2]);
  return hours < 24 && minutes < 60 ? hours * 60 + minutes : null;
}

export function nightStatusLine(message: string, status: NightStatus | null): string {
  let line = message || status?.message || '';
  if (status?.paused) line += ' · Пауза';
  if (status?.active) line += ' · Активен';
  return line;
}

export function NightCard() {
  const [settings, setSettings] = useState<NightSettings>(nightDefaults);
  const [status, setStatus] = useState<NightStatus | null>(null);
  const { busy, message, setMessage, run } = useCommandMessage();
  const mounted = useRef(true);
  const id = useId();
  // what is being typed into a time field until it reads as HH:MM
  const [typedTimes, setTypedTimes] = useState<Partial<Record<'start' | 'end', string>>>({});

  useEffect(() => {
    mounted.current = true;
    if (!inDesktopApp()) return;
    invokeCommand<NightStatus>('night_status').then(
      (reply) => {
        if (!mounted.current) return;
        setSettings({ ...nightDefaults, ...reply?.settings });
        setStatus(reply ?? null);
      },
      (error) => mounted.current && setMessage(errorText(error)),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  // The start's read above takes the settings too.
  usePollWhileShown(
    () =>
      void invokeCommand<NightStatus>('night_status').then(
        (reply) => mounted.current && setStatus(reply ?? null),
        () => undefined,
      ),
    nightPollMs,
    { atStart: false, enabled: inDesktopApp() },
  );

  const send = (command: string, args: Record<string, unknown>, done: string) =>
    run(async () => {
      setStatus((await invokeCommand<NightStatus>(command, args)) ?? null);
      return done;
    });

  const save = () => {
    if (settings.start === settings.end) {
      setMessage('Начало и конец должны отличаться');
      return;
    }
    if (inDesktopApp()) void send('night_settings', { settings }, 'Расписание сохранено');
  };
  const pause = () => {
    if (inDesktopApp()) void send('night_pause', {}, 'Пауза до следующего ночного окна');
  };

  const edit = (fields: Partial<NightSettings>) => setSettings((current) => ({ ...current, ...fields }));
  // Plain text fields: a time field follows the browser's locale and may show "10:00 PM".
  const timeField = (field: 'start' | 'end', label: string) => (
    <label className="control night-time" htmlFor={`${id}-${field}`}>
      <span>{label}</span>
      <input
        id={`${id}-${field}`}
        type="text"
        inputMode="numeric"
        maxLength={5}
        placeholder="ЧЧ:ММ"
        autoComplete="off"
        value={typedTimes[field] ?? clockText(settings[field])}
        onBlur={() => setTypedTimes((typed) => ({ ...typed, [field]: undefined }))}
        onChange={(event) => {
          const minutes = minutesOf(event.target.value);
          setTypedTimes((typed) => ({ ...typed, [field]: minutes === null ? event.target.value : undefined }));
          if (minutes !== null) edit({ [field]: minutes });
        }}
      />
    </label>
  );

  return (
    <section className="glass night-card">
      <h2>Ночной Vision</h2>
      <p className="hint">Местное время Windows · глобально, для всех мониторов. Теплота накладывается на текущие цвета, затем возвращается исходный Vision.</p>
      <label className="switch-row">
        <span>Включать по расписанию</span>
        <input type="checkbox" checked={settings.enabled} onChange={(event) => edit({ enabled: event.target.checked })} />
      </label>
      <div className="night-times">
        {timeField('start', 'Начало')}
        {timeField('end', 'Конец')}
      </div>
      <ParameterSlider label="Дополнительная теплота" value={settings.strength} min={0} max={60} defaultValue={35} onChange={(strength) => edit({ strength })} />
      <ParameterSlider label="Плавный переход, минут" value={settings.ramp} min={0} max={60} defaultValue={20} onChange={(ramp) => edit({ ramp })} />
      <p className="hint">Ручное изменение Vision приостанавливает текущее ночное окно. Следующее окно включится автоматически.</p>
      <div className="button-row">
        <button type="button" className="primary" disabled={busy} onClick={save}>
          Сохранить расписание
        </button>
        <button type="button" disabled={busy} onClick={pause}>
          Пауза до завтра
        </button>
      </div>
      <p className="night-status" role="status">
        {nightStatusLine(message, status)}
      </p>
    </section>
  );
}
