import { describe, expect, it, vi } from 'vitest';
import { categoryModules } from './navigation';
import { matchSettings, pageLabels, revealSettingControl, searchCandidates, searchQuery, type SearchCandidate } from './settingsSearch';

const storyModules = [...categoryModules.story, 'config'];

function workspace(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

describe('matching settings', () => {
  const candidates = searchCandidates('story', null);

  it('shows nothing below two characters', () => {
    expect(matchSettings(candidates, searchQuery(' г '), storyModules)).toEqual([]);
    expect(matchSettings(candidates, searchQuery('z'), storyModules)).toEqual([]);
  });

  it('matches anywhere in a label whatever the letter case, titles before keywords', () => {
    expect(matchSettings(candidates, searchQuery('  ЛИНЗ '), storyModules)).toEqual([
      { module: 'zoom', label: 'Ширина линзы' },
      { module: 'zoom', label: 'Высота линзы' },
      { module: 'zoom', label: 'Затемнение вне линзы' },
      { module: 'zoom', label: 'Мягкость края линзы' },
    ]);
    expect(matchSettings(candidates, searchQuery('zoom'), storyModules)).toEqual([{ module: 'zoom', label: 'Zoom · сюжетные игры' }]);
  });

  it('offers only the allowed modules', () => {
    expect(matchSettings(searchCandidates('competitive', null), 'zoom', [...categoryModules.competitive, 'config'])).toEqual([]);
    expect(matchSettings(candidates, 'облако', storyModules)).toEqual([]);
    expect(matchSettings(candidates, 'настро', storyModules)).toEqual([{ module: 'config', label: 'Настройки' }]);
  });

  it('narrows the Vision keywords in the competitive category', () => {
    const visionLabels = (category: 'story' | 'competitive') =>
      searchCandidates(category, null).filter((candidate) => candidate.module === 'vision').map((candidate) => candidate.label);
    expect(visionLabels('competitive')).toEqual(['Vision и LUT', 'Гамма', 'Яркость изображения', 'Контраст', 'Насыщенность', 'Температура']);
    expect(visionLabels('story')).toContain('Интенсивность LUT');
  });

  it('drops later duplicates and keeps the first twenty matches', () => {
    const many: SearchCandidate[] = [
      { module: 'fps', label: 'Порог 0' },
      { module: 'fps', label: 'Порог 0' },
      { module: 'vision', label: 'Порог 0' },
      ...Array.from({ length: 30 }, (_, index) => ({ module: 'fps', label: `Порог ${index + 1}` })),
    ];
    const found = matchSettings(many, 'порог', storyModules);
    expect(found).toHaveLength(20);
    expect(found.slice(0, 3)).toEqual([
      { module: 'fps', label: 'Порог 0' },
      { module: 'vision', label: 'Порог 0' },
      { module: 'fps', label: 'Порог 1' },
    ]);
    expect(found.at(-1)).toEqual({ module: 'fps', label: 'Порог 18' });
  });
});

describe('labels of the mounted pages', () => {
  it('reads slider rows and labels of every slot, hidden ones too, in document order', () => {
    const root = workspace(`
      <section class="module-slot" data-module="fps" hidden>
        <div class="parameter" data-setting-label="Падение FPS, %"><label>Падение   FPS</label></div>
        <label>
          Интервал
          обновления <input>
        </label>
        <label> </label>
      </section>
      <section class="module-slot" data-module="clock">
        <label>${'Очень длинная подпись '.repeat(10)}</label>
      </section>`);
    const labels = pageLabels(root);
    expect(labels.slice(0, 3)).toEqual([
      { module: 'fps', label: 'Падение FPS, %' },
      { module: 'fps', label: 'Падение FPS' },
      { module: 'fps', label: 'Интервал обновления' },
    ]);
    expect(labels).toHaveLength(4);
    expect(labels[3].label).toHaveLength(100);
    expect(labels[3].label.startsWith('Очень длинная подпись Очень')).toBe(true);
  });
});

describe('revealing the chosen setting', () => {
  it('scrolls the matching control of the shown slot into the centre and focuses its first enabled field', () => {
    const root = workspace(`
      <section class="module-slot" data-module="clock" hidden><div class="parameter" data-setting-label="Масштаб"><input id="hidden-one"></div></section>
      <section class="module-slot" data-module="fps">
        <label>Хост для ping <input id="host" disabled><select id="pick"></select></label>
      </section>`);
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    expect(revealSettingControl(root, 'fps', 'Хост для ping')).toBe(true);
    expect(scrolled).toHaveBeenCalledWith({ block: 'center' });
    expect(document.activeElement?.id).toBe('pick');

    scrolled.mockClear();
    expect(revealSettingControl(root, 'clock', 'Масштаб')).toBe(false);
    expect(revealSettingControl(root, 'fps', 'Угол метрик')).toBe(false);
    expect(scrolled).not.toHaveBeenCalled();
  });

  it('focuses the control a label names by its id', () => {
    const root = workspace(`
      <section class="module-slot" data-module="config">
        <label for="theme-select">Тема интерфейса</label><select id="theme-select"></select>
      </section>`);
    Element.prototype.scrollIntoView = vi.fn();
    expect(revealSettingControl(root, 'config', 'Тема интерфейса')).toBe(true);
    expect(document.activeElement?.id).toBe('theme-select');
  });
});
