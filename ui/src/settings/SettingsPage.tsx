import { UpdateCard } from '../updates/UpdateCard';
import { useContext, useEffect, useState } from 'react';
import { KeyBindRecorder } from '../controls/KeyBindRecorder';
import { playClickSound } from '../controls/sounds';
import { ExperienceContext } from '../main/categories';
import { errorText, inDesktopApp, invokeCommand } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { AllHotkeysCard, type ZoomKeys } from './AllHotkeysCard';
import { defaultPreferences, type HotkeySettings, type UiPreferences } from './preferences';

interface StartupStatus {
  enabled: boolean;
  message: string;
}

// The rows of the hotkeys the page offers, in order; the crosshair's only for story games.
const hotkeyRows: { field: keyof HotkeySettings; label: string; storyOnly?: boolean }[] = [
  { field: 'velk', label: 'Панель Pylarix' },
  { field: 'crosshair', label: 'Crosshair вкл/выкл', storyOnly: true },
  { field: 'quickPanel', label: 'Быстрая игровая панель' },
  { field: 'fullPanel', label: 'Полный игровой оверлей' },
  { field: 'fps', label: 'FPS Overlay вкл/выкл' },
  { field: 'hideOverlays', label: 'Скрыть все оверлеи' },
];

type Switch = 'compact' | 'reducedMotion' | 'interfaceSounds';
const switches: { field: Switch; label: string }[] = [
  { field: 'compact', label: 'Компактный интерфейс' },
  { field: 'reducedMotion', label: 'Минимум анимаций' },
  { field: 'interfaceSounds', label: 'Звуки интерфейса' },
];

export interface SettingsPageProps {
  preferences: UiPreferences;
  savePreferences: (next: UiPreferences) => void;
  zoom?: ZoomKeys;
}

export function SettingsPage({ preferences, savePreferences, zoom }: SettingsPageProps) {
  const category = useContext(ExperienceContext);
  const inApp = inDesktopApp();
  const { busy, message, setMessage, run } = useCommandMessage();
  const [startup, setStartup] = useState<StartupStatus | null>(null);

  useEffect(() => {
    if (!inDesktopApp()) return;
    let mounted = true;
    invokeCommand<StartupStatus>('startup_status').then(
      (status) => mounted && setStartup(status),
      (error) => mounted && setMessage(errorText(error)),
    );
    return () => {
      mounted = false;
    };
  }, []);

  const setStartWithWindows = (enabled: boolean) =>
    run(async () => {
      setStartup(await invokeCommand<StartupStatus>('startup_set', { enabled }));
      return enabled ? 'Автозагрузка включена: запуск в трей' : 'Автозагрузка выключена';
    });

  const openPanel = (full: boolean) => {
    if (!inDesktopApp()) return;
    invokeCommand('game_panel_open', { full }).catch((error) => setMessage(errorText(error)));
  };

  const setHotkey = (field: keyof HotkeySettings, text: string) =>
    savePreferences({ ...preferences, hotkeys: { ...preferences.hotkeys, [field]: text } });

  const applyHotkeys = () =>
    run(async () => {
      await invokeCommand('set_hotkeys', { settings: preferences.hotkeys });
      return 'Горячие клавиши применены';
    });

  const reset = async () => {
    const defaults = defaultPreferences();
    savePreferences(defaults);
    if (!inDesktopApp()) {
      setMessage('Настройки интерфейса сброшены');
      return;
    }
    await run(
      async () => {
        await invokeCommand('set_hotkeys', { settings: defaults.hotkeys });
        return 'Настройки и горячие клавиши сброшены';
      },
      { failed: (text) => 'Настройки сброшены, но горячие клавиши не применены: ' + text },
    );
  };

  return (
    <div className="module-page settings-page" data-page="config">
      <div className="module-title">
        <div>
          <h1>Настройки</h1>
          {message && (
            <p className="settings-message" aria-live="polite">
              {message}
            </p>
          )}
        </div>
      </div>

      <section className="settings-card">
        <h2>Вход в Windows и игра</h2>
        <label className="toggle-row">
          <span>Запускать Pylarix автоматически в трей</span>
          <input
            type="checkbox"
            checked={startup?.enabled ?? false}
            disabled={busy || !startup}
            onChange={(event) => void setStartWithWindows(event.target.checked)}
          />
        </label>
        <p className="hint">{startup ? startup.message : 'Проверяем автозагрузку…'}</p>
        <div className="button-row">
          <button type="button" onClick={() => openPanel(false)}>
            Быстрая панель
          </button>
          <button type="button" onClick={() => openPanel(true)}>
            Игровой оверлей
          </button>
        </div>
        <p className="hint">Панель закрывается через Escape; HUD пропускает клики в игру.</p>
      </section>

      <section className="settings-card">
        <h2>Интерфейс</h2>
        <label className="control">
          <span>Тема интерфейса</span>
          <select
            title="Тема главного окна; обработка изображения игры не меняется"
            value={preferences.theme}
            onChange={(event) => savePreferences({ ...preferences, theme: event.target.value })}
          >
            <option value="dark">Тёмная</option>
            <option value="light">Светлая</option>
          </select>
        </label>
        <p className="hint">
          Крестик сворачивает Pylarix в трей. Нажмите на значок, чтобы открыть окно; для завершения выберите «Выйти» в меню трея.
        </p>
        {switches.map(({ field, label }) => (
          <label key={field} className="switch-row">
            <span>{label}</span>
            <input
              type="checkbox"
              checked={preferences[field]}
              onChange={(event) => {
                savePreferences({ ...preferences, [field]: event.target.checked });
                if (field === 'interfaceSounds' && event.target.checked) playClickSound();
              }}
            />
          </label>
        ))}
        <p className="hint">При запуске открывается выбор: сюжетные игры, соревновательные игры или все функции.</p>

        <h3>Горячие клавиши</h3>
        <p className="hint">Полный список с Zoom, сравнением и предупреждениями о конфликтах — ниже.</p>
        <div className="hotkey-grid">
          {hotkeyRows
            .filter((row) => !row.storyOnly || category === 'story')
            .map((row) => (
              <div key={row.field}>
                <label>{row.label}</label>
                <KeyBindRecorder
                  label={row.label}
                  value={preferences.hotkeys[row.field]}
                  disabled={busy}
                  onChange={(text) => setHotkey(row.field, text)}
                />
              </div>
            ))}
        </div>
        {!inApp && <p className="warning">Горячие клавиши доступны в приложении для Windows.</p>}
        <div className="button-row">
          <button type="button" className="primary" disabled={busy || !inApp} onClick={() => void applyHotkeys()}>
            {busy ? 'Применяем…' : 'Применить горячие клавиши'}
          </button>
          <button type="button" disabled={busy} onClick={() => void reset()}>
            Сбросить настройки
          </button>
        </div>
      </section>

      <UpdateCard />
      <AllHotkeysCard hotkeys={preferences.hotkeys} zoom={zoom} />
    </div>
  );
}
