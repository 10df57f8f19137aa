import { act, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { GamePanelView, statePollMs } from '../gamePanel/GamePanelView';
import { idleFrameSnapshot } from '../monitoring/sample';
import { metricsSample } from '../test/metricsSample';
import { MotionPage, statusPollMs as motionPollMs } from '../motion/MotionPage';
import { ScreenFitPage } from '../screenfit/ScreenFitPage';
import { statusPollMs as screenFitPollMs } from '../screenfit/screenfitModes';
import { NightCard, nightPollMs } from '../vision/NightCard';
import type { FakeBridge } from '../test/fakeBridge';
import { fakeDocumentVisibility } from '../test/documentVisibility';
import { fakeVisualCore, idleStatus } from '../test/visualCore';
import { statusPollMs, useVisual, VisualProvider } from '../visual/VisualProvider';

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(async () => {});
};
const wait = async (ms: number) => {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  await flush();
};

const page = fakeDocumentVisibility();
async function setHidden(value: boolean) {
  await page.setHidden(value);
  await flush();
}

function VisualStatusLine() {
  const { status } = useVisual();
  return <p data-testid="shown">{status?.running ? 'running' : 'idle'}</p>;
}

interface PolledView {
  name: string;
  command: string;
  periodMs: number;
  // Asked this often while the page starts, shown or not.
  atStart: number;
  view: () => ReactElement;
  // `change` makes the core answer something new; `shown` tells whether the view shows it.
  change: (bridge: FakeBridge) => void;
  shown: () => boolean;
}

const views: PolledView[] = [
  {
    name: 'the visual provider (main window and game panel)',
    command: 'get_visual_capture_status',
    atStart: 1,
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
    atStart: 1,
    periodMs: statePollMs,
    view: () => <GamePanelView />,
    change: (bridge) =>
      void (bridge.commands.game_panel_state = () => ({ full: false, crosshair: false, hud: true, focus: {} })),
    shown: () => screen.getByRole('button', { name: /^Метрики поверх игры/ }).getAttribute('aria-pressed') === 'true',
  },
  {
    name: 'the ScreenFit page',
    command: 'screenfit_status',
    atStart: 0,
    periodMs: screenFitPollMs,
    view: () => (
      <VisualProvider category="story">
        <ScreenFitPage />
      </VisualProvider>
    ),
    change: (bridge) => void (bridge.commands.screenfit_status = () => ({ ...screenFitIdle, message: changedMessage })),
    shown: () => messageShown(),
  },
  {
    name: 'the frame generation page',
    command: 'get_generation_status',
    atStart: 1,
    periodMs: motionPollMs,
    view: () => <MotionPage />,
    change: (bridge) =>
      void (bridge.commands.get_generation_status = () => ({ ...generationIdle, running: true, message: changedMessage })),
    shown: () => messageShown(),
  },
  {
    name: 'the night card',
    command: 'night_status',
    atStart: 1,
    periodMs: nightPollMs,
    view: () => <NightCard />,
    change: (bridge) => void (bridge.commands.night_status = () => ({ ...nightIdle, message: changedMessage })),
    shown: () => messageShown(),
  },
];

const changedMessage = 'Состояние изменилось';
const messageShown = () => document.body.textContent?.includes(changedMessage) === true;
const screenFitIdle = { active: false, confirmed: false, secondsLeft: 0, auto: false, profiles: { entries: {} }, message: '' };
const generationIdle = { running: false, visible: false, fps: 0, originals: 0, submitMs: 0, error: 0, message: '' };
const nightIdle = { settings: { enabled: false, start: 1380, end: 360, strength: 50, ramp: 10 }, active: false, paused: false, message: '' };

function core(): FakeBridge {
  const bridge = fakeVisualCore();
  bridge.commands.game_panel_state = () => ({ full: false, crosshair: false, hud: false, focus: {} });
  bridge.commands.experience_get = () => 'story';
  bridge.commands.frame_status = () => idleFrameSnapshot;
  bridge.commands.frame_targets = () => [];
  bridge.commands.screenfit_monitors = () => [];
  bridge.commands.screenfit_status = () => screenFitIdle;
  bridge.commands.get_generation_targets = () => [];
  bridge.commands.get_generation_status = () => generationIdle;
  bridge.commands.night_status = () => nightIdle;
  return bridge;
}

describe.each(views)('a poll of $name while its window is hidden', ({ command, periodMs, atStart, view, change, shown }) => {
  it.each([
    { start: 'shown', startHidden: false },
    { start: 'hidden', startHidden: true },
  ])('started $start: stops while hidden, asks at once on showing and shows the answer, then keeps its period', async ({ startHidden }) => {
    const bridge = core();
    page.hidden = startHidden;
    render(view());
    await flush();
    const calls = () => bridge.callsOf(command).length;
    expect(calls()).toBe(atStart);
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

describe("the game panel's metrics while its window is hidden", () => {
  const figures = () => Array.from(document.querySelectorAll('.game-panel-metrics strong')).map((item) => item.textContent);
  const sample = (fps: number) => metricsSample({ fps, frameMs: 1000 / fps, low1: null }, { gpuTemp: 60 });

  it('renders no sample while hidden and the newest one at once on showing', async () => {
    const bridge = core();
    render(<GamePanelView />);
    await flush();
    act(() => bridge.emit('metrics-update', sample(100)));
    expect(figures()).toEqual(['100', '10.00', '—', '60']);

    await setHidden(true);
    act(() => bridge.emit('metrics-update', sample(50)));
    act(() => bridge.emit('metrics-update', sample(200)));
    expect(figures()).toEqual(['100', '10.00', '—', '60']);

    await setHidden(false);
    expect(figures()).toEqual(['200', '5.00', '—', '60']);
    act(() => bridge.emit('metrics-update', sample(125)));
    expect(figures()).toEqual(['125', '8.00', '—', '60']);
  });

  it('shows a sample that came while it started hidden once it shows', async () => {
    const bridge = core();
    page.hidden = true;
    render(<GamePanelView />);
    await flush();
    act(() => bridge.emit('metrics-update', sample(50)));
    expect(figures()).toEqual(['—', '—', '—', '—']);
    await setHidden(false);
    expect(figures()).toEqual(['50', '20.00', '—', '60']);
  });
});
