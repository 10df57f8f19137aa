import { act, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { showToast } from '../shell/pageEvents';
import { ToastRegion } from './ToastRegion';

afterEach(() => vi.useRealTimers());

it('shows each toast for its own 3.2 s, a newer one replacing the older', () => {
  vi.useFakeTimers();
  const { container } = render(<ToastRegion />);
  const region = container.querySelector('.pylar-toast') as HTMLElement;
  expect(region.hidden).toBe(true);
  expect(region.getAttribute('aria-live')).toBe('polite');

  act(() => showToast('Профиль сохранён'));
  expect([region.hidden, region.textContent]).toEqual([false, 'Профиль сохранён']);
  act(() => vi.advanceTimersByTime(1000));
  act(() => showToast('Пресет применён'));
  act(() => vi.advanceTimersByTime(3199));
  expect([region.hidden, region.textContent]).toEqual([false, 'Пресет применён']);
  act(() => vi.advanceTimersByTime(1));
  expect([region.hidden, region.textContent]).toEqual([true, '']);
});
