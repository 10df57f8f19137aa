import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MainView } from '../main/MainView';
import { FakeBridge } from '../test/fakeBridge';
import { builtInChangelog, type Release } from './builtInChangelog';
import { ChangelogPage } from './ChangelogPage';
import { useChangelogFeed } from './changelogFeed';
import { compareVersions, highestVersion, parseVersion } from './versions';

const flush = () => act(async () => {});

describe('version order', () => {
  it.each([
    ['1.1.15-realese', [1, 1, 15]],
    ['1.4.1', [1, 4, 1]],
    ['0.9.12', [0, 9, 12]],
    ['99999.0.1', [99999, 0, 1]],
    ['1.4', [0, 0, 0]],
    ['1.04.1', [0, 0, 0]],
    ['100000.0.0', [0, 0, 0]],
    ['1.4.1-beta', [0, 0, 0]],
    ['1.4.1-realese-realese', [0, 0, 0]],
    [' 1.4.1', [0, 0, 0]],
    [141, [0, 0, 0]],
    [null, [0, 0, 0]],
  ])('%j parses as %j', (text, parts) => {
    expect(parseVersion(text)).toEqual(parts);
  });

  it('"1.1.15-realese" orders as 1.1.15 and a two-part version after every valid one', () => {
    expect(compareVersions('1.1.15-realese', '1.1.15')).toBe(0);
    expect(compareVersions('1.1.15-realese', '1.1.16')).toBe(-1);
    expect(compareVersions('1.1.15-realese', '0.9.19')).toBe(1);
    expect(compareVersions('1.4', '0.0.1')).toBe(-1);
    expect(compareVersions('1.10.0', '1.9.9')).toBe(1);
    expect(highestVersion(['1.2.0', '1.10.0', 'x', '1.9.0'])).toBe('1.10.0');
    expect(highestVersion([])).toBe('0.0.0');
  });
});

describe('built-in changelog', () => {
  const counts: [string, string, number, number, number][] = [
    ['1.4.1', '2026-11-18', 4, 0, 0], ['1.4.0', '2026-11-18', 4, 0, 0], ['1.3.11', '2026-11-10', 1, 1, 0],
    ['1.2.9', '2026-11-10', 0, 3, 0], ['1.2.8', '2026-11-10', 0, 2, 1], ['1.2.7', '2026-11-10', 0, 1, 1],
    ['1.2.6', '2026-11-10', 0, 2, 1], ['1.2.5', '2026-11-10', 0, 2, 1], ['1.2.4', '2026-11-10', 0, 3, 0],
    ['1.2.3', '2026-11-09', 3, 1, 0], ['1.2.0', '2026-11-02', 3, 2, 0], ['1.1.21', '2026-11-02', 3, 0, 0],
    ['1.1.20', '2026-11-01', 0, 1, 1], ['1.1.19', '2026-11-01', 1, 1, 1], ['1.1.18', '2026-10-31', 2, 2, 1],
    ['1.1.17', '2026-10-30', 2, 3, 0], ['1.1.16', '2026-10-29', 2, 0, 0], ['1.1.15-realese', '2026-10-27', 6, 4, 1],
    ['0.9.19', '2026-10-27', 0, 1, 1], ['0.9.18', '2026-10-26', 2, 1, 1], ['0.9.17', '2026-10-26', 3, 0, 0],
    ['0.9.16', '2026-10-25', 0, 0, 1], ['0.9.15', '2026-10-25', 1, 2, 0], ['0.9.14', '2026-10-13', 1, 1, 1],
    ['0.9.13', '2026-10-13', 0, 1, 0], ['0.9.12', '2026-10-12', 2, 1, 0],
  ];

  it('holds the 26 releases newest first, with their dates and kinds of change', () => {
    const count = (entry: Release, kind: string) => entry.items.filter((item) => item.kind === kind).length;
    expect(builtInChangelog.map((entry) => [entry.version, entry.date, count(entry, 'new'), count(entry, 'improved'), count(entry, 'fixed')])).toEqual(counts);
    for (const entry of builtInChangelog) {
      expect(entry.title).not.toBe('');
      for (const item of entry.items) expect(item.text).not.toBe('');
    }
  });
});

function FeedHarness({ shown }: { shown: boolean }) {
  const { feed, loading, reload, hasNew } = useChangelogFeed(shown);
  return (
    <>
      {hasNew && <span>badge</span>}
      <ChangelogPage feed={feed} loading={loading} reload={() => void reload()} />
    </>
  );
}

const release = (version: string, title = 'Выпуск'): Release => ({ version, date: '2026-12-01', title, items: [{ kind: 'fixed', text: 'Исправление' }] });
const versionsShown = () => Array.from(document.querySelectorAll('.changelog-version')).map((badge) => badge.textContent);

describe('changelog feed', () => {
  it('with the service down shows the built-in 26 releases, the fallback text, and the badge until the page is opened', async () => {
    const core = FakeBridge.install();
    core.commands.changelog_fetch = () => {
      throw 'Command changelog_fetch not found';
    };
    const view = render(<FeedHarness shown={false} />);
    expect(screen.getByText('Проверяем список изменений…')).toBeTruthy();
    await flush();
    expect(screen.getByText('Локальная копия: сервер недоступен')).toBeTruthy();
    expect(document.querySelectorAll('.changelog-entry')).toHaveLength(26);
    expect(screen.getByText('badge')).toBeTruthy();
    view.rerender(<FeedHarness shown />);
    await flush();
    expect(screen.queryByText('badge')).toBeNull();
    expect(localStorage.getItem('pylar-changelog-seen')).toBe('"1.4.1"');
  });

  it('sorts what the core sends, shows its message, reloads on request and raises the seen version while open', async () => {
    const core = FakeBridge.install();
    localStorage.setItem('pylar-changelog-seen', '"1.4.1"');
    let entries = [release('1.1.15-realese'), release('1.5.0'), release('1.4'), release('1.4.2')];
    core.commands.changelog_fetch = () => ({ entries, source: 'server', message: 'С сервера' });
    render(<FeedHarness shown />);
    await flush();
    expect(screen.getByText('С сервера')).toBeTruthy();
    expect(versionsShown()).toEqual(['1.5.0', '1.4.2', '1.1.15-realese', '1.4']);
    expect(localStorage.getItem('pylar-changelog-seen')).toBe('"1.5.0"');
    entries = [release('1.6.0')];
    fireEvent.click(screen.getByRole('button', { name: 'Обновить список' }));
    await flush();
    expect(versionsShown()).toEqual(['1.6.0']);
    expect(localStorage.getItem('pylar-changelog-seen')).toBe('"1.6.0"');
    entries = [];
    fireEvent.click(screen.getByRole('button', { name: 'Обновить список' }));
    await flush();
    expect(screen.getByText('Записей пока нет.')).toBeTruthy();
    expect(localStorage.getItem('pylar-changelog-seen')).toBe('"1.6.0"');
  });

  it('shows the service\'s texts as plain text', async () => {
    const core = FakeBridge.install();
    core.commands.changelog_fetch = () => ({
      entries: [{ version: '1.5.0', date: '2026-12-01', title: '<b>жирно</b>', items: [{ kind: 'new', text: '<img src=x onerror=alert(1)>' }] }],
      source: 'server',
      message: '<i>курсив</i>',
    });
    render(<FeedHarness shown={false} />);
    await flush();
    expect(screen.getByRole('heading', { level: 3 }).textContent).toBe('<b>жирно</b>');
    expect(screen.getByText('<i>курсив</i>')).toBeTruthy();
    expect(document.querySelector('.changelog-entry img, .changelog-entry b')).toBeNull();
    expect(document.querySelector('.change-kind')!.textContent).toBe('Добавлено');
  });
});

describe('changelog in the main view', () => {
  it('the navigation entry carries the new badge until the changelog page is opened', async () => {
    const core = FakeBridge.install();
    core.commands.set_hotkeys = () => null;
    core.commands.changelog_fetch = () => ({ entries: [release('1.5.0')], source: 'server', message: '' });
    localStorage.setItem('pylar-nav-drawers', JSON.stringify(['settings']));
    render(<MainView query={{ experience: 'competitive', tab: null }} />);
    await flush();
    const entry = document.querySelector('.nav-drawer-item[data-module="changelog"]')!;
    expect(entry.querySelector('.nav-new')?.getAttribute('aria-label')).toBe('Есть новые изменения');
    fireEvent.click(entry);
    await flush();
    expect(entry.querySelector('.nav-new')).toBeNull();
    expect(localStorage.getItem('pylar-changelog-seen')).toBe('"1.5.0"');
  });
});
