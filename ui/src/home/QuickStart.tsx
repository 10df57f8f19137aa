import { useState } from 'react';
import type { QuickStartState } from '../shell/storage';
import { quickStartSteps, readQuickStart, remainingSteps, withStepTicked, writeQuickStart } from './quickStart';

export function QuickStart({ navigate }: { navigate: (module: string) => void }) {
  const [state, setState] = useState(readQuickStart);
  const change = (next: QuickStartState) => {
    setState(next);
    writeQuickStart(next);
  };

  if (state.hidden) {
    return (
      <button type="button" className="quick-start-restore" onClick={() => change({ ...state, hidden: false })}>
        Показать быстрый старт
      </button>
    );
  }
  const remaining = remainingSteps(state.done);
  return (
    <section className="quick-start" aria-labelledby="quick-start-title">
      <div className="quick-start-head">
        <h2 id="quick-start-title">Быстрый старт</h2>
        <span className="quick-start-count">{remaining === 0 ? 'Готово' : `Осталось шагов: ${remaining}`}</span>
        <button type="button" className="secondary" onClick={() => change({ ...state, hidden: true })}>
          Скрыть
        </button>
      </div>
      <ol>
        {quickStartSteps.map((step, index) => {
          const done = state.done.includes(step.id);
          return (
            <li key={step.id} className={done ? 'is-done' : undefined}>
              <label className="quick-start-step">
                <input
                  type="checkbox"
                  checked={done}
                  onChange={(event) => change({ ...state, done: withStepTicked(state.done, step.id, event.target.checked) })}
                />
                <strong>{`${index + 1}. ${step.title}`}</strong>
              </label>
              <p>{step.text}</p>
              <button type="button" onClick={() => navigate(step.module)}>
                {`${step.button} ↗`}
              </button>
            </li>
          );
        })}
      </ol>
    </section>
  );
}
