import { useCallback, useEffect, useRef, useState } from 'react';

// A page's message line that a user's action has just written is brought into view, the least
// scrolling that shows it whole: the outcome of a control shows where the user looks, however
// far below it the page keeps its line. Messages that come by themselves (polls, timers) leave
// the page where it is.
export function useMessageLine<T extends HTMLElement>() {
  const line = useRef<T>(null);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (asked > 0) line.current?.scrollIntoView?.({ block: 'nearest' });
  }, [asked]);
  const reveal = useCallback(() => setAsked((count) => count + 1), []);
  return { line, reveal };
}
