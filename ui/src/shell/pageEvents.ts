// Events the page raises on its own window; they never leave the document that raised them.
export const pageEvents = {
  settingsChanged: 'pylar-settings-changed',
  toast: 'pylar-toast',
  metricsSettings: 'pylar-metrics-settings',
  revealSetting: 'pylar-reveal-setting',
} as const;

export interface RevealSettingDetail {
  module: string;
  label: string;
}

export function showToast(text: string): void {
  window.dispatchEvent(new CustomEvent<string>(pageEvents.toast, { detail: text }));
}

// detail: the metrics settings record exactly as `metrics_configure` returned it
export function announceMetricsSettings(settings: unknown): void {
  window.dispatchEvent(new CustomEvent(pageEvents.metricsSettings, { detail: settings }));
}

export function revealSetting(detail: RevealSettingDetail): void {
  window.dispatchEvent(new CustomEvent<RevealSettingDetail>(pageEvents.revealSetting, { detail }));
}
