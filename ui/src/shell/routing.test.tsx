import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { PageView } from '../views/PageView';
import { mainViewQuery, startPage, viewForQuery, type ViewName } from './routing';

describe('view routing', () => {
  it.each<[string, ViewName]>([
    ['', 'main'],
    ['?', 'main'],
    ['?gamePanel', 'gamePanel'],
    ['?overlay', 'overlay'],
    ['?fpsOverlay', 'fpsOverlay'],
    ['?clockOverlay', 'clockOverlay'],
    ['?effectsOverlay', 'effectsOverlay'],
    // precedence follows the flag order, not the order in the address
    ['?overlay&gamePanel', 'gamePanel'],
    ['?effectsOverlay&clockOverlay&fpsOverlay&overlay', 'overlay'],
    ['?effectsOverlay&clockOverlay', 'clockOverlay'],
    ['?effectsOverlay&fpsOverlay', 'fpsOverlay'],
    // flags count by presence: their values are ignored
    ['?overlay=0', 'overlay'],
    ['?overlay=false', 'overlay'],
    ['?gamePanel=&overlay=1', 'gamePanel'],
    ['?tab=zoom&fpsOverlay=no', 'fpsOverlay'],
    // names are exact
    ['?Overlay', 'main'],
    ['?overlays', 'main'],
    ['?tab=overlay', 'main'],
    ['?experience=story&tab=zoom', 'main'],
  ])('%s shows %s', (search, view) => {
    expect(viewForQuery(search)).toBe(view);
  });

  it('reads the main view parameters that carry values', () => {
    expect(mainViewQuery('?experience=story&tab=zoom')).toEqual({ experience: 'story', tab: 'zoom' });
    expect(mainViewQuery('?tab=')).toEqual({ experience: null, tab: '' });
    expect(mainViewQuery('')).toEqual({ experience: null, tab: null });
  });

  it.each<[string, boolean]>([
    ['', false],
    ['?experience=competitive', false],
    ['?overlay=0', true],
    ['?gamePanel', true],
    ['?clockOverlay', true],
  ])('%s marks the document transparent: %s', (search, transparent) => {
    startPage(document, search);
    expect(document.documentElement.classList.contains('overlay-surface')).toBe(transparent);
  });

  it('?gamePanel&overlay renders the game panel', () => {
    render(<PageView view={startPage(document, '?gamePanel&overlay')} search="?gamePanel&overlay" />);
    expect(screen.getByRole('dialog', { name: 'Pylarix' })).toHaveProperty('dataset.view', 'GamePanelView');
  });

  it('?fpsOverlay renders the HUD view, hidden until the core shows it', () => {
    const { container } = render(<PageView view={startPage(document, '?fpsOverlay')} search="?fpsOverlay" />);
    expect(container.querySelector('[data-view="HudOverlayView"] .hud-overlay')).toHaveProperty('hidden', true);
  });

  it('?clockOverlay renders the clock view, empty until the core shows it', () => {
    const { container } = render(<PageView view={startPage(document, '?clockOverlay')} search="?clockOverlay" />);
    expect(container.querySelector('[data-view="ClockOverlayView"]')!.childElementCount).toBe(0);
  });

  it('?overlay=0 renders the crosshair canvas', () => {
    render(<PageView view={startPage(document, '?overlay=0')} search="?overlay=0" />);
    expect(document.querySelector('canvas.overlay-canvas')).toHaveProperty('dataset.view', 'CrosshairOverlayView');
  });

  it('?effectsOverlay renders the Focus overlay, empty while Focus is off', () => {
    render(<PageView view={startPage(document, '?effectsOverlay')} search="?effectsOverlay" />);
    const layer = document.querySelector('.effects-visual')!;
    expect(layer).toHaveProperty('dataset.view', 'FocusOverlayView');
    expect(layer.childElementCount).toBe(0);
  });

  it('renders the main view with the parameters of its address', () => {
    const search = '?experience=competitive&tab=fps';
    const { container } = render(<PageView view={startPage(document, search)} search={search} />);
    expect(container.querySelector('.velk-shell')).not.toBeNull();
    expect(container.querySelector('.masthead-category')!.textContent).toBe('Соревновательные игры');
    expect(container.querySelector('.module-slot:not([hidden])')!.getAttribute('data-module')).toBe('fps');
  });
});
