import { changeKindLabels, type Release } from './builtInChangelog';
import type { ChangelogFeed } from './changelogFeed';
import { compareVersions } from './versions';

export function ChangelogPage({ feed, loading, reload }: { feed: ChangelogFeed; loading: boolean; reload: () => void }) {
  const entries = [...feed.entries].sort((a: Release, b: Release) => compareVersions(b?.version, a?.version));
  return (
    <div className="module-page changelog-page" data-page="changelog">
      <div className="module-title">
        <div>
          <h1>Что нового</h1>
          <p aria-live="polite">{loading ? 'Проверяем список изменений…' : feed.message}</p>
        </div>
        <button type="button" disabled={loading} onClick={reload}>
          Обновить список
        </button>
      </div>
      {entries.length === 0 && !loading && <p>Записей пока нет.</p>}
      {entries.map((entry, index) => (
        <article key={`${String(entry?.version)}-${index}`} className="changelog-entry">
          <header>
            <span className="changelog-version">{String(entry?.version ?? '')}</span>
            <time dateTime={String(entry?.date ?? '')}>{String(entry?.date ?? '')}</time>
          </header>
          <h3>{String(entry?.title ?? '')}</h3>
          <ul>
            {(Array.isArray(entry?.items) ? entry.items : []).map((item, itemIndex) => (
              <li key={itemIndex}>
                <span className={`change-kind kind-${item?.kind}`}>{changeKindLabels[item?.kind] ?? String(item?.kind ?? '')}</span>
                {String(item?.text ?? '')}
              </li>
            ))}
          </ul>
        </article>
      ))}
    </div>
  );
}
