import { useEffect, useState } from 'react';

const dayNames = ['Вс', 'Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб'];
const monthNames = ['янв', 'фев', 'мар', 'апр', 'май', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

const twoDigits = (value: number) => String(value).padStart(2, '0');

export interface ClockFace {
  hours: string;
  minutes: string;
  seconds: string;
  date: string;
}

// The local time as the clock shows it (24-hour).
export function clockFace(now: Date): ClockFace {
  return {
    hours: twoDigits(now.getHours()),
    minutes: twoDigits(now.getMinutes()),
    seconds: twoDigits(now.getSeconds()),
    date: `${dayNames[now.getDay()]}, ${now.getDate()} ${monthNames[now.getMonth()]}`,
  };
}

// Aimed just past the next second or minute, never sooner than 250 ms.
export function nextTickDelay(now: Date, seconds: boolean): number {
  const delay = seconds ? 1000 - now.getMilliseconds() + 15 : (60 - now.getSeconds()) * 1000 - now.getMilliseconds() + 25;
  return Math.max(250, delay);
}

// The current time, updated once a second with seconds shown, else once a minute.
export function useClockTicker(seconds: boolean): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const tick = () => {
      const current = new Date();
      setNow(current);
      timer = setTimeout(tick, nextTickDelay(current, seconds));
    };
    tick();
    return () => clearTimeout(timer);
  }, [seconds]);
  return now;
}

// 15 px times the scale (1 when 0 or missing) kept within 0.75..1.6.
export function clockFontSize(scale: number | null | undefined): string {
  const given = typeof scale === 'number' && Number.isFinite(scale) && scale !== 0 ? scale : 1;
  return `${(15 * Math.min(1.6, Math.max(0.75, given))).toFixed(1)}px`;
}
