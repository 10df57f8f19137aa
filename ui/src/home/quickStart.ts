import { readStored, storageKeys, writeStored, type QuickStartState } from '../shell/storage';
import type { ModuleId } from '../main/navigation';

export interface QuickStartStep {
  id: string;
  title: string;
  text: string;
  module: ModuleId;
  button: string;
}

export const quickStartSteps: readonly QuickStartStep[] = [
  {
    id: 'vision',
    title: 'Выбери пресет',
    text: 'В «Картинка» → Color Studio возьми готовый пресет под свою игру или найди пресет других игроков в «Библиотеке сообщества».',
    module: 'vision',
    button: 'Открыть картинку',
  },
  {
    id: 'apply',
    title: 'Примени к игре',
    text: 'Выбери окно игры — сохранённый профиль подгрузится сам — и нажми «Применить к игре». Захват всегда запускается вручную.',
    module: 'vision',
    button: 'К выбору игры',
  },
  {
    id: 'compare',
    title: 'Сравни с оригиналом',
    text: 'Удерживай F10 (клавишу можно сменить) — картинка вернётся к исходной на время нажатия.',
    module: 'vision',
    button: 'Настроить клавишу',
  },
];

export function readQuickStart(): QuickStartState {
  const stored = readStored<unknown>(storageKeys.quickStart, null);
  const record = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : {};
  const done = Array.isArray(record.done) ? record.done.filter((entry): entry is string => typeof entry === 'string') : [];
  return { hidden: Boolean(record.hidden), done };
}

export function writeQuickStart(state: QuickStartState): void {
  writeStored(storageKeys.quickStart, state);
}

export function remainingSteps(done: readonly string[]): number {
  return quickStartSteps.filter((step) => !done.includes(step.id)).length;
}

export function withStepTicked(done: readonly string[], id: string, ticked: boolean): string[] {
  return ticked ? [...done, id] : done.filter((entry) => entry !== id);
}
