import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { colorDefaults, type Lut } from '../visual/visualConfig';
import { readColorStore, writeColorStore, type ColorStoreRecord } from './colorStore';

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  return () => vi.unstubAllGlobals();
});

const lut: Lut = { title: 'Тёплый', size: 2, domainMin: [0, 0, 0], domainMax: [1, 1, 1], values: Array(8).fill([0.5, 0.25, 0]) };

// Whether the database can be deleted at once: it cannot while a connection stays open.
const deletedWithoutWaiting = () =>
  new Promise<boolean>((resolve) => {
    const request = indexedDB.deleteDatabase('pylar-color-studio');
    request.onblocked = () => resolve(false);
    request.onsuccess = () => resolve(true);
  });

describe('the colour store', () => {
  it('holds nothing at first, then the record last written, tables included', async () => {
    expect(await readColorStore()).toBeUndefined();
    const record: ColorStoreRecord = {
      profiles: { 'cs2.exe': { ...colorDefaults, vibrance: 30, lut, lutStrength: 70 } },
      slots: { A: { ...colorDefaults, shadows: 12 }, B: null },
    };
    await writeColorStore(record);
    expect(await readColorStore()).toEqual(record);
    await writeColorStore({ profiles: {}, slots: { A: null, B: null } });
    expect(await readColorStore()).toEqual({ profiles: {}, slots: { A: null, B: null } });
  });

  it('keeps one record under "current" in the store "library" of version 1', async () => {
    await writeColorStore({ profiles: {}, slots: { A: null, B: null } });
    const database = await new Promise<IDBDatabase>((resolve) => {
      const request = indexedDB.open('pylar-color-studio');
      request.onsuccess = () => resolve(request.result);
    });
    expect(database.version).toBe(1);
    expect(Array.from(database.objectStoreNames)).toEqual(['library']);
    const keys = await new Promise((resolve) => {
      const request = database.transaction('library').objectStore('library').getAllKeys();
      request.onsuccess = () => resolve(request.result);
    });
    expect(keys).toEqual(['current']);
    database.close();
  });

  it('closes the database after every operation, failed ones too', async () => {
    await writeColorStore({ profiles: {}, slots: { A: null, B: null } });
    await readColorStore();
    // a record that cannot be cloned fails the write
    await expect(writeColorStore({ profiles: { 'x.exe': (() => 1) as never }, slots: { A: null, B: null } })).rejects.toBeDefined();
    expect(await deletedWithoutWaiting()).toBe(true);
  });

  it('rejects with the opening error when the database cannot be opened', async () => {
    const refusal = new DOMException('no database here', 'UnknownError');
    vi.stubGlobal('indexedDB', {
      open: () => {
        const request = {} as IDBOpenDBRequest & { error: DOMException };
        queueMicrotask(() => {
          Object.assign(request, { error: refusal });
          request.onerror?.(new Event('error') as never);
        });
        return request;
      },
    });
    await expect(readColorStore()).rejects.toBe(refusal);
    await expect(writeColorStore({ profiles: {}, slots: { A: null, B: null } })).rejects.toBe(refusal);
  });
});
