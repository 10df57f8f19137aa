import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred } from '../test/fakeBridge';
import { useCommandMessage } from './commandMessage';

// A command whose reply the test gives when it likes.
const pending = () => deferred<string | void>();

describe('useCommandMessage', () => {
  it('runs one action at a time and shows the text it ends with', async () => {
    const { result } = renderHook(() => useCommandMessage());
    const first = pending();
    let second = 0;
    let running!: Promise<void>;
    const again = () =>
      result.current.run(async () => {
        second += 1;
        return 'second';
      });
    await act(async () => {
      running = result.current.run(() => first.promise);
      // A second click before a render could show `busy` is dropped, not queued.
      await again();
    });
    expect(result.current.busy).toBe(true);
    await act(again);
    expect(second).toBe(0);
    await act(async () => {
      first.resolve('Расписание сохранено');
      await running;
    });
    expect(result.current.busy).toBe(false);
    expect(result.current.message).toBe('Расписание сохранено');
  });

  it('runs an action that never waits beside another, busy until both end', async () => {
    const { result } = renderHook(() => useCommandMessage());
    const apply = pending();
    const restore = pending();
    let applying!: Promise<void>;
    let restoring!: Promise<void>;
    act(() => {
      applying = result.current.run(() => apply.promise);
    });
    act(() => {
      restoring = result.current.run(() => restore.promise, { always: true });
    });
    await act(async () => {
      restore.resolve();
      await restoring;
    });
    expect(result.current.busy).toBe(true);
    await act(async () => {
      apply.resolve();
      await applying;
    });
    expect(result.current.busy).toBe(false);
  });

  it("shows a failure as the core's text or the page's error, through the view's wording", async () => {
    const { result } = renderHook(() => useCommandMessage());
    await act(() =>
      result.current.run(async () => {
        throw 'Метрики заняты';
      }),
    );
    expect(result.current.message).toBe('Метрики заняты');
    await act(() =>
      result.current.run(
        async () => {
          throw new Error('no reply');
        },
        { failed: (text) => 'Не удалось применить: ' + text },
      ),
    );
    expect(result.current.message).toBe('Не удалось применить: Error: no reply');
    expect(result.current.busy).toBe(false);
    // The next action runs again after a failure.
    await act(() => result.current.run(async () => 'снова'));
    expect(result.current.message).toBe('снова');
  });

  it('keeps or empties the last message while the next action runs', async () => {
    for (const clearOnStart of [false, true]) {
      const { result } = renderHook(() => useCommandMessage({ clearOnStart }));
      act(() => result.current.setMessage('Горячие клавиши применены'));
      const next = pending();
      let running!: Promise<void>;
      act(() => {
        running = result.current.run(() => next.promise);
      });
      expect(result.current.message).toBe(clearOnStart ? '' : 'Горячие клавиши применены');
      await act(async () => {
        next.resolve();
        await running;
      });
      // An action that says nothing leaves the message as it was.
      expect(result.current.message).toBe(clearOnStart ? '' : 'Горячие клавиши применены');
    }
  });
});
