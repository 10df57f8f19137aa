import { inDesktopApp, useCoreState } from '../shell/bridge';
import { ClockPill } from './ClockPill';

export interface ClockUpdate {
  visible: boolean;
  seconds: boolean;
  date: boolean;
  scale: number;
  backgroundOpacity: number;
}

export const hiddenClock: ClockUpdate = { visible: false, seconds: false, date: false, scale: 1, backgroundOpacity: 86 };

// The whole view of the clock window: the core says with each refresh whether and how it shows.
export function ClockOverlayView() {
  const clock = useCoreState<ClockUpdate>('clock-update', hiddenClock);
  return (
    <div className="pylar-clock-overlay-root" data-view="ClockOverlayView" data-desktop-app={String(inDesktopApp())}>
      {clock.visible && <ClockPill seconds={clock.seconds} date={clock.date} scale={clock.scale} backgroundOpacity={clock.backgroundOpacity} />}
    </div>
  );
}
