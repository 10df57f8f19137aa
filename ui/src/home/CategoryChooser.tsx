import type { Category } from '../main/categories';

interface Choice {
  category: Category;
  symbol: string | null;
  name: string;
  line: string;
  link: string;
}

const choices: readonly Choice[] = [
  {
    category: 'story',
    symbol: '◉',
    name: 'Сюжетные игры',
    line: 'Vision и LUT, Crosshair, Zoom, Focus, метрики и ScreenFit.',
    link: 'Цвет, атмосфера и детали ↗',
  },
  {
    category: 'competitive',
    symbol: '⌁',
    name: 'Соревновательные игры',
    line: 'Vision, Focus, ScreenFit и компактные метрики справа сверху.',
    link: 'Нужные настройки перед матчем ↗',
  },
  {
    category: 'all',
    symbol: null,
    name: 'Все функции',
    line: 'Общий каталог и облачные настройки. Crosshair и Zoom — в сюжетном разделе.',
    link: 'Открыть каталог ↗',
  },
];

interface Props {
  onChoose: (category: Category) => void;
  switching: boolean;
  message: string;
}

export function CategoryChooser({ onChoose, switching, message }: Props) {
  const status = message || (switching ? 'Переключаем инструменты…' : 'Категорию можно сменить в любой момент.');
  return (
    <section className="experience-menu" aria-labelledby="experience-title">
      <div className="experience-intro">
        <h1 id="experience-title">
          Настрой картинку
          <br />
          <em>под свою игру.</em>
        </h1>
        <p>Выбери, во что играешь. Pylarix покажет подходящие инструменты.</p>
      </div>
      <div className="experience-choices">
        {choices.map((choice) => (
          <button
            key={choice.category}
            type="button"
            className={choice.category === 'all' ? 'experience-choice all-choice' : 'experience-choice'}
            data-category={choice.category}
            disabled={switching}
            onClick={() => onChoose(choice.category)}
          >
            {choice.symbol && (
              <span className="experience-symbol" aria-hidden="true">
                {choice.symbol}
              </span>
            )}
            <strong>{choice.name}</strong>
            <span>{choice.line}</span>
            <small>{choice.link}</small>
          </button>
        ))}
      </div>
      <p className="experience-status" role="status">
        {status}
      </p>
    </section>
  );
}
