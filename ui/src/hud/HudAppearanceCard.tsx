import type { MetricsSettings } from '../monitoring/metricsSettings';

// Stands in for the HUD appearance card until it is built.
export function HudAppearanceCard(_props: { settings: MetricsSettings; onChange: (next: MetricsSettings) => void }) {
  return null;
}
