import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { inDesktopApp, useCoreEvent } from '../shell/bridge';
import { checkPeriodMs, firstCheckDelayMs, UpdateController, type UpdateProgress, type UpdateState } from './updateController';

const UpdateContext = createContext<UpdateController | null>(null);

// One controller for the life of the main view, with the check schedule of the main window.
export function AppUpdateProvider({ children }: { children: ReactNode }) {
  const [controller] = useState(() => new UpdateController());

  useCoreEvent<UpdateProgress>('updater-progress', (event) => controller.progress(event.payload));

  useEffect(() => {
    if (!inDesktopApp()) return;
    const first = window.setTimeout(() => {
      if (controller.state.checkedAt === 0) void controller.check(false);
    }, firstCheckDelayMs);
    const periodic = window.setInterval(() => void controller.check(false), checkPeriodMs);
    const onFocus = () => {
      if (controller.dueOnFocus()) void controller.check(false);
    };
    window.addEventListener('focus', onFocus);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(periodic);
      window.removeEventListener('focus', onFocus);
    };
  }, [controller]);

  return <UpdateContext.Provider value={controller}>{children}</UpdateContext.Provider>;
}

export function useUpdates(): { controller: UpdateController; state: UpdateState } {
  const controller = useContext(UpdateContext);
  if (!controller) throw new Error('AppUpdateProvider required');
  const state = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.state,
  );
  return { controller, state };
}
