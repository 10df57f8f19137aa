import { useCallback, useRef, useState } from 'react';
import { errorText } from './bridge';

export interface RunOptions {
  // How a failure's text (errorText: the core's own, or "Error: …") reads in the message.
  failed?: (text: string) => string;
  // Runs even while another action runs: a way back that never waits.
  always?: boolean;
}

export interface CommandMessage {
  // An action runs.
  busy: boolean;
  message: string;
  setMessage: (text: string) => void;
  // Runs `action` unless one already runs: `busy` meanwhile, then the text it returns (if any) or
  // its failure's text becomes the message. A later click while it runs is dropped, not queued.
  run: (action: () => Promise<string | void>, options?: RunOptions) => Promise<void>;
}

// The user's commands of a view, one at a time, and the line that says how the last one went.
// `clearOnStart`: the message is emptied as an action starts, so an old outcome is not shown beside
// a new one in flight.
export function useCommandMessage({ clearOnStart = false }: { clearOnStart?: boolean } = {}): CommandMessage {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  // Read at the click, before a render could show `busy`.
  const running = useRef(0);
  const run = useCallback(
    async (action: () => Promise<string | void>, { failed = (text: string) => text, always = false }: RunOptions = {}) => {
      if (running.current > 0 && !always) return;
      running.current += 1;
      setBusy(true);
      if (clearOnStart) setMessage('');
      try {
        const said = await action();
        if (typeof said === 'string') setMessage(said);
      } catch (error) {
        setMessage(failed(errorText(error)));
      } finally {
        running.current -= 1;
        if (running.current === 0) setBusy(false);
      }
    },
    [clearOnStart],
  );
  return { busy, message, setMessage, run };
}
