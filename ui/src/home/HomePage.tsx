import { categoryTitles, type Category } from '../main/categories';
import { homeCards } from './homeCards';
import { QuickStart } from './QuickStart';
import { RoadmapSection } from './RoadmapSection';

export function HomePage({ category, navigate }: { category: Category; navigate: (module: string) => void }) {
  return (
    <div className="module-page home-page">
      <header className="home-hero">
        <h1>{categoryTitles[category]}</h1>
        <p>{category === 'competitive' ? 'Картинка под контролем. Минимум интерфейса поверх игры.' : 'Цвет и чёткость под твой вкус.'}</p>
      </header>
      {category === 'story' && <QuickStart navigate={navigate} />}
      <div className="experience-module-grid">
        {homeCards(category).map((card) => (
          <button key={card.module} type="button" className="module-launch" data-module={card.module} onClick={() => navigate(card.module)}>
            <strong>{card.name}</strong>
            <span>{card.detail}</span>
            <small>Открыть ↗</small>
          </button>
        ))}
      </div>
      <RoadmapSection navigate={navigate} />
      {category === 'all' && <p className="home-note">Crosshair и Zoom находятся в категории «Сюжетные игры».</p>}
      <p className="home-note">Категории подбирают набор инструментов. Они не подтверждают совместимость с каждой игрой или её античитом.</p>
    </div>
  );
}
