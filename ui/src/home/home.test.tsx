import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CategoryChooser } from './CategoryChooser';
import { HomePage } from './HomePage';
import { QuickStart } from './QuickStart';
import { readQuickStart } from './quickStart';
import { RoadmapSection } from './RoadmapSection';

const cardsOf = (container: HTMLElement) =>
  Array.from(container.querySelectorAll('.module-launch')).map((card) => [card.getAttribute('data-module'), card.querySelector('span')!.textContent]);

describe('home of each category', () => {
  it('competitive: no quick start, its seven cards in order with the competitive texts', () => {
    const { container } = render(<HomePage category="competitive" navigate={() => undefined} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Соревновательные игры');
    expect(screen.getByText('Картинка под контролем. Минимум интерфейса поверх игры.')).toBeTruthy();
    expect(container.querySelector('.quick-start, .quick-start-restore')).toBeNull();
    expect(cardsOf(container)).toEqual([
      ['vision', 'Системный Vision: яркость, контраст, гамма и цвет.'],
      ['framegen', 'D3D11 Optical Flow (x2, x3, x4, Auto-Hz) на GPU.'],
      ['fps', 'Минимальный HUD в правом верхнем углу.'],
      ['optimizer', 'Разгрузка фона, ОЗУ и питание в реальном времени.'],
      ['clock', 'Компактные системные часы поверх игр и рабочего стола.'],
      ['effects', 'Мягкое затемнение краёв экрана.'],
      ['screenfit', 'Разрешение и частота с автоматическим возвратом.'],
    ]);
    expect(screen.queryByText('Crosshair и Zoom находятся в категории «Сюжетные игры».')).toBeNull();
  });

  it('all: the cloud card and the sentence about Crosshair and Zoom', () => {
    const { container } = render(<HomePage category="all" navigate={() => undefined} />);
    expect(cardsOf(container).map(([module]) => module)).toEqual(['vision', 'framegen', 'fps', 'optimizer', 'clock', 'effects', 'screenfit', 'cloud']);
    expect(screen.getByText('Crosshair и Zoom находятся в категории «Сюжетные игры».')).toBeTruthy();
    expect(screen.getByText('Цвет и чёткость под твой вкус.')).toBeTruthy();
  });

  it('story: the quick start, crosshair and zoom cards, no cloud; a card navigates to its module', () => {
    const navigate = vi.fn();
    const { container } = render(<HomePage category="story" navigate={navigate} />);
    expect(container.querySelector('.quick-start')).not.toBeNull();
    expect(cardsOf(container).map(([module]) => module)).toEqual(['vision', 'framegen', 'crosshair', 'zoom', 'fps', 'optimizer', 'clock', 'effects', 'screenfit']);
    expect(cardsOf(container)[0][1]).toBe('Vision и Color Studio: цвет, чёткость и LUT.');
    fireEvent.click(container.querySelector('.module-launch[data-module="zoom"]')!);
    expect(navigate).toHaveBeenCalledWith('zoom');
    expect(screen.getByText('Категории подбирают набор инструментов. Они не подтверждают совместимость с каждой игрой или её античитом.')).toBeTruthy();
  });
});

describe('quick start', () => {
  it.each<[string, string | null, { hidden: boolean; done: string[] }]>([
    ['missing', null, { hidden: false, done: [] }],
    ['with numbers and objects in done', '{"done":["vision",2,{"id":"apply"},"compare"]}', { hidden: false, done: ['vision', 'compare'] }],
    ['with hidden stored as 1', '{"hidden":1,"done":"vision"}', { hidden: true, done: [] }],
    ['not an object', '"hidden"', { hidden: false, done: [] }],
    ['null', 'null', { hidden: false, done: [] }],
    ['unreadable', '{hidden', { hidden: false, done: [] }],
  ])('reads a stored state %s', (_, stored, state) => {
    if (stored !== null) localStorage.setItem('pylar-quick-start', stored);
    expect(readQuickStart()).toEqual(state);
  });

  it('counts the remaining steps, says "Готово" with all done, and keeps the ticks through hiding', () => {
    localStorage.setItem('pylar-quick-start', '{"hidden":false,"done":["vision","apply"]}');
    const { container } = render(<QuickStart navigate={() => undefined} />);
    expect(screen.getByText('Осталось шагов: 1')).toBeTruthy();
    expect(Array.from(container.querySelectorAll('li')).map((step) => step.className)).toEqual(['is-done', 'is-done', '']);

    fireEvent.click(screen.getByRole('checkbox', { name: '3. Сравни с оригиналом' }));
    expect(screen.getByText('Готово')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('pylar-quick-start')!)).toEqual({ hidden: false, done: ['vision', 'apply', 'compare'] });

    fireEvent.click(screen.getByRole('button', { name: 'Скрыть' }));
    expect(container.querySelector('.quick-start')).toBeNull();
    expect(JSON.parse(localStorage.getItem('pylar-quick-start')!).hidden).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Показать быстрый старт' }));
    expect(screen.getAllByRole('checkbox').map((box) => (box as HTMLInputElement).checked)).toEqual([true, true, true]);
  });

  it('unticking removes every occurrence of the step; each step button navigates to Vision', () => {
    localStorage.setItem('pylar-quick-start', '{"done":["apply","vision","apply"]}');
    const navigate = vi.fn();
    render(<QuickStart navigate={navigate} />);
    fireEvent.click(screen.getByRole('checkbox', { name: '2. Примени к игре' }));
    expect(JSON.parse(localStorage.getItem('pylar-quick-start')!).done).toEqual(['vision']);
    for (const label of ['Открыть картинку ↗', 'К выбору игры ↗', 'Настроить клавишу ↗']) fireEvent.click(screen.getByRole('button', { name: label }));
    expect(navigate.mock.calls).toEqual([['vision'], ['vision'], ['vision']]);
  });
});

describe('roadmap', () => {
  const stagesShown = (container: HTMLElement) => Array.from(container.querySelectorAll('.roadmap-card')).map((card) => card.getAttribute('data-stage'));

  it('filters the stages and reports the active filter', () => {
    const { container } = render(<RoadmapSection navigate={() => undefined} />);
    const filters = within(screen.getByRole('group', { name: 'Фильтр этапов RoadMap' }));
    expect(stagesShown(container)).toEqual(['v1-3', 'v1-4', 'v1-5', 'v1-6']);
    for (const [label, stages] of [
      ['Готово', ['v1-3', 'v1-4']],
      ['В работе', ['v1-5']],
      ['Планы', ['v1-6']],
      ['Все', ['v1-3', 'v1-4', 'v1-5', 'v1-6']],
    ] as const) {
      fireEvent.click(filters.getByRole('button', { name: label }));
      expect(stagesShown(container)).toEqual(stages);
      expect(filters.getByRole('button', { name: label }).getAttribute('aria-pressed')).toBe('true');
    }
    expect(container.querySelector('.is-current')?.getAttribute('data-stage')).toBe('v1-4');
  });

  it('offers an action only on the stages that have one', () => {
    const navigate = vi.fn();
    render(<RoadmapSection navigate={navigate} />);
    fireEvent.click(screen.getByRole('button', { name: 'Открыть Буст · Beta ↗' }));
    fireEvent.click(screen.getByRole('button', { name: 'Открыть Картинку ↗' }));
    expect(navigate.mock.calls).toEqual([['optimizer'], ['vision']]);
    expect(document.querySelectorAll('.roadmap-link')).toHaveLength(2);
  });
});

describe('category chooser', () => {
  it.each<[boolean, string, string]>([
    [false, '', 'Категорию можно сменить в любой момент.'],
    [true, '', 'Переключаем инструменты…'],
    [true, 'Не удалось сменить категорию: нет связи', 'Не удалось сменить категорию: нет связи'],
  ])('switching %s with message %j reads %s', (switching, message, status) => {
    render(<CategoryChooser onChoose={() => undefined} switching={switching} message={message} />);
    expect(screen.getByRole('status').textContent).toBe(status);
    expect(screen.getAllByRole('button').map((button) => (button as HTMLButtonElement).disabled)).toEqual([switching, switching, switching]);
  });
});
