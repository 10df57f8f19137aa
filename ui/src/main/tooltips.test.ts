import { describe, expect, it } from 'vitest';
import { fillTooltips } from './tooltips';

function titlesAfterFilling(html: string): (string | null)[] {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.append(root);
  fillTooltips(root);
  return Array.from(root.querySelectorAll('input, select, textarea')).map((control) => control.getAttribute('title'));
}

describe('tooltips', () => {
  it.each<[string, string, (string | null)[]]>([
    ['keeps a title that is there', '<label>Хост для ping <input title="Свой"></label>', ['Свой']],
    ['skips search fields', '<label>Поиск <input type="search"></label>', [null]],
    ['takes the title of its titled ancestor', '<div title="Общий"><label>Хост для ping <select></select></label></div>', ['Общий']],
    ['takes the title of its slider row', '<div class="parameter" title="Яркость экрана"><input type="range"></div>', ['Яркость экрана']],
    ['gives nothing inside a slider row without a title', '<div class="parameter"><label>Гамма <input type="range"></label></div>', [null]],
    [
      'uses the explanation of a known label, white space collapsed',
      '<label>\n  Хост   для ping\n <input></label>',
      ['Узел для проверки сетевой задержки. Он не определяется автоматически как сервер игры.'],
    ],
    ['makes one from any other label', '<label>Имя пресета <input></label>', ['Имя пресета. Для применения используйте действия этого раздела.']],
    ['falls back to the accessible label', '<textarea aria-label="Минимум анимаций"></textarea>', ['Отключает переходы разделов и декоративные анимации главного окна.']],
    ['reads a label tied by id', '<label for="c">Компактный интерфейс</label><input id="c" type="checkbox">', ['Уменьшает отступы в главном окне.']],
    ['leaves an unlabelled field alone', '<input>', [null]],
  ])('%s', (_, html, titles) => {
    expect(titlesAfterFilling(html)).toEqual(titles);
  });
});
