import { describe, expect, it } from 'vitest';
import type { Category } from './categories';
import { drawerModules, drawersOpenedFor, isReachable, navDrawers, readOpenDrawers, toggledDrawers } from './navigation';

describe('category gating', () => {
  it.each<[Category | null, string, boolean]>([
    ['story', 'crosshair', true],
    ['story', 'zoom', true],
    ['story', 'cloud', false],
    ['competitive', 'crosshair', false],
    ['competitive', 'zoom', false],
    ['competitive', 'cloud', false],
    ['competitive', 'vision', true],
    ['all', 'cloud', true],
    ['all', 'crosshair', false],
    ['all', 'home', true],
    // always reachable, also while the chooser shows
    [null, 'config', true],
    [null, 'changelog', true],
    [null, 'roadmap', true],
    ['competitive', 'config', true],
    [null, 'home', false],
    [null, 'vision', false],
    ['story', 'nonsense', false],
  ])('in %s, %s reachable: %s', (category, module, reachable) => {
    expect(isReachable(category, module)).toBe(reachable);
  });

  it.each<[Category, Record<string, string[]>]>([
    [
      'story',
      {
        visual: ['effects', 'vision', 'framegen', 'screenfit', 'crosshair', 'zoom'],
        system: ['fps', 'optimizer'],
        qol: ['clock'],
        settings: ['config', 'changelog', 'roadmap'],
      },
    ],
    [
      'competitive',
      {
        visual: ['effects', 'vision', 'framegen', 'screenfit'],
        system: ['fps', 'optimizer'],
        qol: ['clock'],
        settings: ['config', 'changelog', 'roadmap'],
      },
    ],
    [
      'all',
      {
        visual: ['effects', 'vision', 'framegen', 'screenfit'],
        system: ['fps', 'cloud', 'optimizer'],
        qol: ['clock'],
        settings: ['config', 'changelog', 'roadmap'],
      },
    ],
  ])('drawers in %s list their reachable modules in drawer order', (category, expected) => {
    expect(Object.fromEntries(navDrawers.map((drawer) => [drawer.id, drawerModules(drawer, category)]))).toEqual(expected);
  });
});

describe('open drawers', () => {
  it.each<[string, string | null, string[]]>([
    ['missing', null, ['visual', 'system']],
    ['a list of known and unknown entries', '["qol", 3, "unrelated"]', ['qol']],
    ['an object', '{"qol": true}', ['visual', 'system']],
    ['an empty list', '[]', []],
    ['text that is not JSON', '[qol', ['visual', 'system']],
    ['a text', '"settings"', ['visual', 'system']],
  ])('stored as %s', (_, stored, open) => {
    if (stored !== null) localStorage.setItem('pylar-nav-drawers', stored);
    expect(readOpenDrawers()).toEqual(open);
  });

  it('navigating opens the first drawer holding the module, once', () => {
    expect(drawersOpenedFor(['visual'], 'config')).toEqual(['visual', 'settings']);
    expect(drawersOpenedFor(['visual', 'settings'], 'roadmap')).toBeNull();
    expect(drawersOpenedFor([], 'home')).toBeNull();
    expect(drawersOpenedFor(['qol'], 'zoom')).toEqual(['qol', 'visual']);
  });

  it('toggling closes an open drawer and appends a closed one', () => {
    expect(toggledDrawers(['visual', 'system'], 'visual')).toEqual(['system']);
    expect(toggledDrawers(['system'], 'visual')).toEqual(['system', 'visual']);
  });
});
