import { useEffect, useRef, useState } from 'react';
import { useCoreEvent } from './bridge';

export const documentVisible = () => !document.hidden;

// Whether the page's window shows: a hidden window's document is hidden.
export function useDocumentVisible(): boolean {
  const [visible, setVisible] = useState(documentVisible);
  useEffect(() => {
    const changed = () => setVisible(documentVisible());
    document.addEventListener('visibilitychange', changed);
    return () => document.removeEventListener('visibilitychange', changed);
  }, []);
  return visible;
}

// Calls `poll` every `periodMs` while the document shows, and at once when it shows again after
// being hidden, so what a shown page says is as fresh as with a poll that never stopped. A hidden
// window has nobody to show a reply to, and each wake-up of its page costs the web process.
// `atStart`: also once at the start, shown or not, so that a page started hidden has an answer
// before it first shows; `enabled`: false for no poll at all.
export function usePollWhileShown(poll: () => void, periodMs: number, { atStart = true, enabled = true } = {}) {
  const visible = useDocumentVisible();
  const latest = useRef(poll);
  latest.current = poll;
  const started = useRef(false);
  useEffect(() => {
    const first = !started.current;
    started.current = true;
    if (!enabled) return;
    if (first ? atStart : visible) latest.current();
    if (!visible) return;
    const timer = setInterval(() => latest.current(), periodMs);
    return () => clearInterval(timer);
  }, [visible, periodMs, atStart, enabled]);
}

// The latest payload of a core event, taken into the view only while its document shows. A hidden
// window's page keeps the newest payload unrendered and renders it at once when it shows again, so
// it shows what a page that rendered every payload would.
export function useCoreEventWhileShown<T>(name: string, initial: T): T {
  const visible = useDocumentVisible();
  const [rendered, setRendered] = useState<T>(initial);
  const unrendered = useRef<{ payload: T } | null>(null);
  useCoreEvent<T>(name, ({ payload }) => {
    if (documentVisible()) {
      unrendered.current = null;
      setRendered(payload);
    } else {
      unrendered.current = { payload };
    }
  });
  useEffect(() => {
    if (!visible || !unrendered.current) return;
    setRendered(unrendered.current.payload);
    unrendered.current = null;
  }, [visible]);
  return rendered;
}
