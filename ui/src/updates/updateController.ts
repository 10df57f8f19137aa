import { errorText, invokeCommand } from '../shell/bridge';
import { readStored, storageKeys, writeStored, type UpdateDeferral } from '../shell/storage';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'verifying' | 'installing' | 'complete' | 'error';

// What `updater_check` answers.
export interface UpdateCheck {
  available: boolean;
  // null when no update is offered
  version: string | null;
  currentVersion: string;
  notes: string;
}

// The payload of "updater-progress".
export interface UpdateProgress {
  version: string;
  phase: string;
  downloaded: number;
  total: number | null;
}

export interface UpdateState {
  phase: UpdatePhase;
  info: UpdateCheck | null;
  open: boolean;
  error: string;
  downloaded: number;
  total: number | null;
  checkedAt: number;
}

export const deferralMs = 86_400_000;
export const firstCheckDelayMs = 8_000;
export const checkPeriodMs = 14_400_000;
export const retryAfterFailureMs = 300_000;
export const badCheckReply = 'Не удалось получить сведения об обновлении. Повторите проверку.';

const busyPhases: readonly UpdatePhase[] = ['checking', 'downloading', 'verifying', 'installing'];

export function isBusyPhase(phase: UpdatePhase): boolean {
  return busyPhases.includes(phase);
}

function isDeferred(version: string, now: number): boolean {
  const stored = readStored<Partial<UpdateDeferral> | null>(storageKeys.updateDeferred, null);
  return (
    stored !== null &&
    typeof stored === 'object' &&
    stored.version === version &&
    typeof stored.until === 'number' &&
    Number.isFinite(stored.until) &&
    stored.until > now
  );
}

function isValidCheck(reply: unknown): reply is UpdateCheck {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return false;
  const check = reply as Partial<UpdateCheck>;
  if (typeof check.available !== 'boolean') return false;
  return !check.available || (typeof check.version === 'string' && check.version !== '');
}

function failureText(error: unknown): string {
  return errorText(error).replace(/^Error:\s*/, '');
}

// The update's phases, driven by the schedule, the card and the dialog; one operation at a time.
export class UpdateController {
  private current: UpdateState = { phase: 'idle', info: null, open: false, error: '', downloaded: 0, total: null, checkedAt: 0 };
  private locked = false;
  private lastCheckFailed = false;
  private listeners = new Set<() => void>();

  constructor(private readonly now: () => number = Date.now) {}

  get state(): UpdateState {
    return this.current;
  }

  get inFlight(): boolean {
    return this.locked;
  }

  // An automatic check on focus: after a failed check sooner than after a good one.
  dueOnFocus(): boolean {
    const { checkedAt } = this.current;
    if (checkedAt === 0) return true;
    return this.now() - checkedAt > (this.lastCheckFailed ? retryAfterFailureMs : checkPeriodMs);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<UpdateState>) {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  async check(forced: boolean): Promise<void> {
    if (this.locked || (!forced && this.current.open)) return;
    this.locked = true;
    this.update({ phase: 'checking', error: '' });
    try {
      const reply = await invokeCommand<unknown>('updater_check');
      if (!isValidCheck(reply)) throw new Error(badCheckReply);
      const open = reply.available && reply.version !== null && (forced || !isDeferred(reply.version, this.now()));
      this.lastCheckFailed = false;
      this.update({ info: reply, phase: reply.available ? 'available' : 'idle', open, downloaded: 0, total: null, checkedAt: this.now() });
    } catch (error) {
      this.lastCheckFailed = true;
      this.update({ phase: 'error', error: failureText(error), checkedAt: this.now() });
    } finally {
      this.locked = false;
    }
  }

  show(): void {
    if (this.current.info?.available && !this.locked) this.update({ open: true });
  }

  dismiss(): void {
    if (this.locked || isBusyPhase(this.current.phase)) return;
    const version = this.current.info?.version;
    if (version) writeStored(storageKeys.updateDeferred, { version, until: this.now() + deferralMs });
    this.update({ open: false });
  }

  async install(): Promise<void> {
    const info = this.current.info;
    if (this.locked || !info?.version || !info.available) return;
    this.locked = true;
    this.update({ phase: 'downloading', open: true, error: '', downloaded: 0, total: null });
    try {
      await invokeCommand('updater_download', { version: info.version });
      this.update({ phase: 'installing' });
      await invokeCommand('updater_install', { version: info.version });
      this.update({ phase: 'complete' });
    } catch (error) {
      this.update({ phase: 'error', error: failureText(error), open: true });
    } finally {
      this.locked = false;
    }
  }

  progress(payload: UpdateProgress): void {
    const { phase, info } = this.current;
    if (!this.locked || !payload || payload.version !== info?.version) return;
    if (phase !== 'downloading' && phase !== 'verifying') return;
    if (payload.phase === 'verifying') {
      this.update({ phase: 'verifying' });
    } else if (phase === 'downloading') {
      const downloaded = Math.max(0, Number(payload.downloaded) || 0);
      const total = typeof payload.total === 'number' && payload.total > 0 ? payload.total : null;
      this.update({ downloaded, total });
    }
  }
}

export function updatePhaseText(state: UpdateState): string {
  switch (state.phase) {
    case 'checking':
      return 'Проверяем наличие новой версии…';
    case 'downloading':
      return 'Скачиваем обновление…';
    case 'verifying':
      return 'Проверяем цифровую подпись…';
    case 'installing':
      return 'Запускаем установку. Pylarix перезапустится.';
    case 'complete':
      return 'Обновление установлено. Pylarix перезапускается.';
    default:
      return state.info?.available ? 'Доступна новая версия Pylarix.' : 'Установлена актуальная версия.';
  }
}

export function downloadPercent(downloaded: number, total: number | null): number | null {
  if (typeof total !== 'number' || !Number.isFinite(total) || total <= 0) return null;
  return Math.min(100, Math.max(0, Math.trunc((downloaded / total) * 100)));
}

export function megabytes(bytes: number): string {
  return (bytes / 1_048_576).toFixed(1).replace('.', ',');
}
