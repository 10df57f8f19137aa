import { clockFace, clockFontSize, useClockTicker } from './clockTime';
import { glassBackground } from './hudLayout';

export interface ClockPillProps {
  seconds?: boolean;
  date?: boolean;
  scale?: number;
  backgroundOpacity?: number;
}

// The clock that the clock page, the clock overlay and the HUD edit stage share.
export function ClockPill({ seconds = false, date = false, scale = 1, backgroundOpacity = 86 }: ClockPillProps) {
  const face = clockFace(useClockTicker(seconds));
  return (
    <div
      className="pylar-clock-pill"
      role="timer"
      aria-label="Системные часы Pylarix"
      style={{ fontSize: clockFontSize(scale), background: glassBackground(backgroundOpacity, 0.88) }}
    >
      <span className="pylar-clock-time">
        {face.hours}
        <span className="pylar-clock-colon">:</span>
        {face.minutes}
        {seconds && <span className="pylar-clock-sec">:{face.seconds}</span>}
      </span>
      {date && <span className="pylar-clock-date">{face.date}</span>}
    </div>
  );
}
