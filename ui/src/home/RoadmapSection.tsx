import { useState } from 'react';
import { roadmapFilters, roadmapStages, stagePasses, type RoadmapFilter } from './roadmap';

export function RoadmapSection({ navigate }: { navigate: (module: string) => void }) {
  const [filter, setFilter] = useState<RoadmapFilter>('all');
  return (
    <section className="roadmap-section">
      <div className="roadmap-head">
        <div>
          <h2>RoadMap развития Pylarix</h2>
          <p>Куда движется проект: реализованные модули и ближайшие обновления.</p>
        </div>
        <div className="roadmap-filters" role="group" aria-label="Фильтр этапов RoadMap">
          {roadmapFilters.map((option) => (
            <button key={option.id} type="button" aria-pressed={filter === option.id} onClick={() => setFilter(option.id)}>
              {option.label}
            </button>
          ))}
        </div>
      </div>
      <div className="roadmap-grid">
        {roadmapStages
          .filter((stage) => stagePasses(stage, filter))
          .map((stage) => (
            <article key={stage.id} className={stage.status === 'current' ? 'roadmap-card is-current' : 'roadmap-card'} data-stage={stage.id}>
              <header>
                <span className="roadmap-version">{stage.version}</span>
                <span className={`roadmap-status status-${stage.status}`}>{stage.statusLabel}</span>
              </header>
              <h3>{stage.title}</h3>
              <ul className="roadmap-list">
                {stage.items.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
              <footer>
                <span className="roadmap-eta">{stage.eta}</span>
                {stage.actionLabel && stage.actionModule && (
                  <button type="button" className="roadmap-link" onClick={() => navigate(stage.actionModule!)}>
                    {stage.actionLabel}
                  </button>
                )}
              </footer>
            </article>
          ))}
      </div>
    </section>
  );
}
