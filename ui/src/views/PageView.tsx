import { CrosshairOverlayView } from '../crosshair/CrosshairOverlayView';
import { FocusOverlayView } from '../focus/FocusOverlayView';
import { ClockOverlayView } from '../hud/ClockOverlayView';
import { HudOverlayView } from '../hud/HudOverlayView';
import { MainView } from '../main/MainView';
import { inDesktopApp } from '../shell/bridge';
import { mainViewQuery, type ViewName } from '../shell/routing';

const viewTitles: Record<Exclude<ViewName, 'main'>, string> = {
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

export function PageView({ view, search = window.location.search }: { view: ViewName; search?: string }) {
  if (view === 'main') return <MainView query={mainViewQuery(search)} />;
  if (view === 'overlay') return <CrosshairOverlayView />;
  if (view === 'effectsOverlay') return <FocusOverlayView />;
  if (view === 'fpsOverlay') return <HudOverlayView />;
  if (view === 'clockOverlay') return <ClockOverlayView />;
  return <Placeholder name={viewTitles[view]} />;
}
