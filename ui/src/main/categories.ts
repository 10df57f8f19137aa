import { createContext } from 'react';

export type Category = 'story' | 'competitive' | 'all';

export const categories: readonly Category[] = ['story', 'competitive', 'all'];

export const categoryTitles: Record<Category, string> = {
  story: 'Сюжетные игры',
  competitive: 'Соревновательные игры',
  all: 'Все функции',
};

export function isCategory(value: unknown): value is Category {
  return typeof value === 'string' && (categories as readonly string[]).includes(value);
}

// The current category, or the last chosen one while the chooser shows.
export const ExperienceContext = createContext<Category>('all');
