import { afterEach, describe, expect, it, vi } from 'vitest';
import { legacyStorageKey, readStored, storageKeys, syncedStorageKeys, writeStored } from './storage';

function countSettingsChanged() {
  const seen = vi.fn();
  window.addEventListener('pylar-settings-changed', seen);
  return seen;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('readStored', () => {
  it('parses the stored JSON text', () => {
    localStorage.setItem('pylar-ui', '{"theme":"light","compact":true}');
    expect(readStored('pylar-ui', {})).toEqual({ theme: 'light', compact: true });
    localStorage.setItem('pylar-restore-paused', 'false');
    expect(readStored('pylar-restore-paused', true)).toBe(false);
  });

  it('gives the fallback for a missing key', () => {
    const fallback = { lowFps: 45, overtemp: 85 };
    expect(readStored('pylar-fps-thresholds', fallback)).toBe(fallback);
  });

  it('removes a key holding text that is not JSON, and its legacy key', () => {
    localStorage.setItem('pylar-ui', '{theme: light');
    localStorage.setItem('vexor-ui', '{"theme":"dark"}');
    localStorage.setItem('pylar-vision', '{"brightness":90}');
    expect(readStored('pylar-ui', 'fallback')).toBe('fallback');
    expect(localStorage.getItem('pylar-ui')).toBeNull();
    expect(localStorage.getItem('vexor-ui')).toBeNull();
    expect(localStorage.getItem('pylar-vision')).toBe('{"brightness":90}');
  });

  it('removes a bad legacy value it fell back to', () => {
    localStorage.setItem('vexor-vision', 'not json');
    expect(readStored('pylar-vision', null)).toBeNull();
    expect(localStorage.getItem('vexor-vision')).toBeNull();
  });

  it('reads the legacy key when the key is absent or empty, without copying it', () => {
    localStorage.setItem('vexor-ui', '{"theme":"light"}');
    expect(readStored('pylar-ui', {})).toEqual({ theme: 'light' });
    expect(localStorage.getItem('pylar-ui')).toBeNull();

    localStorage.setItem('pylar-ui', '');
    expect(readStored('pylar-ui', {})).toEqual({ theme: 'light' });
    expect(localStorage.getItem('pylar-ui')).toBe('');
    expect(localStorage.getItem('vexor-ui')).toBe('{"theme":"light"}');
  });

  it('prefers the key over its legacy form', () => {
    localStorage.setItem('pylar-changelog-seen', '"1.4.1"');
    localStorage.setItem('vexor-changelog-seen', '"1.0.0"');
    expect(readStored('pylar-changelog-seen', '0.0.0')).toBe('1.4.1');
  });

  it('treats empty text as absent for a key without a legacy form', () => {
    localStorage.setItem('vision-profiles', '');
    localStorage.setItem('vexor-profiles', '{"game.exe":{}}');
    expect(readStored('vision-profiles', 'none')).toBe('none');
  });

  it('gives the fallback when storage itself fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readStored('pylar-ui', 'fallback')).toBe('fallback');
  });

  it.each([
    ['pylar-ui', 'vexor-ui'],
    ['pylar-fps-thresholds', 'vexor-fps-thresholds'],
    ['vision-profiles', null],
    ['vexor-ui', null],
  ])('legacy form of %s is %s', (key, legacy) => {
    expect(legacyStorageKey(key)).toBe(legacy);
  });
});

describe('writeStored', () => {
  it('lists the synchronised keys in their order', () => {
    expect(syncedStorageKeys).toEqual(['pylar-ui', 'pylar-vision', 'pylar-fps-thresholds', 'vision-profiles']);
  });

  it.each(Object.values(storageKeys))('writes %s as JSON and raises the event only for synchronised keys', (key) => {
    const seen = countSettingsChanged();
    writeStored(key, { value: 1 });
    expect(localStorage.getItem(key)).toBe('{"value":1}');
    expect(seen).toHaveBeenCalledTimes(syncedStorageKeys.includes(key) ? 1 : 0);
  });

  it('never writes the legacy key', () => {
    localStorage.setItem('vexor-ui', '{"old":true}');
    writeStored('pylar-ui', { fresh: true });
    expect(localStorage.getItem('vexor-ui')).toBe('{"old":true}');
    expect(readStored('pylar-ui', null)).toEqual({ fresh: true });
  });

  it('swallows a failed write and raises no event', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const seen = countSettingsChanged();
    expect(() => writeStored('pylar-vision', { brightness: 80 })).not.toThrow();
    expect(seen).not.toHaveBeenCalled();
  });

  it.each([
    ['a BigInt', { size: 1n }],
    ['a cycle', (() => { const loop: Record<string, unknown> = {}; loop.self = loop; return loop; })()],
    ['undefined', undefined],
  ])('stores nothing for a value that has no JSON text (%s)', (_, value) => {
    localStorage.setItem('pylar-ui', '{"kept":true}');
    const seen = countSettingsChanged();
    writeStored('pylar-ui', value);
    expect(localStorage.getItem('pylar-ui')).toBe('{"kept":true}');
    expect(seen).not.toHaveBeenCalled();
  });
});
