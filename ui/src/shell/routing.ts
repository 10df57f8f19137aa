export type ViewName = 'gamePanel' | 'overlay' | 'fpsOverlay' | 'clockOverlay' | 'effectsOverlay' | 'main';

// Tested by presence, in this order: the first present flag picks the view.
export const viewFlags = ['gamePanel', 'overlay', 'fpsOverlay', 'clockOverlay', 'effectsOverlay'] as const;

export function viewForQuery(search: string): ViewName {
  const query = new URLSearchParams(search);
  return viewFlags.find((flag) => query.has(flag)) ?? 'main';
}

export interface MainViewQuery {
  experience: string | null;
  tab: string | null;
}

export function mainViewQuery(search: string): MainViewQuery {
  const query = new URLSearchParams(search);
  return { experience: query.get('experience'), tab: query.get('tab') };
}

// Chooses the view once, before anything is drawn: every view but the main one sits on a
// transparent window, so its document must not paint a background.
export function startPage(document: Document, search: string): ViewName {
  const view = viewForQuery(search);
  if (view !== 'main') document.documentElement.classList.add('overlay-surface');
  return view;
}
