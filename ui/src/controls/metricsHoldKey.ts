import { useEffect, useState } from 'react';
import { inDesktopApp, invokeCommand } from '../shell/bridge';
import { pageEvents } from '../shell/pageEvents';

export interface MetricsHoldKey {
  holdKey: string;
  holdOnly: boolean;
}

export const metricsHoldKeyDefaults: MetricsHoldKey = { holdKey: 'F12', holdOnly: false };

function holdKeyOf(settings: unknown, base: MetricsHoldKey): MetricsHoldKey {
  if (typeof settings !== 'object' || settings === null) return base;
  const { holdKey, holdOnly } = settings as Partial<Record<keyof MetricsHoldKey, unknown>>;
  return {
    holdKey: typeof holdKey === 'string' ? holdKey : base.holdKey,
    holdOnly: typeof holdOnly === 'boolean' ? holdOnly : base.holdOnly,
  };
}

// The HUD's hold key as the hotkey cards compare it: the core's metrics settings at mount (a
// failure keeps the defaults), then every saved record the page announces.
export function useMetricsHoldKey(): MetricsHoldKey {
  const [key, setKey] = useState(metricsHoldKeyDefaults);
  useEffect(() => {
    let mounted = true;
    if (inDesktopApp()) {
      invokeCommand('metrics_settings').then(
        (settings) => mounted && setKey((current) => holdKeyOf(settings, current)),
        () => undefined,
      );
    }
    const announced = (event: Event) => setKey(holdKeyOf((event as CustomEvent).detail, metricsHoldKeyDefaults));
    window.addEventListener(pageEvents.metricsSettings, announced);
    return () => {
      mounted = false;
      window.removeEventListener(pageEvents.metricsSettings, announced);
    };
  }, []);
  return key;
}
