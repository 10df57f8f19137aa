import { act, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GamePanelView, statePollMs } from '../gamePanel/GamePanelView';
import { idleFrameSnapshot } from '../monitoring/sample';
import type { FakeBridge } from '../test/fakeBridge';
import { fakeVisualCore, idleStatus } from '../test/visualCore';
import { statusPollMs, useVisual, VisualProvider } from '../visual/VisualProvider';

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(async () => {});
};
const wait = async (ms: number) => {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  await flush();
};

let hidden = false;
async function setHidden(value: boolean) {
  hidden = value;
  await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
});
afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(document, 'hidden');
});

function VisualStatusLine() {
  const { status } = useVisual();
  return <p data-testid="shown">{status?.running ? 'running' : 'idle'}</p>;
}

interface PolledView {
  name: string;
  command: string;
  periodMs: number;
  view: () => ReactElement;
  // The core's answer changes to `changed`; `shown` reads what the view shows of it.
  change: (bridge: FakeBridge) => void;
  shown: () => boolean;
}

const views: PolledView[] = [
  {
    name: 'the visual provider (main window and game panel)',
    command: 'get_visual_capture_status',
    periodMs: statusPollMs,
    view: () => (
      <VisualProvider category="story">
        <VisualStatusLine />
      </VisualProvider>
    ),
    change: (bridge) => void (bridge.commands.get_visual_capture_status = () => ({ ...idleStatus, running: true })),
    shown: () => screen.getByTestId('shown').textContent === 'running',
  },
  {
    name: 'the game panel',
    command: 'game_panel_state',
    periodMs: statePollMs,
    view: () => <GamePanelView />,
    change: (bridge) =>
      void (bridge.commands.game_panel_state = () => ({ full: false, crosshair: false, hud: true, focus: {} })),
    shown: () => screen.getByRole('button', { name: /^Метрики поверх игры/ }).getAttribute('aria-pressed') === 'true',
  },
];

function core(): FakeBridge {
  const bridge = fakeVisualCore();
  bridge.commands.game_panel_state = () => ({ full: false, crosshair: false, hud: false, focus: {} });
  bridge.commands.experience_get = () => 'story';
  bridge.commands.frame_status = () => idleFrameSnapshot;
  bridge.commands.frame_targets = () => [];
  return bridge;
}

describe.each(views)('a poll of $name while its window is hidden', ({ command, periodMs, view, change, shown }) => {
  it.each([
    { start: 'shown', startHidden: false },
    { start: 'hidden', startHidden: true },
  ])('started $start: stops while hidden, asks at once on showing and shows the answer, then keeps its period', async ({ startHidden }) => {
    const bridge = core();
    hidden = startHidden;
    render(view());
    await flush();
    const calls = () => bridge.callsOf(command).length;
    if (!startHidden) {
      await wait(periodMs * 2);
      await setHidden(true);
    }
    const whenHidden = calls();
    change(bridge);
    await wait(periodMs * 5);
    expect(calls()).toBe(whenHidden);
    expect(shown()).toBe(false);

    await setHidden(false);
    expect(calls()).toBe(whenHidden + 1);
    expect(shown()).toBe(true);
    await wait(periodMs - 1);
    expect(calls()).toBe(whenHidden + 1);
    await wait(1);
    expect(calls()).toBe(whenHidden + 2);
  });
});
