import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Category } from '../main/categories';
import { errorText, inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import { usePollWhileShown } from '../shell/visibility';
import {
  canApply as canApplyFor,
  loadedConfig,
  startConfig,
  visualDefaults,
  type CaptureTarget,
  type PreflightReport,
  type VisualConfig,
  type VisualStatus,
} from './visualConfig';

export interface VisualContextValue {
  config: VisualConfig;
  change: (fields: Partial<VisualConfig>) => void;
  targets: CaptureTarget[];
  target: string;
  targetProcess: string;
  setTarget: (id: string) => void;
  status: VisualStatus | null;
  busy: boolean;
  stopping: boolean;
  message: string;
  setMessage: (text: string) => void;
  refresh: () => Promise<void>;
  apply: () => Promise<void>;
  stop: () => Promise<void>;
  diagnostics: PreflightReport | null;
  check: () => Promise<PreflightReport | null>;
  canApply: boolean;
}

const VisualContext = createContext<VisualContextValue | null>(null);

export function useVisual(): VisualContextValue {
  const value = useContext(VisualContext);
  if (!value) throw new Error('VisualProvider required');
  return value;
}

export const saveDelayMs = 400;
export const statusPollMs = 750;

export const visualTexts = {
  panicHide: 'Все эффекты скрыты аварийной клавишей.',
  competitive: 'В этой категории используйте системный Vision.',
  preflightStopped: 'Запуск остановлен: проверьте результаты диагностики.',
  stopped: 'Обработка выключена. Прямой вывод игры.',
  notSaved: 'Настройки не сохранены: ',
};

// The capture context shared by Color Studio, the Zoom page and ScreenFit: the configuration the
// core keeps, the capturable windows, the engine's status and the start and stop of processing.
export function VisualProvider({ category, children }: { category: Category; children: ReactNode }) {
  const [config, setConfig] = useState<VisualConfig>(visualDefaults);
  const [loaded, setLoaded] = useState(false);
  const [targets, setTargets] = useState<CaptureTarget[]>([]);
  const [target, setTargetState] = useState('');
  const [status, setStatus] = useState<VisualStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [message, setMessage] = useState('');
  const [diagnostics, setDiagnostics] = useState<PreflightReport | null>(null);

  const mounted = useRef(false);
  // Bumped by the emergency hide, a stop and every apply: an apply whose number moved leaves
  // message, status and busy alone.
  const runNumber = useRef(0);
  // What an apply in flight reads when it gets to the start.
  const latest = useRef({ config, target, category, loaded });
  latest.current = { config, target, category, loaded };

  useCoreEvent('pylar-panic-hide', () => {
    runNumber.current += 1;
    setBusy(false);
    setMessage(visualTexts.panicHide);
  });

  const refresh = useCallback(async () => {
    if (!inDesktopApp()) return;
    try {
      const listed = await invokeCommand<CaptureTarget[]>('get_visual_capture_targets');
      if (!mounted.current) return;
      const list = Array.isArray(listed) ? listed : [];
      setTargets(list);
      setTargetState((chosen) => (list.some((entry) => entry.id === chosen) ? chosen : ''));
    } catch (error) {
      if (mounted.current) setMessage(errorText(error));
    }
  }, []);

  // `keep` tells whether the reply still counts when it arrives.
  // A reply equal to the status shown leaves it as it is: the poll answers the same status most of
  // the time, and a new object would render the provider's pages again for nothing.
  const shownStatus = useRef('null');
  const fetchStatus = useCallback(async (keep: () => boolean = () => mounted.current) => {
    const reply = await invokeCommand<VisualStatus>('get_visual_capture_status');
    if (!keep()) return;
    const text = JSON.stringify(reply);
    if (text === shownStatus.current) return;
    shownStatus.current = text;
    setStatus(reply);
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!inDesktopApp()) {
      return () => {
        mounted.current = false;
      };
    }
    void refresh();
    invokeCommand('get_zoom_settings').then(
      (reply) => {
        if (!mounted.current) return;
        setConfig(loadedConfig(reply));
        setLoaded(true);
      },
      (error) => mounted.current && setMessage(errorText(error)),
    );
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  usePollWhileShown(() => void fetchStatus().catch(() => undefined), statusPollMs, { enabled: inDesktopApp() });

  const save = useCallback((saved: VisualConfig) => {
    invokeCommand('save_zoom_settings', { config: saved }).catch((error) => {
      if (mounted.current) setMessage(visualTexts.notSaved + errorText(error));
    });
  }, []);

  // Every change once loaded, the load itself included, is saved 400 ms after the last one.
  useEffect(() => {
    if (!loaded) return;
    const timer = setTimeout(() => save(config), saveDelayMs);
    return () => clearTimeout(timer);
  }, [config, loaded, save]);

  useEffect(() => setDiagnostics(null), [target]);

  const change = useCallback((fields: Partial<VisualConfig>) => setConfig((current) => ({ ...current, ...fields })), []);
  const setTarget = useCallback((id: string) => setTargetState(id), []);

  // The preflight for the chosen window. Inside an apply (`run` given) a late answer of a
  // cancelled run changes nothing.
  const runCheck = useCallback(async (run?: number): Promise<PreflightReport | null> => {
    if (!inDesktopApp()) return null;
    const current = () => mounted.current && (run === undefined || runNumber.current === run);
    try {
      const report = await invokeCommand<PreflightReport>('visual_preflight', { target: latest.current.target });
      if (current()) setDiagnostics(report);
      return report;
    } catch (error) {
      if (current()) setMessage(errorText(error));
      return null;
    }
  }, []);

  const check = useCallback(() => runCheck(), [runCheck]);

  const apply = useCallback(async () => {
    if (latest.current.category === 'competitive') {
      setMessage(visualTexts.competitive);
      return;
    }
    if (!inDesktopApp()) return;
    const run = ++runNumber.current;
    const current = () => mounted.current && runNumber.current === run;
    setBusy(true);
    setMessage('');
    try {
      const report = await runCheck(run);
      if (!current() || !report) return;
      if (!report.canStart) {
        setMessage(visualTexts.preflightStopped);
        return;
      }
      const { config: now, target: chosen, category: mode } = latest.current;
      const started = startConfig(mode, now);
      try {
        await invokeCommand('start_visual_capture', { target: chosen, config: started });
        if (current()) await fetchStatus(current);
      } catch (error) {
        if (current()) setMessage(errorText(error));
      } finally {
        // The core stores the record it started with; the switches the category turned off for
        // this run stay as the user set them.
        if (started !== now && (now.zoom || now.lensCrosshair) && latest.current.loaded) save(latest.current.config);
      }
    } finally {
      // every way out, the early ones included, frees the page unless a newer run owns it
      if (current()) setBusy(false);
    }
  }, [runCheck, fetchStatus, save]);

  const stop = useCallback(async () => {
    runNumber.current += 1;
    setBusy(false);
    if (!inDesktopApp()) return;
    setStopping(true);
    try {
      await invokeCommand('stop_visual_capture');
      await fetchStatus();
      if (mounted.current) setMessage(visualTexts.stopped);
    } catch (error) {
      if (mounted.current) setMessage(errorText(error));
    } finally {
      if (mounted.current) setStopping(false);
    }
  }, [fetchStatus]);

  const targetProcess = targets.find((entry) => entry.id === target)?.process ?? '';
  const canApply = canApplyFor(category, target, config);

  const value = useMemo<VisualContextValue>(
    () => ({
      config,
      change,
      targets,
      target,
      targetProcess,
      setTarget,
      status,
      busy,
      stopping,
      message,
      setMessage,
      refresh,
      apply,
      stop,
      diagnostics,
      check,
      canApply,
    }),
    [config, change, targets, target, targetProcess, setTarget, status, busy, stopping, message, refresh, apply, stop, diagnostics, check, canApply],
  );

  return <VisualContext.Provider value={value}>{children}</VisualContext.Provider>;
}
