import { describe, expect, it } from 'vitest';
import { canonicalHotkey, findHotkeyConflicts, keyNameFromCode } from './hotkeys';

describe('keyNameFromCode', () => {
  it.each<[string, string | null, string | null]>([
    // code, normal mode, visual mode
    ['KeyA', 'A', 'A'],
    ['KeyZ', 'Z', 'Z'],
    ['Digit0', '0', '0'],
    ['Digit9', '9', '9'],
    ['F1', 'F1', 'F1'],
    ['F24', 'F24', 'F24'],
    ['F25', null, null],
    ['F0', null, null],
    ['Space', 'Space', 'Space'],
    ['Tab', 'Tab', null],
    ['Enter', 'Enter', null],
    ['PageDown', 'PageDown', null],
    ['ArrowLeft', 'ArrowLeft', null],
    ['Numpad1', null, null],
    ['Minus', null, null],
    ['Escape', null, null],
    ['Backspace', null, null],
    ['ShiftLeft', null, null],
    ['Keya', null, null],
  ])('%s gives %s normally and %s in visual mode', (code, normal, visual) => {
    expect(keyNameFromCode(code, false)).toBe(normal);
    expect(keyNameFromCode(code, true)).toBe(visual);
  });
});

describe('canonicalHotkey', () => {
  it.each([
    ['shift+ctrl+a', 'A', 'CTRL+SHIFT+A'],
    ['Ctrl+Shift+A', 'A', 'CTRL+SHIFT+A'],
    ['Control + Alt + F5', 'F5', 'ALT+CTRL+F5'],
    ['Super+Meta+Shift+Ctrl+Alt+X', 'X', 'ALT+CTRL+META+SHIFT+SUPER+X'],
    ['Ctrl+Shift', '', 'CTRL+SHIFT'],
    ['', '', ''],
    ['F8', 'F8', 'F8'],
    ['Ctrl++K', 'K', 'CTRL+K'],
    // not a modifier: kept in place as part of the primary key
    ['A+Ctrl+B', 'A+B', 'CTRL+A+B'],
  ])('%j: primary %j, canonical %j', (text, primary, canonical) => {
    expect(canonicalHotkey(text)).toEqual({ primary, canonical });
  });
});

describe('findHotkeyConflicts', () => {
  it.each([
    {
      name: 'texts equal once canonical',
      entries: [
        { label: 'Панель', key: 'shift+ctrl+a' },
        { label: 'Метрики', key: 'Ctrl+Shift+A' },
      ],
      lines: ['Метрики ↔ Панель: Ctrl+Shift+A / shift+ctrl+a'],
    },
    {
      name: 'a permissive zoom key and a global hotkey on the same main key',
      entries: [
        { label: 'Zoom', key: 'F8', permissive: true },
        { label: 'Метрики', key: 'Ctrl+F8' },
      ],
      lines: ['Метрики ↔ Zoom: Ctrl+F8 / F8'],
    },
    {
      name: 'two plain hotkeys on the same main key with other modifiers',
      entries: [
        { label: 'Панель', key: 'Ctrl+F8' },
        { label: 'Метрики', key: 'Alt+F8' },
      ],
      lines: [],
    },
    {
      name: 'modifiers alone and empty texts',
      entries: [
        { label: 'A', key: 'Ctrl+Shift' },
        { label: 'B', key: 'Ctrl+Shift', permissive: true },
        { label: 'C', key: '' },
        { label: 'D', key: '', permissive: true },
      ],
      lines: [],
    },
    {
      name: 'every pair, later entry first, in order',
      entries: [
        { label: 'A', key: 'F1' },
        { label: 'B', key: 'f1' },
        { label: 'C', key: 'Shift+F1', permissive: true },
      ],
      lines: ['B ↔ A: f1 / F1', 'C ↔ A: Shift+F1 / F1', 'C ↔ B: Shift+F1 / f1'],
    },
  ])('$name', ({ entries, lines }) => {
    expect(findHotkeyConflicts(entries)).toEqual(lines);
  });
});
