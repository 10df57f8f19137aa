import { visualDefaults, type CaptureTarget, type VisualConfig, type VisualStatus } from '../visual/visualConfig';
import { FakeBridge } from './fakeBridge';

export const idleStatus: VisualStatus = { running: false, visible: false, zooming: false, frames: 0, fps: 0, ageMs: 0, scale: 1, error: 0, message: '' };

// The core as the visual provider and its pages talk to it: the stored zoom settings, the
// capture targets and an idle engine; a test replaces the commands it needs otherwise.
export function fakeVisualCore(stored: Partial<VisualConfig> = {}, targets: CaptureTarget[] = [], status: VisualStatus = idleStatus): FakeBridge {
  const bridge = FakeBridge.install();
  bridge.commands.get_zoom_settings = () => ({ ...visualDefaults, ...stored });
  bridge.commands.save_zoom_settings = () => null;
  bridge.commands.get_visual_capture_targets = () => targets;
  bridge.commands.get_visual_capture_status = () => status;
  bridge.commands.stop_visual_capture = () => null;
  bridge.commands.metrics_settings = () => ({ holdKey: 'F12', holdOnly: false });
  return bridge;
}
