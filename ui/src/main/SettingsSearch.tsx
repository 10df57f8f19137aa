import { useContext, useEffect, useMemo, useRef, useState } from 'react';
import { revealSetting } from '../shell/pageEvents';
import { ExperienceContext } from './categories';
import { moduleTitles, type ModuleId } from './navigation';
import { matchSettings, revealSettingControl, searchCandidates, searchQuery, type SearchCandidate } from './settingsSearch';

export const revealDelay = 80;

interface Props {
  onNavigate: (module: string) => void;
  allowedModules: readonly string[];
}

export function SettingsSearch({ onNavigate, allowedModules }: Props) {
  const category = useContext(ExperienceContext);
  const [text, setText] = useState('');
  const revealTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(revealTimer.current), []);

  const query = searchQuery(text);
  const matches = useMemo(
    () => (query.length < 2 ? [] : matchSettings(searchCandidates(category, document), query, allowedModules)),
    [query, category, allowedModules],
  );

  const choose = (match: SearchCandidate) => {
    onNavigate(match.module);
    revealSetting({ module: match.module, label: match.label });
    setText('');
    clearTimeout(revealTimer.current);
    // the page of the module is shown first
    revealTimer.current = setTimeout(() => revealSettingControl(document, match.module, match.label), revealDelay);
  };

  return (
    <div className="settings-search">
      <input
        type="search"
        aria-label="Поиск настроек"
        placeholder="Найти настройку…"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') setText('');
        }}
      />
      {query.length >= 2 && (
        <div className="search-results" role="group" aria-label="Результаты поиска">
          {matches.length === 0 ? (
            <p role="status">Ничего не найдено</p>
          ) : (
            matches.map((match) => (
              <button key={`${match.module}\u0000${match.label}`} type="button" onClick={() => choose(match)}>
                <span>{match.label}</span>
                <small>{moduleTitles[match.module as ModuleId] ?? match.module}</small>
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}
