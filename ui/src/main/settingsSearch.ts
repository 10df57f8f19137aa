import type { Category } from './categories';
import { moduleTitles, type ModuleId } from './navigation';

export interface SearchCandidate {
  module: string;
  label: string;
}

const visionBasics = ['Гамма', 'Яркость изображения', 'Контраст', 'Насыщенность', 'Температура'];
const visionStudio = [
  'Сочность',
  'Предел белого',
  'Баланс белого',
  'Приглушение ярких участков',
  'Осветление теней',
  'Резкость',
  'Локальный контраст',
  'Интенсивность LUT',
  'Дополнительная теплота',
];

export function searchKeywords(category: Category): [ModuleId, string[]][] {
  return [
    ['vision', category === 'competitive' ? visionBasics : [...visionBasics, ...visionStudio]],
    [
      'framegen',
      [
        'Плавность движения',
        'Motion Blur',
        'Сглаживание движения',
        'Размытие в движении',
        'Кинематографичное сглаживание',
        '180 затвор',
        'Shutter',
        'HUD Guard',
        'Защита прицела',
        'D3D11 Motion',
      ],
    ],
    [
      'zoom',
      [
        'Коэффициент увеличения',
        'Шаг колеса',
        'Скорость стрелок',
        'Положение области по X',
        'Положение области по Y',
        'Ширина линзы',
        'Высота линзы',
        'Толщина рамки',
        'Затемнение вне линзы',
        'Мягкость края линзы',
      ],
    ],
    ['fps', ['Угол метрик', 'Размер шрифта метрик', 'Непрозрачность фона метрик', 'Падение FPS, %']],
    [
      'optimizer',
      ['Авто-буст при запуске игры', 'Приглушать фоновые программы', 'Освободить ОЗУ', 'Отключить Xbox Game DVR', 'Игровой режим Windows'],
    ],
  ];
}

export const collapseSpace = (text: string | null | undefined): string => (text ?? '').replace(/\s+/g, ' ').trim();

// What a slider row or a label answers to in the search.
export function settingLabel(element: Element): string {
  const given = element.getAttribute('data-setting-label');
  if (given !== null) return given;
  return collapseSpace(element.textContent).slice(0, 100);
}

const settingElements = (root: ParentNode) => root.querySelectorAll('.parameter, label');

// Labels of every mounted page, hidden ones included, in document order.
export function pageLabels(workspace: ParentNode): SearchCandidate[] {
  const found: SearchCandidate[] = [];
  for (const slot of workspace.querySelectorAll<HTMLElement>('.module-slot')) {
    const module = slot.dataset.module ?? '';
    for (const element of settingElements(slot)) {
      const label = settingLabel(element);
      if (label) found.push({ module, label });
    }
  }
  return found;
}

export function searchQuery(text: string): string {
  return text.trim().toLocaleLowerCase();
}

export const searchLimit = 20;

export function searchCandidates(category: Category, workspace: ParentNode | null): SearchCandidate[] {
  const titles = Object.entries(moduleTitles).map(([module, label]) => ({ module, label }));
  const keywords = searchKeywords(category).flatMap(([module, labels]) => labels.map((label) => ({ module, label })));
  return [...titles, ...keywords, ...(workspace ? pageLabels(workspace) : [])];
}

// Matches in candidate order, each (module, label) pair once, at most the limit; none below two
// characters of query.
export function matchSettings(candidates: readonly SearchCandidate[], query: string, allowedModules: readonly string[]): SearchCandidate[] {
  if (query.length < 2) return [];
  const seen = new Set<string>();
  const matches: SearchCandidate[] = [];
  for (const candidate of candidates) {
    if (!allowedModules.includes(candidate.module)) continue;
    if (!candidate.label.toLocaleLowerCase().includes(query)) continue;
    const key = `${candidate.module}\u0000${candidate.label}`;
    if (seen.has(key)) continue;
    seen.add(key);
    matches.push(candidate);
    if (matches.length === searchLimit) break;
  }
  return matches;
}

// Brings the chosen setting of the shown page into view and puts the focus on its control.
export function revealSettingControl(root: ParentNode, module: string, label: string): boolean {
  const slot = Array.from(root.querySelectorAll<HTMLElement>('.module-slot')).find(
    (candidate) => candidate.dataset.module === module && !candidate.hidden,
  );
  if (!slot) return false;
  const target = Array.from(settingElements(slot)).find((element) => settingLabel(element) === label);
  if (!target) return false;
  target.scrollIntoView({ block: 'center' });
  const controls = Array.from(target.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLButtonElement>('input, select, button'));
  // a label tied to its control by `for` holds no control of its own
  if (controls.length === 0 && target instanceof HTMLLabelElement && target.control) controls.push(target.control as HTMLInputElement);
  controls.find((control) => !control.disabled)?.focus({ preventScroll: true });
  return true;
}
