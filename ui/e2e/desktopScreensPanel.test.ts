import { describe, it } from 'vitest';
import { useRealCore } from './desktopHarness';
import { checkGamePanelTabs } from './screenChecks';

useRealCore();

describe('the game panel', () => {
  it('the full layout with each tab', checkGamePanelTabs, 600_000);
});
