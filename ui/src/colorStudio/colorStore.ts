import type { ColorValues } from '../visual/visualConfig';

// The user's colour profiles and A/B slots, kept on this computer only: one record under
// "current" in the store "library" of the database "pylar-color-studio".

export interface ColorSlots {
  A: ColorValues | null;
  B: ColorValues | null;
}

export interface ColorStoreRecord {
  profiles: Record<string, ColorValues>;
  slots: ColorSlots;
}

const databaseName = 'pylar-color-studio';
const storeName = 'library';
const recordKey = 'current';

function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(databaseName, 1);
    request.onupgradeneeded = () => {
      request.result.createObjectStore(storeName);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// Runs one transaction; settles when it completes, aborts or fails, and closes the database
// whatever the outcome.
async function inTransaction<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest | void): Promise<T | undefined> {
  const database = await openDatabase();
  try {
    return await new Promise<T | undefined>((resolve, reject) => {
      const transaction = database.transaction(storeName, mode);
      const request = work(transaction.objectStore(storeName));
      transaction.oncomplete = () => resolve(request ? (request.result as T | undefined) : undefined);
      transaction.onabort = () => reject(transaction.error ?? new Error('Хранилище недоступно'));
      transaction.onerror = () => reject(transaction.error ?? new Error('Хранилище недоступно'));
    });
  } finally {
    database.close();
  }
}

export function readColorStore(): Promise<ColorStoreRecord | undefined> {
  return inTransaction<ColorStoreRecord>('readonly', (store) => store.get(recordKey));
}

export async function writeColorStore(record: ColorStoreRecord): Promise<void> {
  await inTransaction('readwrite', (store) => {
    store.put(record, recordKey);
  });
}
