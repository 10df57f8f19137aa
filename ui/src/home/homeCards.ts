import type { Category } from '../main/categories';
import { categoryModules, type ModuleId } from '../main/navigation';

export interface HomeCard {
  module: ModuleId;
  name: string;
  detail: string;
}

function allHomeCards(category: Category): HomeCard[] {
  const competitive = category === 'competitive';
  return [
    {
      module: 'vision',
      name: 'Картинка',
      detail: competitive ? 'Системный Vision: яркость, контраст, гамма и цвет.' : 'Vision и Color Studio: цвет, чёткость и LUT.',
    },
    { module: 'framegen', name: 'Генерация кадров', detail: 'D3D11 Optical Flow (x2, x3, x4, Auto-Hz) на GPU.' },
    { module: 'crosshair', name: 'Crosshair', detail: 'Настрой форму, цвет и размер прицела.' },
    { module: 'zoom', name: 'Zoom', detail: 'Приближай выбранный участок своей кнопкой.' },
    {
      module: 'fps',
      name: 'Метрики',
      detail: competitive ? 'Минимальный HUD в правом верхнем углу.' : 'FPS, время кадра и показатели компьютера.',
    },
    { module: 'optimizer', name: 'Оптимизатор · Beta', detail: 'Разгрузка фона, ОЗУ и питание в реальном времени.' },
    { module: 'clock', name: 'Часы · QoL', detail: 'Компактные системные часы поверх игр и рабочего стола.' },
    { module: 'effects', name: 'Focus', detail: 'Мягкое затемнение краёв экрана.' },
    { module: 'screenfit', name: 'ScreenFit', detail: 'Разрешение и частота с автоматическим возвратом.' },
    { module: 'cloud', name: 'Облако', detail: 'Сохраняй свои настройки.' },
  ];
}

// The cards keep their own order; the category only picks which of them show.
export function homeCards(category: Category): HomeCard[] {
  return allHomeCards(category).filter((card) => categoryModules[category].includes(card.module));
}
