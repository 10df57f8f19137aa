import { readStored, storageKeys, storedDefaults, writeStored } from '../shell/storage';
import type { Category } from './categories';

export type ModuleId =
  | 'home'
  | 'vision'
  | 'effects'
  | 'framegen'
  | 'screenfit'
  | 'crosshair'
  | 'zoom'
  | 'fps'
  | 'cloud'
  | 'optimizer'
  | 'clock'
  | 'config'
  | 'changelog'
  | 'roadmap';

export type IconName =
  | 'home'
  | 'vision'
  | 'effects'
  | 'crosshair'
  | 'metrics'
  | 'cloud'
  | 'boost'
  | 'clock'
  | 'settings'
  | 'refresh'
  | 'roadmap'
  | 'qol';

export interface NavModule {
  id: ModuleId;
  icon: IconName;
  label: string;
}

// Menu order.
export const navModules: readonly NavModule[] = [
  { id: 'home', icon: 'home', label: 'Обзор' },
  { id: 'vision', icon: 'vision', label: 'Vision и LUT' },
  { id: 'effects', icon: 'effects', label: 'Focus' },
  { id: 'framegen', icon: 'effects', label: 'Плавность' },
  { id: 'screenfit', icon: 'vision', label: 'ScreenFit' },
  { id: 'crosshair', icon: 'crosshair', label: 'Crosshair' },
  { id: 'zoom', icon: 'vision', label: 'Zoom' },
  { id: 'fps', icon: 'metrics', label: 'Метрики' },
  { id: 'cloud', icon: 'cloud', label: 'Облако' },
  { id: 'optimizer', icon: 'boost', label: 'Буст · Beta' },
  { id: 'clock', icon: 'clock', label: 'Часы' },
  { id: 'config', icon: 'settings', label: 'Настройки' },
  { id: 'changelog', icon: 'refresh', label: 'Что нового' },
  { id: 'roadmap', icon: 'roadmap', label: 'RoadMap' },
];

export type DrawerId = 'visual' | 'system' | 'qol' | 'settings';

export interface NavDrawer {
  id: DrawerId;
  label: string;
  icon: IconName;
  modules: readonly ModuleId[];
}

export const navDrawers: readonly NavDrawer[] = [
  { id: 'visual', label: 'Картинка', icon: 'vision', modules: ['effects', 'vision', 'framegen', 'screenfit', 'crosshair', 'zoom'] },
  { id: 'system', label: 'Системные', icon: 'boost', modules: ['fps', 'cloud', 'optimizer'] },
  { id: 'qol', label: 'QoL', icon: 'qol', modules: ['clock'] },
  { id: 'settings', label: 'Настройки', icon: 'settings', modules: ['config', 'changelog', 'roadmap'] },
];

export const categoryModules: Record<Category, readonly ModuleId[]> = {
  story: ['home', 'vision', 'framegen', 'crosshair', 'zoom', 'fps', 'optimizer', 'clock', 'screenfit', 'effects', 'changelog', 'roadmap'],
  competitive: ['home', 'vision', 'framegen', 'fps', 'optimizer', 'clock', 'effects', 'screenfit', 'changelog', 'roadmap'],
  all: ['home', 'vision', 'framegen', 'fps', 'optimizer', 'clock', 'effects', 'screenfit', 'cloud', 'changelog', 'roadmap'],
};

export const alwaysAvailableModules: readonly ModuleId[] = ['config', 'changelog', 'roadmap'];

export const moduleTitles: Record<ModuleId, string> = {
  home: 'Обзор',
  crosshair: 'Crosshair · сюжетные игры',
  zoom: 'Zoom · сюжетные игры',
  vision: 'Vision и LUT',
  framegen: 'Плавность движения',
  effects: 'Focus',
  fps: 'Метрики',
  optimizer: 'Буст · Beta',
  clock: 'Часы · QoL',
  screenfit: 'ScreenFit',
  cloud: 'Облако',
  config: 'Настройки',
  changelog: 'Что нового',
  roadmap: 'RoadMap',
};

export function isModuleId(value: unknown): value is ModuleId {
  return typeof value === 'string' && navModules.some((module) => module.id === value);
}

// No module but the always-available ones is reachable while the chooser shows.
export function isReachable(category: Category | null, module: string): boolean {
  if ((alwaysAvailableModules as readonly string[]).includes(module)) return true;
  return category !== null && (categoryModules[category] as readonly string[]).includes(module);
}

// The modules a drawer lists in a category, in drawer order.
export function drawerModules(drawer: NavDrawer, category: Category): ModuleId[] {
  return drawer.modules.filter((module) => isReachable(category, module));
}

export function navLabel(module: NavModule, category: Category): string {
  return module.id === 'vision' && category === 'competitive' ? 'Vision' : module.label;
}

const drawerIds = navDrawers.map((drawer) => drawer.id) as readonly string[];

export function readOpenDrawers(): DrawerId[] {
  const fallback = storedDefaults.navDrawers as DrawerId[];
  const stored = readStored<unknown>(storageKeys.navDrawers, fallback);
  if (!Array.isArray(stored)) return [...fallback];
  return stored.filter((entry): entry is DrawerId => typeof entry === 'string' && drawerIds.includes(entry));
}

export function writeOpenDrawers(open: readonly DrawerId[]): void {
  writeStored(storageKeys.navDrawers, open);
}

export function toggledDrawers(open: readonly DrawerId[], drawer: DrawerId): DrawerId[] {
  return open.includes(drawer) ? open.filter((id) => id !== drawer) : [...open, drawer];
}

// The open list after navigating to a module: its first drawer opened when closed; null when
// nothing changes.
export function drawersOpenedFor(open: readonly DrawerId[], module: string): DrawerId[] | null {
  const drawer = navDrawers.find((candidate) => (candidate.modules as readonly string[]).includes(module));
  if (!drawer || open.includes(drawer.id)) return null;
  return [...open, drawer.id];
}
