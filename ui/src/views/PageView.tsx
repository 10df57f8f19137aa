import { inDesktopApp } from '../shell/bridge';
import type { ViewName } from '../shell/routing';

const viewTitles: Record<ViewName, string> = {
  main: 'MainView',
  gamePanel: 'GamePanelView',
  overlay: 'CrosshairOverlayView',
  fpsOverlay: 'HudOverlayView',
  clockOverlay: 'ClockOverlayView',
  effectsOverlay: 'FocusOverlayView',
};

// Views still to come show their name.
function Placeholder({ name }: { name: string }) {
  return (
    <div className="view-placeholder" data-view={name} data-desktop-app={String(inDesktopApp())}>
      {name}
    </div>
  );
}

export function PageView({ view }: { view: ViewName }) {
  return <Placeholder name={viewTitles[view]} />;
}
