import coreList from '../../../src/modules/changelog/builtin_changelog.json';

export type ChangeKind = 'new' | 'improved' | 'fixed';

export interface ChangeItem {
  kind: ChangeKind;
  text: string;
}

export interface Release {
  version: string;
  date: string;
  title: string;
  items: ChangeItem[];
}

export const changeKindLabels: Record<ChangeKind, string> = {
  new: 'Добавлено',
  improved: 'Улучшено',
  fixed: 'Исправлено',
};

// Newest first. The core carries the same list as its own copy: both read this one file.
export const builtInChangelog: readonly Release[] = coreList as Release[];
