import { normalizeCrosshairDocument } from '../crosshair/crosshairDocument';
import { invokeCommand } from '../shell/bridge';
import { legacyStorageKey, readStored, storageKeys, syncedStorageKeys, writeStored } from '../shell/storage';

// What `cloud_status` answers.
export interface CloudStatus {
  pending: boolean;
  busy: boolean;
  hasRollback: boolean;
  message: string;
}

export const idleCloudStatus: CloudStatus = { pending: false, busy: false, hasRollback: false, message: '' };

// The service's list of copies as the core passes it on.
export interface CloudCopy {
  id: string;
  created_at: number;
  size: number;
}

export interface CloudCopyList {
  used: number;
  quota: number;
  history: number;
  snapshots: CloudCopy[];
}

// The settings a restore or an undo has just applied in the core.
export interface RestoredSettings {
  storage: Record<string, unknown>;
  crosshair: unknown;
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// The service's list as the page can draw it: whatever it holds, a list of copies with numbers.
export function readCopyList(reply: unknown): CloudCopyList {
  const list = (reply && typeof reply === 'object' ? reply : {}) as Partial<Record<keyof CloudCopyList, unknown>>;
  const snapshots = Array.isArray(list.snapshots) ? list.snapshots : [];
  return {
    used: count(list.used),
    quota: count(list.quota),
    history: count(list.history),
    snapshots: snapshots
      .filter((copy): copy is Record<string, unknown> => copy !== null && typeof copy === 'object')
      .map((copy) => ({ id: String(copy.id ?? ''), created_at: count(copy.created_at), size: count(copy.size) })),
  };
}

// The page's own share of a copy: each synchronised key that holds something, in key order.
export function collectSyncedStorage(): Record<string, unknown> {
  const collected: Record<string, unknown> = {};
  for (const key of syncedStorageKeys) {
    const value = readStored<unknown>(key, undefined);
    if (value !== undefined) collected[key] = value;
  }
  return collected;
}

function removeStored(key: string) {
  for (const name of [key, legacyStorageKey(key)]) {
    if (name === null) continue;
    try {
      window.localStorage.removeItem(name);
    } catch {
      // storage unavailable: the key stays as it is
    }
  }
}

// The crosshair is saved before any page key is touched: after a failed save the page keeps its
// own keys and stays loaded, so nothing in memory can later write over a half-restored copy.
export async function applyRestoredSettings(restored: RestoredSettings, reload: () => void): Promise<void> {
  const crosshair = normalizeCrosshairDocument(restored?.crosshair);
  crosshair.active = { ...crosshair.active, enabled: false, autoToggle: false };
  await invokeCommand('save_config', { config: crosshair });
  // only once the crosshair is saved: a failed save leaves the page's settings as they were
  writeStored(storageKeys.restorePaused, true);
  const storage = restored?.storage && typeof restored.storage === 'object' ? restored.storage : {};
  for (const key of syncedStorageKeys) {
    if (Object.prototype.hasOwnProperty.call(storage, key)) writeStored(key, storage[key]);
    else removeStored(key);
  }
  reload();
}

const mebibyte = 1_048_576;

export function copyListSummary(list: CloudCopyList): string {
  return `${(list.used / mebibyte).toFixed(1)} / ${(list.quota / mebibyte).toFixed(0)} МБ · до ${list.history} версий`;
}

export function copySize(bytes: number): string {
  return `${(bytes / mebibyte).toFixed(2)} МБ`;
}

export function copyCreated(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString('ru-RU');
}
