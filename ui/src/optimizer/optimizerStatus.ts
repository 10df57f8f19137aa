// The optimizer's records as the core sends them, the figures shown before its first reply, and
// the texts the page makes of them.

export interface OptimizerConfig {
  autoBoost: boolean;
  throttleBackground: boolean;
  aggressiveThrottle: boolean;
  trimRam: boolean;
  highPerformancePower: boolean;
  watchedGames: string[];
  throttleApps: string[];
}

export interface ProcessGroup {
  name: string;
  instances: number;
  memoryMb: number;
  cpuPercent: number;
  isKnownHog: boolean;
  inThrottleList: boolean;
  currentlyThrottled: boolean;
}

export interface TweaksSelection {
  gameDvrOff: boolean;
  gameModeOn: boolean;
  transparencyOff: boolean;
  windowedOptimizations: boolean;
}

export interface TweaksStatus extends TweaksSelection {
  hasBackup: boolean;
}

export interface OptimizerStatus {
  boostActive: boolean;
  manualBoost: boolean;
  mode: string;
  activeGame: string | null;
  throttledCount: number;
  freedRamMb: number;
  lastTrimMb: number;
  totalRamMb: number;
  usedRamMb: number;
  ramPercent: number;
  activePowerPlan: string;
  savedPowerPlan: string | null;
  config: OptimizerConfig;
  hogs: ProcessGroup[];
  tweaks: TweaksStatus;
  message: string;
}

export const statusPollMs = 2500;

// Shown until the core's first status: example figures, never settings of the user's.
export const optimizerPlaceholderStatus: OptimizerStatus = {
  boostActive: false,
  manualBoost: false,
  mode: 'idle',
  activeGame: null,
  throttledCount: 0,
  freedRamMb: 0,
  lastTrimMb: 0,
  totalRamMb: 16384,
  usedRamMb: 7420,
  ramPercent: 45.3,
  activePowerPlan: 'Сбалансированный',
  savedPowerPlan: null,
  config: {
    autoBoost: false,
    throttleBackground: true,
    aggressiveThrottle: false,
    trimRam: true,
    highPerformancePower: true,
    watchedGames: ['cs2.exe', 'dota2.exe', 'valorant-win64-shipping.exe', 'rustclient.exe'],
    throttleApps: ['chrome.exe', 'discord.exe', 'telegram.exe', 'steamwebhelper.exe'],
  },
  hogs: [],
  tweaks: { gameDvrOff: false, gameModeOn: true, transparencyOff: false, windowedOptimizations: false, hasBackup: false },
  message: 'Включите авто-буст или запустите вручную.',
};

// A reply that can stand for the status: a malformed one must not replace it (nor unlock the
// configuration with lists that are not there).
export function isOptimizerStatus(reply: unknown): reply is OptimizerStatus {
  if (typeof reply !== 'object' || reply === null) return false;
  const { config, hogs, tweaks } = reply as Partial<OptimizerStatus>;
  return (
    typeof config === 'object' &&
    config !== null &&
    Array.isArray(config.watchedGames) &&
    Array.isArray(config.throttleApps) &&
    Array.isArray(hogs) &&
    typeof tweaks === 'object' &&
    tweaks !== null
  );
}

export const windowsOnlyText = 'Оптимизатор в реальном времени работает в приложении Windows.';

export const awaitingStatusHint = 'Настройки откроются после первого ответа оптимизатора: до него показаны примерные значения, и они не должны заменить ваши списки.';

export function boostBadge(status: OptimizerStatus): string {
  if (status.boostActive) return status.activeGame ? `Буст: ${status.activeGame}` : 'Ручной буст активен';
  return status.config.autoBoost ? 'Мониторинг игр…' : 'Ожидание';
}

// A typed executable name as the lists keep it: lower case, with ".exe"; empty for nothing typed.
export function listedName(typed: string): string {
  const name = typed.trim().toLowerCase();
  if (!name) return '';
  return name.endsWith('.exe') ? name : `${name}.exe`;
}

// A command's failure without the "Error:" that the page's own errors carry.
export const commandFailureText = (text: string) => text.replace(/^Error:\s*/, '');

export const configSwitches: readonly { field: Exclude<keyof OptimizerConfig, 'watchedGames' | 'throttleApps'>; label: string }[] = [
  { field: 'autoBoost', label: 'Авто-буст при запуске игры из списка' },
  { field: 'throttleBackground', label: 'Приглушать фоновые программы (Below Normal + EcoQoS)' },
  { field: 'aggressiveThrottle', label: 'Агрессивное приглушение (IDLE приоритет для фона)' },
  { field: 'trimRam', label: 'Авто-очистка кэша ОЗУ фона каждые 20 с' },
  { field: 'highPerformancePower', label: 'Переключать питание Windows на Макс. производительность' },
];

export const tweakItems: readonly { field: keyof TweaksSelection; title: string; line: string; on: string; off: string }[] = [
  { field: 'gameDvrOff', title: 'Отключить Xbox Game DVR', line: 'Убирает фоновую запись клипов и кодировщик (+5–15% FPS на слабом GPU).', on: 'Отключено', off: 'Вкл' },
  { field: 'gameModeOn', title: 'Игровой режим Windows', line: 'Запрещает Windows Update и фоновые задачи мешать активной игре.', on: 'Активен', off: 'Выкл' },
  { field: 'transparencyOff', title: 'Отключить прозрачность Windows', line: 'Разгружает DWM-композитор и встройку на слабых видеокартах.', on: 'Отключено', off: 'Вкл' },
  {
    field: 'windowedOptimizations',
    title: 'Оптимизация игр в окне (Flip)',
    line: 'Снижает инпут-лаг в режиме «Полный экран в окне» на Windows 11.',
    on: 'Активна',
    off: 'Выкл',
  },
];
