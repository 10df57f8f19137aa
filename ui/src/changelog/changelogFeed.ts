import { useCallback, useEffect, useState } from 'react';
import { inDesktopApp, invokeCommand } from '../shell/bridge';
import { readStored, storageKeys, storedDefaults, writeStored } from '../shell/storage';
import { builtInChangelog, type Release } from './builtInChangelog';
import { compareVersions, highestVersion } from './versions';

export interface ChangelogFeed {
  entries: readonly Release[];
  source: string;
  message: string;
}

export const bundledFeed: ChangelogFeed = { entries: builtInChangelog, source: 'bundled', message: 'Локальная копия из этой версии приложения' };
export const unreachableFeed: ChangelogFeed = { entries: builtInChangelog, source: 'bundled', message: 'Локальная копия: сервер недоступен' };

function feedOf(reply: unknown): ChangelogFeed {
  const list = reply as Partial<ChangelogFeed> | null;
  if (!list || typeof list !== 'object' || !Array.isArray(list.entries)) throw new Error('Ошибка ответа');
  return { entries: list.entries, source: String(list.source ?? ''), message: typeof list.message === 'string' ? list.message : '' };
}

function entriesHighest(feed: ChangelogFeed): string {
  return highestVersion(feed.entries.map((entry) => entry?.version));
}

// The main view's changelog: loaded once at mount and on request, and the version last seen.
export function useChangelogFeed(shown: boolean) {
  const [feed, setFeed] = useState<ChangelogFeed>(bundledFeed);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [seen, setSeen] = useState(() => {
    const stored = readStored<unknown>(storageKeys.changelogSeen, storedDefaults.changelogSeen);
    return typeof stored === 'string' ? stored : storedDefaults.changelogSeen;
  });

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      if (!inDesktopApp()) throw new Error('Pylarix core is not available');
      setFeed(feedOf(await invokeCommand('changelog_fetch')));
    } catch {
      setFeed(unreachableFeed);
    } finally {
      setLoading(false);
      setLoaded(true);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  useEffect(() => {
    if (!shown || !loaded) return;
    const highest = entriesHighest(feed);
    if (compareVersions(highest, seen) > 0) {
      setSeen(highest);
      writeStored(storageKeys.changelogSeen, highest);
    }
  }, [shown, loaded, feed, seen]);

  const hasNew = compareVersions(entriesHighest(feed), seen) > 0;
  return { feed, loading, reload, hasNew };
}
