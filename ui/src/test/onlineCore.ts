import { FakeBridge } from './fakeBridge';

// The core's online commands as the page meets them, with replies in the shapes the core sends:
// the cloud copies, the update check and the changelog. A test replaces what it needs otherwise.

export const copyOne = { id: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', created_at: 1_790_000_000, size: 12_345 };

export function fakeCloudCore(): FakeBridge {
  const bridge = FakeBridge.install();
  bridge.commands.cloud_status = () => ({ pending: false, busy: false, hasRollback: false, message: '' });
  bridge.commands.cloud_backup = () => 'Настройки загружены в облако';
  bridge.commands.cloud_list = () => ({ used: 1_572_864, quota: 10_485_760, history: 5, snapshots: [copyOne] });
  bridge.commands.cloud_preview = () => ({ v: 1, app: {} });
  bridge.commands.cloud_restore = () => ({ storage: {}, crosshair: null });
  bridge.commands.cloud_undo_restore = () => ({ storage: {}, crosshair: null });
  bridge.commands.save_config = () => null;
  return bridge;
}

export function updateCheck(version: string | null, notes = '') {
  return { available: version !== null, version: version ?? '', currentVersion: '1.4.1', notes };
}

export function fakeUpdateCore(found: string | null = null): FakeBridge {
  const bridge = FakeBridge.install();
  bridge.commands.updater_check = () => updateCheck(found);
  bridge.commands.updater_download = () => null;
  bridge.commands.updater_install = () => null;
  bridge.commands.changelog_fetch = () => ({ entries: [], source: 'server', message: '' });
  return bridge;
}

export interface CommunityItemShape {
  id: string;
  title: string;
  game: string;
  process: string;
  author: string;
  note: string;
  values: Record<string, unknown>;
  official: boolean;
  liked: boolean;
  likes: number;
  installs: number;
  mine: boolean;
}

export function communityItem(index: number, overrides: Partial<CommunityItemShape> = {}): CommunityItemShape {
  return {
    id: index.toString(16).padStart(32, '0'),
    title: `Пресет ${index}`,
    game: 'Counter-Strike 2',
    process: 'cs2.exe',
    author: `Игрок ${index}`,
    note: '',
    values: { vibrance: 20, sharpness: 10 },
    official: false,
    liked: false,
    likes: 3,
    installs: 7,
    mine: false,
    ...overrides,
  };
}
