import { collapseSpace } from './settingsSearch';

export const tooltipTexts: Record<string, string> = {
  'Кнопка Zoom': 'Основная кнопка и назначенные модификаторы обязательны. Дополнительные Ctrl/Shift/Alt допускаются; Windows подавляет Zoom.',
  'Режим кнопки': 'Удерживать — Zoom действует при нажатой кнопке. Переключатель — отдельное нажатие включает и выключает его.',
  'Вид увеличения': 'Линза увеличивает участок поверх прямого вывода. Весь экран показывает обработанный захват целиком.',
  'Область увеличения': 'Центр и прицел Pylarix находятся в середине экрана. Выбранная точка использует координаты X/Y, курсор перемещает линзу.',
  'Сравнение в игре · удерживать': 'Пока кнопка удерживается, захваченный обработанный слой скрыт и виден прямой оригинал игры.',
  'Процесс игры': 'Имя исполняемого файла, например cs2.exe. При его запуске выбирается сохранённый профиль.',
  'Интервал обновления': 'Частота опроса датчиков. Меньший интервал чаще обновляет HUD и увеличивает работу сборщика.',
  'Хост для ping': 'Узел для проверки сетевой задержки. Он не определяется автоматически как сервер игры.',
  'Разрешение и частота': 'Режимы, которые сообщает драйвер. При отсутствии подтверждения исходный режим восстановится через 20 секунд.',
  'Масштабирование драйвера': 'Растяжка или центрирование средствами драйвера. Игра может переопределить режим экрана.',
  'Минимум анимаций': 'Отключает переходы разделов и декоративные анимации главного окна.',
  'Компактный интерфейс': 'Уменьшает отступы в главном окне.',
};

const genericTooltipEnd = '. Для применения используйте действия этого раздела.';

function accessibleLabel(control: HTMLElement): string {
  const given = control.getAttribute('aria-label');
  if (given) return collapseSpace(given);
  const labelledBy = control.getAttribute('aria-labelledby');
  if (labelledBy) {
    const texts = labelledBy.split(/\s+/).map((id) => control.ownerDocument.getElementById(id)?.textContent ?? '');
    return collapseSpace(texts.join(' '));
  }
  const labels = (control as HTMLInputElement).labels;
  return labels && labels.length > 0 ? collapseSpace(labels[0].textContent) : '';
}

// Gives every untitled field of the root a title: the one its slider row or titled ancestor
// carries, else one made from its label.
export function fillTooltips(root: ParentNode): void {
  for (const control of root.querySelectorAll<HTMLElement>('input, select, textarea')) {
    if (control.hasAttribute('title') || (control instanceof HTMLInputElement && control.type === 'search')) continue;
    const described = control.parentElement?.closest('.parameter, [title]');
    if (described) {
      const title = described.getAttribute('title');
      if (title) control.title = title;
      continue;
    }
    const label = control.closest('label');
    const text = label ? collapseSpace(label.textContent) : accessibleLabel(control);
    if (text) control.title = tooltipTexts[text] ?? text + genericTooltipEnd;
  }
}
