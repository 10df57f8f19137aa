import { CrosshairOverlayView } from '../crosshair/CrosshairOverlayView';
import { FocusOverlayView } from '../focus/FocusOverlayView';
import { GamePanelView } from '../gamePanel/GamePanelView';
import { ClockOverlayView } from '../hud/ClockOverlayView';
import { HudOverlayView } from '../hud/HudOverlayView';
import { MainView } from '../main/MainView';
import { mainViewQuery, type ViewName } from '../shell/routing';

export function PageView({ view, search = window.location.search }: { view: ViewName; search?: string }) {
  if (view === 'main') return <MainView query={mainViewQuery(search)} />;
  if (view === 'gamePanel') return <GamePanelView />;
  if (view === 'overlay') return <CrosshairOverlayView />;
  if (view === 'effectsOverlay') return <FocusOverlayView />;
  if (view === 'fpsOverlay') return <HudOverlayView />;
  return <ClockOverlayView />;
}
