import { useEffect, useState } from 'react';
import { inDesktopApp, invokeCommand, listenEvent, type Unsubscribe } from '../shell/bridge';
import { effectsDefaults, sanitizeEffects, type EffectsConfig } from './effectsConfig';
import { Vignette } from './Vignette';

// The Focus overlay window: the vignette the core last applied, nothing else.
export function FocusOverlayView() {
  const [config, setConfig] = useState<EffectsConfig>(effectsDefaults);

  useEffect(() => {
    if (!inDesktopApp()) return;
    let mounted = true;
    let events = 0;
    let unsubscribe: Unsubscribe | undefined;
    listenEvent('effects-update', ({ payload }) => {
      events += 1;
      if (mounted) setConfig(sanitizeEffects(payload));
    }).then(
      (stop) => {
        if (!mounted) {
          stop();
          return;
        }
        unsubscribe = stop;
        // the initial state, unless an event has brought a newer one meanwhile
        const seen = events;
        invokeCommand('get_visual_effects').then(
          (reply) => mounted && events === seen && setConfig(sanitizeEffects(reply)),
          () => undefined,
        );
      },
      () => undefined,
    );
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, []);

  return <Vignette config={config} className="effects-visual" data-view="FocusOverlayView" data-desktop-app={String(inDesktopApp())} />;
}
