import { useState } from 'react';
import { inDesktopApp, useCoreEvent, useCoreState } from '../shell/bridge';
import { HudBox } from './HudBox';
import { HudEditStage } from './HudEditStage';
import { idleActivity, retainSample, sampleSettings, type Activity, type HudSample } from './hudLayout';

// The whole view of the "fps-overlay" window: the HUD while the core shows it, or the edit stage
// while the core holds the edit mode.
export function HudOverlayView() {
  const activity = useCoreState<Activity>('activity-update', idleActivity);
  const [samples, setSamples] = useState<HudSample[]>([]);
  useCoreEvent<HudSample>('metrics-update', ({ payload }) => setSamples((current) => retainSample(current, payload)));

  const settings = sampleSettings(samples.at(-1));
  return (
    <div className="hud-overlay-root" data-view="HudOverlayView" data-desktop-app={String(inDesktopApp())}>
      {activity.editMode ? (
        <HudEditStage competitive={activity.competitive} samples={samples} />
      ) : (
        <div className="hud-overlay" hidden={!activity.hud}>
          <HudBox settings={settings} samples={samples} competitive={activity.competitive} editing={false} />
        </div>
      )}
    </div>
  );
}
