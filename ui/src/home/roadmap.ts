import type { ModuleId } from '../main/navigation';

export type StageStatus = 'done' | 'current' | 'progress' | 'planned';

export interface RoadmapStage {
  id: string;
  version: string;
  title: string;
  status: StageStatus;
  statusLabel: string;
  eta: string;
  items: string[];
  actionLabel?: string;
  actionModule?: ModuleId;
}

export const roadmapStages: readonly RoadmapStage[] = [
  {
    id: 'v1-3',
    version: 'v1.2 — v1.3',
    title: 'Цветокоррекция, LUT и метрики',
    status: 'done',
    statusLabel: 'Готово',
    eta: 'Выпущено',
    items: [
      'Color Studio с пресетами и профилями для каждой игры.',
      'Загрузка LUT в формате .cube и сравнение с оригиналом.',
      'HUD с FPS, временем кадра и показателями компьютера.',
    ],
    actionLabel: 'Открыть Картинку ↗',
    actionModule: 'vision',
  },
  {
    id: 'v1-4',
    version: 'v1.4.0',
    title: 'Буст · Beta (Оптимизатор в реальном времени)',
    status: 'current',
    statusLabel: 'Текущая · Beta',
    eta: 'Ноябрь 2026',
    items: [
      'Схема питания и приоритеты переключаются при запуске игры.',
      'Фоновые программы приглушаются, пока идёт игра.',
      'Освобождение ОЗУ и очистка кэша шейдеров в один клик.',
    ],
    actionLabel: 'Открыть Буст · Beta ↗',
    actionModule: 'optimizer',
  },
  {
    id: 'v1-5',
    version: 'v1.5',
    title: 'Персональные профили Буста и аудио-фокус',
    status: 'progress',
    statusLabel: 'В работе',
    eta: 'Следующее обновление',
    items: [
      'Свой набор правил Буста для каждой игры.',
      'Аудио-фокус приглушает звук фоновых программ.',
      'Профили переключаются сами вместе с игрой.',
    ],
  },
  {
    id: 'v1-6',
    version: 'v1.6',
    title: 'Сводка «До / После» и расширенное облако',
    status: 'planned',
    statusLabel: 'Планируется',
    eta: 'Зима 2026',
    items: [
      'Сводка FPS и времени кадра до и после Буста.',
      'История копий настроек в облаке.',
      'Перенос профилей между компьютерами.',
    ],
  },
];

export type RoadmapFilter = 'all' | 'done' | 'progress' | 'planned';

export const roadmapFilters: readonly { id: RoadmapFilter; label: string }[] = [
  { id: 'all', label: 'Все' },
  { id: 'done', label: 'Готово' },
  { id: 'progress', label: 'В работе' },
  { id: 'planned', label: 'Планы' },
];

export function stagePasses(stage: RoadmapStage, filter: RoadmapFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'done') return stage.status === 'done' || stage.status === 'current';
  return stage.status === filter;
}
