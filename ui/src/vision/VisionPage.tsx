import { useContext, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { ParameterSlider } from '../controls/ParameterSlider';
import { ExperienceContext } from '../main/categories';
import { errorText, inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import { pageEvents, showToast, type RevealSettingDetail } from '../shell/pageEvents';
import { viewForQuery } from '../shell/routing';
import { readStored, storageKeys, writeStored } from '../shell/storage';
import { NightCard } from './NightCard';
import {
  filterResultText,
  hardwareBrightness,
  luminanceCode,
  neutralVision,
  previewFilter,
  profileName,
  sanitizeProfiles,
  sanitizeVision,
  systemTabLabels,
  visionPresets,
  visionRanges,
  type FilterResult,
  type VisionSettings,
} from './visionSettings';

export const liveApplyDelayMs = 75;
// An outcome (a profile applied, the user's filter back) stays in view this long before the
// reply of the live apply that follows it may replace it.
export const outcomeHoldMs = 4000;
export const automaticPassMs = 2500;

type Tab = 'studio' | 'system';

const storedVision = () => sanitizeVision(readStored<unknown>(storageKeys.vision, null));
const storedProfileMap = (): Record<string, unknown> => {
  const stored = readStored<unknown>(storageKeys.visionProfiles, {});
  return stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
};
const restorePaused = () => readStored<unknown>(storageKeys.restorePaused, false) === true;

const unconfirmedReset = 'Windows не подтвердил сброс цвета/гаммы';

// How the safe reset went: each command's own outcome. A reset reply that does not confirm both
// the colour matrix and the gamma ramp leaves colours on screen, so it is not reported as done.
export function safeResetText(reset: PromiseSettledResult<unknown>, backlight: PromiseSettledResult<unknown>): string {
  const colours =
    reset.status === 'rejected'
      ? errorText(reset.reason)
      : (reset.value as Partial<FilterResult> | null)?.colorEffect === true && (reset.value as Partial<FilterResult>).gammaRamp === true
        ? null
        : unconfirmedReset;
  if (colours === null) {
    return backlight.status === 'fulfilled' ? 'Экран сброшен: нейтральные цвета, подсветка 50%' : 'Цвета сброшены, но 1 аппаратная команда не выполнилась';
  }
  return backlight.status === 'fulfilled'
    ? `Не удалось сбросить цвета: ${colours}. Подсветка установлена на 50%`
    : `Не удалось сбросить цвета: ${colours}. Подсветка тоже не сброшена`;
}

// The Vision module page: the Color Studio tab (given by the caller) and System Vision.
// The automatic per-game profiles run in the main window only: the game panel shows this page
// too, and two windows running them over one storage would fight over the display's filter.
export function VisionPage({ colorStudio, automaticProfiles = viewForQuery(window.location.search) === 'main' }: { colorStudio?: ReactNode; automaticProfiles?: boolean }) {
  const category = useContext(ExperienceContext);
  const competitive = category === 'competitive';
  const [tab, setTab] = useState<Tab>(competitive ? 'system' : 'studio');
  const [settings, setSettings] = useState<VisionSettings>(storedVision);
  const [profiles, setProfiles] = useState(() => sanitizeProfiles(readStored<unknown>(storageKeys.visionProfiles, {})));
  const [message, setMessage] = useState('Системный цветофильтр выключен');
  const [filterOn, setFilterOn] = useState(false);
  const [nameField, setNameField] = useState('cs2.exe');
  const nameId = useId();

  const mirror = useRef({ settings, filterOn });
  mirror.current = { settings, filterOn };
  const mounted = useRef(true);
  // the active automatic profile and the filter-on flag from before it; the user's settings
  // themselves stay in storage while a profile applies
  const activeProfile = useRef<string | null>(null);
  const beforeAutomatic = useRef<{ filterOn: boolean } | null>(null);
  const suppressed = useRef(false);
  const generation = useRef(0);
  const passRunning = useRef(false);
  const outcomeShownAt = useRef(Number.NEGATIVE_INFINITY);
  const showOutcome = (text: string) => {
    outcomeShownAt.current = Date.now();
    setMessage(text);
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (competitive) setTab('system');
  }, [competitive]);

  // The user's filter: kept in storage on every change of it, once at mount too.
  const storeSettings = (next: VisionSettings) => {
    setSettings(next);
    writeStored(storageKeys.vision, next);
  };
  useEffect(() => writeStored(storageKeys.vision, mirror.current.settings), []);

  const takeover = () => {
    generation.current += 1;
    if (activeProfile.current !== null) suppressed.current = true;
    activeProfile.current = null;
    beforeAutomatic.current = null;
  };

  // Live application while the filter is on; a newer change within the delay replaces it. A
  // manual action or the emergency hide before the delay ends, or before the reply, overtakes
  // it: the hide's reset must not be followed by this apply.
  useEffect(() => {
    if (!filterOn || !inDesktopApp()) return;
    const scheduled = generation.current;
    const current = () => mounted.current && generation.current === scheduled;
    const timer = setTimeout(() => {
      if (!current() || !mirror.current.filterOn) return;
      invokeCommand<FilterResult>('apply_display_filter', { settings }).then(
        (result) => current() && Date.now() - outcomeShownAt.current >= outcomeHoldMs && setMessage(filterResultText(result)),
        (error) => current() && setMessage('Ошибка системного фильтра: ' + errorText(error)),
      );
    }, liveApplyDelayMs);
    return () => clearTimeout(timer);
  }, [settings, filterOn]);

  const manualChange = (fields: Partial<VisionSettings>) => {
    takeover();
    if (inDesktopApp()) invokeCommand('night_manual_override').catch((error) => mounted.current && setMessage(errorText(error)));
    storeSettings({ ...mirror.current.settings, ...fields });
  };

  const switchOn = async () => {
    takeover();
    if (!inDesktopApp()) {
      setMessage('Системный фильтр доступен в приложении для Windows.');
      return;
    }
    setMessage('Применяю системный цветофильтр…');
    try {
      const result = await invokeCommand<FilterResult>('apply_display_filter', { settings: mirror.current.settings });
      if (!mounted.current) return;
      writeStored(storageKeys.restorePaused, false);
      setFilterOn(true);
      setMessage(filterResultText(result));
    } catch (error) {
      if (!mounted.current) return;
      setFilterOn(false);
      setMessage('Ошибка системного фильтра: ' + errorText(error));
    }
  };

  const switchOff = async () => {
    takeover();
    if (!inDesktopApp()) {
      setFilterOn(false);
      setMessage('Системный фильтр выключен в режиме предпросмотра.');
      return;
    }
    try {
      const reset = await invokeCommand<FilterResult>('reset_display_filter');
      if (!mounted.current) return;
      // a reset that Windows did not confirm leaves colours on screen: the filter is not off
      if (reset?.colorEffect !== true || reset.gammaRamp !== true) throw unconfirmedReset;
      setFilterOn(false);
      setMessage('Системный цветофильтр выключен');
    } catch (error) {
      if (mounted.current) setMessage('Не удалось сбросить фильтр: ' + errorText(error));
    }
  };

  const applyBacklight = async () => {
    if (!inDesktopApp()) {
      setMessage('Управление подсветкой доступно в приложении для Windows.');
      return;
    }
    const percent = hardwareBrightness(mirror.current.settings.brightness);
    try {
      await invokeCommand('set_monitor_vcp', { code: luminanceCode, value: percent });
      if (mounted.current) setMessage(`Аппаратная подсветка установлена: ${percent}%`);
    } catch (error) {
      if (mounted.current) setMessage('DDC-CI яркость недоступна: ' + errorText(error));
    }
  };

  const safeReset = async () => {
    takeover();
    storeSettings(neutralVision);
    setFilterOn(false);
    if (!inDesktopApp()) {
      setMessage('Настройки предпросмотра сброшены');
      return;
    }
    const [reset, backlight] = await Promise.allSettled([
      invokeCommand('reset_display_filter'),
      invokeCommand('set_monitor_vcp', { code: luminanceCode, value: 50 }),
    ]);
    if (mounted.current) setMessage(safeResetText(reset, backlight));
  };

  const saveProfile = () => {
    const name = profileName(nameField);
    if (name === null) {
      setMessage('Укажите имя процесса игры, например cs2.exe');
      return;
    }
    const next = { ...profiles, [name]: mirror.current.settings };
    setProfiles(next);
    writeStored(storageKeys.visionProfiles, next);
    setNameField(name);
    setMessage(`Профиль сохранён: ${name}`);
  };

  const applyProfile = async (name: string) => {
    takeover();
    const profile = profiles[name];
    storeSettings(profile);
    if (!inDesktopApp()) {
      setMessage(`Профиль загружен для предпросмотра: ${name}`);
      return;
    }
    try {
      await invokeCommand('night_manual_override');
      const result = await invokeCommand<FilterResult>('apply_display_filter', { settings: profile });
      if (!mounted.current) return;
      setFilterOn(true);
      if (result?.colorEffect === true) {
        showToast(`Vision: ${name}`);
        showOutcome(`Профиль применён: ${name}`);
      } else {
        setMessage('Windows не применил системный фильтр');
      }
    } catch (error) {
      if (mounted.current) setMessage(`Не удалось применить профиль ${name}: ${errorText(error)}`);
    }
  };

  // Back to the user's own filter, read from storage, as it was before the automatic profile.
  const restoreUserFilter = async (before: { filterOn: boolean } | null) => {
    const user = storedVision();
    if (before) {
      setSettings(user);
      setFilterOn(before.filterOn);
    }
    if (before?.filterOn) await invokeCommand('apply_display_filter', { settings: user });
    else await invokeCommand('reset_display_filter');
  };

  const deleteProfile = async (name: string) => {
    const next = { ...profiles };
    delete next[name];
    setProfiles(next);
    writeStored(storageKeys.visionProfiles, next);
    if (name === activeProfile.current) {
      const before = beforeAutomatic.current;
      takeover();
      try {
        await restoreUserFilter(before);
      } catch (error) {
        if (mounted.current) setMessage('Профиль удалён, но фильтр не удалось сбросить: ' + errorText(error));
        return;
      }
    }
    if (mounted.current) setMessage(`Профиль удалён: ${name}`);
  };

  // The automatic per-game profiles: at mount, then every 2.5 s.
  useEffect(() => {
    if (!automaticProfiles || !inDesktopApp()) return;
    const pass = async () => {
      if (passRunning.current || restorePaused()) return;
      passRunning.current = true;
      const started = generation.current;
      const current = () => mounted.current && generation.current === started;
      try {
        const stored = storedProfileMap();
        const candidates = Object.keys(stored);
        const running = candidates.length > 0 ? await invokeCommand<string[]>('get_running_games', { candidates }) : [];
        if (!current()) return;
        const active = activeProfile.current;
        const game = active !== null && running.includes(active) ? active : (running[0] ?? null);

        if (game === null) {
          suppressed.current = false;
          const before = beforeAutomatic.current;
          if (!before) return;
          beforeAutomatic.current = null;
          activeProfile.current = null;
          await restoreUserFilter(before);
          if (current()) {
            showOutcome('Игра закрыта — исходный Vision восстановлен');
            showToast('Исходный Vision восстановлен');
          }
          return;
        }
        if (suppressed.current || game === active) return;

        const profile = sanitizeVision(stored[game]);
        beforeAutomatic.current ??= { filterOn: mirror.current.filterOn };
        await invokeCommand('night_manual_override');
        if (!current()) return;
        const result = await invokeCommand<FilterResult>('apply_display_filter', { settings: profile });
        if (!current()) {
          // overtaken by a manual action or an unmount: put back what the page holds now
          const now = mirror.current;
          if (now.filterOn) await invokeCommand('apply_display_filter', { settings: now.settings });
          else await invokeCommand('reset_display_filter');
          return;
        }
        if (result?.colorEffect !== true) throw 'Windows не применил системный фильтр';
        // not stored: "pylar-vision" keeps the user's own filter while the profile applies
        activeProfile.current = game;
        setSettings(profile);
        setFilterOn(true);
        showOutcome(`Автопрофиль включён: ${game}`);
        showToast(`Vision: ${game}`);
      } catch (error) {
        if (mounted.current) setMessage('Автопрофиль недоступен: ' + errorText(error));
      } finally {
        passRunning.current = false;
      }
    };
    void pass();
    const timer = setInterval(() => void pass(), automaticPassMs);
    return () => clearInterval(timer);
  }, [automaticProfiles]);

  useCoreEvent('pylar-panic-hide', () => {
    takeover();
    suppressed.current = true;
    mirror.current = { ...mirror.current, filterOn: false };
    setFilterOn(false);
    writeStored(storageKeys.restorePaused, true);
    setMessage('Vision скрыт аварийной клавишей. Для включения примените настройки вручную.');
    invokeCommand('reset_display_filter').catch(() => undefined);
  });

  // Another window changed the user's filter. While a profile applies the page shows the
  // profile; the user's filter is read back from storage when it ends.
  useEffect(() => {
    const changed = (event: StorageEvent) => {
      if (event.key !== storageKeys.vision || activeProfile.current !== null) return;
      setSettings(storedVision());
    };
    window.addEventListener('storage', changed);
    return () => window.removeEventListener('storage', changed);
  }, []);

  useEffect(() => {
    const reveal = (event: Event) => {
      const detail = (event as CustomEvent<RevealSettingDetail>).detail;
      if (detail?.module !== 'vision') return;
      setTab(systemTabLabels.includes(detail.label) ? 'system' : 'studio');
    };
    window.addEventListener(pageEvents.revealSetting, reveal);
    return () => window.removeEventListener(pageEvents.revealSetting, reveal);
  }, []);

  const shownTab: Tab = competitive ? 'system' : tab;
  const profileNames = Object.keys(profiles);

  return (
    <div className="module-page vision-page" data-page="vision">
      <div className="module-title">
        <div>
          <h1>
            Pylar <span>Vision</span>
          </h1>
          <p className="vision-status" aria-live="polite">
            {shownTab === 'studio' ? 'Цвет и чёткость выбранной игры' : message}
          </p>
        </div>
        {shownTab === 'system' && (
          <div className="button-row">
            <button type="button" onClick={() => void switchOff()}>
              Выключить фильтр
            </button>
            <button type="button" onClick={() => void safeReset()}>
              Безопасный сброс
            </button>
          </div>
        )}
      </div>

      {!competitive && (
        <div className="vision-tabs" role="group" aria-label="Разделы Vision">
          <button type="button" aria-pressed={tab === 'studio'} onClick={() => setTab('studio')}>
            Color Studio · LUT
          </button>
          <button type="button" aria-pressed={tab === 'system'} onClick={() => setTab('system')}>
            Системный Vision
          </button>
        </div>
      )}

      {!competitive && (
        <div className="vision-studio" hidden={shownTab !== 'studio'}>
          {colorStudio}
        </div>
      )}

      <div className="vision-system" hidden={shownTab !== 'system'}>
        <NightCard />
        <div className="vision-layout">
          <section className="glass vision-controls">
            <h2>Системная цветокоррекция</h2>
            {visionRanges.map(({ field, label, min, max, step }) => (
              <ParameterSlider key={field} label={label} value={settings[field]} min={min} max={max} step={step} onChange={(value) => manualChange({ [field]: value })} />
            ))}
            <div className="button-row">
              <button type="button" className="primary" aria-pressed={filterOn} onClick={() => void switchOn()}>
                {filterOn ? 'Системный фильтр включён' : 'Включить системный фильтр'}
              </button>
              <button type="button" className="monitor-apply" onClick={() => void applyBacklight()}>
                Применить подсветку (DDC-CI)
              </button>
            </div>
            <p className="hardware-warning">
              Фильтр изменяет цвета всего экрана. В HDR гамма может не примениться. Подсветка требует совместимого DDC-CI монитора.
            </p>
          </section>

          <section className="glass vision-preview-card">
            <div className="vision-preview" role="img" aria-label="Предпросмотр цветокоррекции">
              <div className="preview-scene" style={{ filter: previewFilter(settings) }} />
              <span className="vision-preview-caption">ПРЕДПРОСМОТР</span>
              <strong className="vision-preview-word">PylarVision</strong>
            </div>
            <div className="preset-buttons">
              {visionPresets.map((preset) => (
                <button key={preset.name} type="button" onClick={() => manualChange(preset.settings)}>
                  {preset.name}
                </button>
              ))}
            </div>
            <div className="profile-block">
              <label htmlFor={nameId}>Процесс игры</label>
              <span className="hint">Автозагрузка включает системный фильтр</span>
              <div className="profile-row">
                <input id={nameId} type="text" spellCheck={false} value={nameField} onChange={(event) => setNameField(event.target.value)} />
                <button type="button" onClick={saveProfile}>
                  Сохранить
                </button>
              </div>
            </div>
            <h3>Мои профили · {profileNames.length}</h3>
            {profileNames.length === 0 ? (
              <p className="hint">Сохраните настройки для процесса игры, чтобы быстро применять их вручную или автоматически.</p>
            ) : (
              <ul className="vision-profile-list" aria-label="Сохранённые игровые профили">
                {profileNames.map((name) => (
                  <li key={name} className="vision-profile-item">
                    <button type="button" className="vision-profile-apply" onClick={() => void applyProfile(name)}>
                      <span>
                        <strong>{name}</strong>
                        <small>
                          Яркость {profiles[name].brightness}% · контраст {profiles[name].contrast}%
                        </small>
                      </span>
                      <span>Применить</span>
                    </button>
                    <button
                      type="button"
                      className="vision-profile-delete"
                      title={`Удалить профиль ${name}`}
                      aria-label={`Удалить профиль ${name}`}
                      onClick={() => void deleteProfile(name)}
                    >
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}
