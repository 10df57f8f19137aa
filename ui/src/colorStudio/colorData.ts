import { colorDefaultsWith, colorFields, processNamePattern, type ColorValues } from '../visual/visualConfig';

// The colour fields that can be described, sanitised and published, in this order.
export const colorLabels = {
  vibrance: 'Сочность',
  sharpness: 'Резкость',
  clarity: 'Локальный контраст',
  shadows: 'Осветление теней',
  highlights: 'Приглушение ярких',
  haloGuard: 'Защита от ореолов',
  shadowTemperature: 'Баланс теней',
  highlightTemperature: 'Баланс света',
  whiteBalance: 'Баланс белого',
  whiteLimit: 'Предел белого',
} as const;

export type LabelledField = keyof typeof colorLabels;
export type ColorNumbers = Partial<Record<LabelledField, number>>;

const labelledFields = Object.keys(colorLabels) as LabelledField[];
const signedFields: readonly string[] = ['shadowTemperature', 'highlightTemperature', 'whiteBalance'];
const isLabelled = (key: string): key is LabelledField => Object.hasOwn(colorLabels, key);

export const maxProfiles = 12;
export const maxProfilesFileBytes = 200_000;
export const profilesFileName = 'pylarix-color-profiles.json';

export interface ColorLook {
  name: string;
  values: Partial<ColorValues>;
}

// Quick looks: the colour defaults with these values.
export const quickLooks: readonly ColorLook[] = [
  { name: 'Сочный', values: { vibrance: 35, sharpness: 20, clarity: 15, shadows: 8, highlights: 8 } },
  { name: 'Чёткий', values: { vibrance: 20, sharpness: 35, clarity: 25, shadows: 5, highlights: 5 } },
  { name: 'Мягкий свет', values: { vibrance: 22, sharpness: 15, clarity: 10, shadows: 15, highlights: 20 } },
  { name: 'Ночная карта', values: { vibrance: 18, sharpness: 18, clarity: 12, shadows: 38, highlights: 25 } },
];

export interface GameColorPreset {
  id: string;
  name: string;
  process: string;
  note: string;
  // in the order of their change list
  values: ColorNumbers;
}

export const gameColorPresets: readonly GameColorPreset[] = [
  {
    id: 'cyberpunk',
    name: 'Cyberpunk 2077',
    process: 'cyberpunk2077.exe',
    note: 'Насыщенный неон и читаемые тени.',
    values: { vibrance: 30, sharpness: 18, clarity: 14, shadows: 16, highlights: 12, shadowTemperature: -8 },
  },
  {
    id: 'witcher3',
    name: 'The Witcher 3',
    process: 'witcher3.exe',
    note: 'Естественные цвета и мягкий свет.',
    values: { vibrance: 24, sharpness: 14, clarity: 10, shadows: 10, highlights: 14, highlightTemperature: 6 },
  },
  {
    id: 'eldenring',
    name: 'Elden Ring',
    process: 'eldenring.exe',
    note: 'Больше деталей в тёмных локациях.',
    values: { vibrance: 16, sharpness: 18, clarity: 16, shadows: 28, highlights: 18 },
  },
  {
    id: 'rdr2',
    name: 'Red Dead Redemption 2',
    process: 'rdr2.exe',
    note: 'Тёплая кинематографичная картинка.',
    values: { vibrance: 22, sharpness: 16, clarity: 10, shadows: 12, highlights: 16, highlightTemperature: 10, whiteBalance: 6 },
  },
  {
    id: 'gta5',
    name: 'GTA V',
    process: 'gta5.exe',
    note: 'Яркие цвета и чёткие края.',
    values: { vibrance: 34, sharpness: 24, clarity: 16, shadows: 8, highlights: 8 },
  },
  {
    id: 'hogwarts',
    name: 'Hogwarts Legacy',
    process: 'hogwartslegacy.exe',
    note: 'Контрастнее в замке, холоднее ночью.',
    values: { vibrance: 26, sharpness: 16, clarity: 14, shadows: 20, highlights: 14, shadowTemperature: -10 },
  },
  {
    id: 'darksouls',
    name: 'Dark Souls III',
    process: 'darksoulsiii.exe',
    note: 'Тёмные залы: поднять тени без выгорания.',
    values: { vibrance: 14, sharpness: 20, clarity: 16, shadows: 32, highlights: 22 },
  },
  {
    id: 'gow',
    name: 'God of War',
    process: 'gow.exe',
    note: 'Холодная палитра, чёткие детали.',
    values: { vibrance: 22, sharpness: 22, clarity: 14, shadows: 12, highlights: 12, whiteBalance: -6 },
  },
];

// A number within the field's range, or null for anything that is no number.
export function clampColorValue(field: string, value: unknown): number | null {
  let number: number;
  if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && value.trim() !== '') number = Number(value);
  else return null;
  if (!Number.isFinite(number)) return null;
  const lower = signedFields.includes(field) ? -100 : field === 'whiteLimit' ? 50 : 0;
  return Math.min(100, Math.max(lower, number));
}

// Untrusted values (a file, the community library) reduced to the labelled fields.
export function sanitizeColorValues(value: unknown): ColorNumbers {
  const clean: ColorNumbers = {};
  if (typeof value !== 'object' || value === null) return clean;
  for (const key of Object.keys(value)) {
    if (!isLabelled(key)) continue;
    const number = clampColorValue(key, (value as Record<string, unknown>)[key]);
    if (number !== null) clean[key] = number;
  }
  return clean;
}

export function changedColorValues(current: ColorValues, defaults: ColorValues): ColorNumbers {
  const changed: ColorNumbers = {};
  for (const field of labelledFields) {
    const number = clampColorValue(field, current[field]);
    if (number !== null && number !== defaults[field]) changed[field] = Math.round(number * 10) / 10;
  }
  return changed;
}

// One text per non-zero number, in the object's order; callers join them with " · ".
export function describeColorValues(values: object): string[] {
  const texts: string[] = [];
  for (const [key, value] of Object.entries(values)) {
    if (typeof value !== 'number' || value === 0) continue;
    const label = isLabelled(key) ? colorLabels[key] : key;
    const sign = value > 0 && signedFields.includes(key) ? '+' : '';
    texts.push(`${label}: ${sign}${value}`);
  }
  return texts;
}

// The profiles of a parsed profiles file that may join the existing ones, by final name. Tables
// never come in: an imported profile has no LUT.
export function importColorProfiles(parsed: unknown, existing: Record<string, ColorValues>): Record<string, ColorValues> {
  const file = parsed as { pylarColorProfiles?: unknown; profiles?: unknown } | null;
  if (typeof file !== 'object' || file === null || file.pylarColorProfiles !== 1 || typeof file.profiles !== 'object' || file.profiles === null) {
    throw new Error('Это не файл профилей Pylarix');
  }
  const accepted: Record<string, ColorValues> = {};
  let count = Object.keys(existing).length;
  for (const [rawName, entry] of Object.entries(file.profiles)) {
    const name = rawName.trim().toLowerCase();
    if (!processNamePattern.test(name) || typeof entry !== 'object' || entry === null) continue;
    if (!Object.hasOwn(existing, name) && !Object.hasOwn(accepted, name)) {
      if (count >= maxProfiles) continue;
      count += 1;
    }
    const profile = colorDefaultsWith({ lut: null, lutStrength: 0 });
    for (const field of colorFields) {
      if (field === 'lut' || field === 'lutStrength' || !Object.hasOwn(entry, field)) continue;
      const number = clampColorValue(field, (entry as Record<string, unknown>)[field]);
      if (number !== null) profile[field] = number;
    }
    accepted[name] = profile;
  }
  return accepted;
}

// A chosen profiles file read and checked; what is accepted, by name.
export async function readProfilesFile(file: Blob, existing: Record<string, ColorValues>): Promise<Record<string, ColorValues>> {
  if (file.size > maxProfilesFileBytes) throw new Error('Файл профилей больше 200 КБ');
  const accepted = importColorProfiles(JSON.parse(await file.text()), existing);
  if (Object.keys(accepted).length === 0) throw new Error('В файле нет подходящих профилей');
  return accepted;
}

// The export: every profile in field order, without its table.
export function profilesFileText(profiles: Record<string, ColorValues>): string {
  const written: Record<string, Record<string, unknown>> = {};
  for (const [name, profile] of Object.entries(profiles)) {
    const entry: Record<string, unknown> = {};
    for (const field of colorFields) entry[field] = profile[field];
    entry.lut = null;
    entry.lutStrength = 0;
    written[name] = entry;
  }
  return JSON.stringify({ pylarColorProfiles: 1, profiles: written }, null, 1);
}
