// The hotkey texts the recorder produces: optional "Ctrl+", "Shift+", "Alt+" in that order, then
// one main key named after the physical key whatever the keyboard layout.

const globalOnlyKeys = ['Tab', 'Enter', 'Insert', 'Home', 'End', 'PageUp', 'PageDown', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];

// The main-key name of a physical key code (KeyboardEvent.code); null for a key no text can hold.
// Visual mode is for keys the zoom engine and the HUD poll themselves.
export function keyNameFromCode(code: string, visual: boolean): string | null {
  let found = /^Key([A-Z])$/.exec(code) ?? /^Digit([0-9])$/.exec(code);
  if (found) return found[1];
  found = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (found) return code;
  if (code === 'Space') return 'Space';
  if (!visual && globalOnlyKeys.includes(code)) return code;
  return null;
}

export function hotkeyText(name: string, held: { ctrl: boolean; shift: boolean; alt: boolean }): string {
  return [held.ctrl && 'Ctrl', held.shift && 'Shift', held.alt && 'Alt', name].filter(Boolean).join('+');
}

const modifierParts = ['CTRL', 'SHIFT', 'ALT', 'META', 'SUPER'];

export interface CanonicalHotkey {
  primary: string;
  canonical: string;
}

// Only for comparing two texts; never stored or sent.
export function canonicalHotkey(text: string): CanonicalHotkey {
  const parts = text
    .toUpperCase()
    .replaceAll('CONTROL', 'CTRL')
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '');
  const modifiers = parts.filter((part) => modifierParts.includes(part)).sort();
  const others = parts.filter((part) => !modifierParts.includes(part));
  return { primary: others.join('+'), canonical: [...modifiers, ...others].join('+') };
}

export interface KeyAssignment {
  label: string;
  key: string;
  // keys the zoom engine and the HUD accept with extra modifiers held: the same main key is enough
  permissive?: boolean;
}

// One line per clashing pair, the later entry first, in entry order.
export function findHotkeyConflicts(entries: readonly KeyAssignment[]): string[] {
  const lines: string[] = [];
  const forms = entries.map((entry) => canonicalHotkey(entry.key));
  for (let later = 1; later < entries.length; later++) {
    for (let earlier = 0; earlier < later; earlier++) {
      const a = forms[later];
      const b = forms[earlier];
      if (!a.primary || !b.primary) continue;
      const permissive = entries[later].permissive || entries[earlier].permissive;
      if (a.canonical === b.canonical || (permissive && a.primary === b.primary)) {
        lines.push(`${entries[later].label} ↔ ${entries[earlier].label}: ${entries[later].key} / ${entries[earlier].key}`);
      }
    }
  }
  return lines;
}
