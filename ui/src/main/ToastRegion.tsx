import { useEffect, useState } from 'react';
import { pageEvents } from '../shell/pageEvents';

export const toastDuration = 3200;

// Shows the latest "pylar-toast" text for its own full duration.
export function ToastRegion() {
  const [text, setText] = useState('');
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onToast = (event: Event) => {
      setText(String((event as CustomEvent).detail ?? ''));
      clearTimeout(timer);
      timer = setTimeout(() => setText(''), toastDuration);
    };
    window.addEventListener(pageEvents.toast, onToast);
    return () => {
      window.removeEventListener(pageEvents.toast, onToast);
      clearTimeout(timer);
    };
  }, []);
  return (
    <div className="pylar-toast" role="status" aria-live="polite" hidden={!text}>
      {text}
    </div>
  );
}
