import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachInterfaceSounds, playClickSound } from './sounds';

// Counts the oscillators the click starts.
class FakeAudioContext {
  static started = 0;
  currentTime = 0;
  destination = {};
  resume = vi.fn(() => Promise.reject(new Error('not allowed')));
  createOscillator() {
    return {
      type: '',
      frequency: { setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() },
      connect: vi.fn(),
      disconnect: vi.fn(),
      start: () => FakeAudioContext.started++,
      stop: vi.fn(),
      onended: null,
    };
  }
  createGain() {
    return {
      gain: { setValueAtTime: vi.fn(), linearRampToValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() },
      connect: vi.fn(),
      disconnect: vi.fn(),
    };
  }
}

let clock = 10_000;
beforeEach(() => {
  FakeAudioContext.started = 0;
  vi.stubGlobal('AudioContext', FakeAudioContext);
  // far past any click of an earlier test
  clock += 10_000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('playClickSound', () => {
  it('plays at most one click every 90 ms', () => {
    playClickSound();
    clock += 89;
    playClickSound();
    expect(FakeAudioContext.started).toBe(1);
    clock += 1;
    playClickSound();
    expect(FakeAudioContext.started).toBe(2);
  });

  it('a failing audio system is silent', () => {
    vi.stubGlobal('AudioContext', undefined);
    vi.resetModules();
    return import('./sounds').then(({ playClickSound: fresh }) => expect(() => fresh()).not.toThrow());
  });
});

describe('attachInterfaceSounds', () => {
  function page() {
    document.body.innerHTML = `
      <div id="root">
        <button id="on"><span id="inner">Да</span></button>
        <button id="off" disabled>Нет</button>
        <input id="box" type="checkbox">
        <input id="text" type="text">
        <input id="range" type="range">
        <select id="select"><option>a</option></select>
      </div>
      <button id="outside">Вне</button>`;
    return document.getElementById('root')!;
  }
  const click = (id: string) => {
    clock += 100;
    document.getElementById(id)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  };

  it.each([
    ['an enabled button', 'on', 1],
    ['inside an enabled button', 'inner', 1],
    ['a disabled button', 'off', 0],
    ['a checkbox', 'box', 1],
    ['a select', 'select', 1],
    ['a text field', 'text', 0],
    ['a button outside the root', 'outside', 0],
  ])('a click on %s plays %i', (_, id, clicks) => {
    const detach = attachInterfaceSounds(page(), true);
    click(id);
    expect(FakeAudioContext.started).toBe(clicks);
    detach();
  });

  it('a dragged slider plays, thinned to one click per 90 ms', () => {
    attachInterfaceSounds(page(), true);
    const range = document.getElementById('range')!;
    for (let step = 0; step < 10; step++) {
      clock += 20;
      range.dispatchEvent(new Event('input', { bubbles: true }));
    }
    expect(FakeAudioContext.started).toBe(2);
  });

  it('plays nothing while disabled or once detached', () => {
    const root = page();
    attachInterfaceSounds(root, false);
    click('on');
    const detach = attachInterfaceSounds(root, true);
    detach();
    click('on');
    expect(FakeAudioContext.started).toBe(0);
  });
});
