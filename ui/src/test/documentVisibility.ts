import { act } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

// A document whose visibility the test sets, with fake timers, for views that act only while
// their window shows. `hidden` before a render sets how the page starts; `setHidden` later tells
// the page as a window that hides or shows does.
export function fakeDocumentVisibility() {
  const page = {
    hidden: false,
    async setHidden(value: boolean) {
      page.hidden = value;
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    },
  };
  beforeEach(() => {
    vi.useFakeTimers();
    page.hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => page.hidden });
  });
  afterEach(() => {
    vi.useRealTimers();
    Reflect.deleteProperty(document, 'hidden');
  });
  return page;
}
