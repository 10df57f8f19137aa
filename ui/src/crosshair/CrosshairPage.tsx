import { useEffect, useId, useRef, useState } from 'react';
import { ParameterSlider } from '../controls/ParameterSlider';
import { errorText, inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import {
  crosshairShapes,
  defaultCrosshairDocument,
  hexColor,
  normalizeCrosshairDocument,
  watchedGamesFromText,
  type CrosshairConfig,
  type CrosshairDocument,
} from './crosshairDocument';
import { drawCrosshair } from './drawCrosshair';

export const applyDelayMs = 80;
export const autoToggleIntervalMs = 2500;
export const previewSize = { width: 460, height: 330 };

type ColorField = 'color' | 'outlineColor';
const colorRows: { field: ColorField; title: string; label: string; formatMessage: string }[] = [
  { field: 'color', title: 'Цвет', label: 'Цвет прицела', formatMessage: 'Цвет должен быть в формате #RRGGBB' },
  { field: 'outlineColor', title: 'Контур', label: 'Цвет контура', formatMessage: 'Цвет контура должен быть в формате #RRGGBB' },
];

const geometry: { field: 'size' | 'thickness' | 'gap' | 'outline' | 'opacity'; label: string; min: number; max: number; step?: number }[] = [
  { field: 'size', label: 'Размер', min: 2, max: 80 },
  { field: 'thickness', label: 'Толщина', min: 1, max: 15 },
  { field: 'gap', label: 'Зазор', min: 0, max: 30 },
  { field: 'outline', label: 'Контур', min: 0, max: 8 },
  { field: 'opacity', label: 'Прозрачность', min: 0.1, max: 1, step: 0.05 },
];

export function CrosshairPage() {
  const [document, setDocument] = useState<CrosshairDocument>(defaultCrosshairDocument);
  const [loaded, setLoaded] = useState(false);
  const [status, setStatus] = useState('Готов');
  const [presetName, setPresetName] = useState('');
  const [typedColors, setTypedColors] = useState<Partial<Record<ColorField, string>>>({});
  const preview = useRef<HTMLCanvasElement>(null);
  const nameId = useId();
  // Whether the page may write the file: not after a failed load until the user changes
  // something, so an unreadable file with the user's presets is never replaced by the default.
  const mayWrite = useRef(false);
  const active = document.active;

  useEffect(() => {
    if (!inDesktopApp()) {
      setLoaded(true);
      return;
    }
    let mounted = true;
    invokeCommand('load_config').then(
      (reply) => {
        if (!mounted) return;
        setDocument(normalizeCrosshairDocument(reply));
        setStatus('Конфигурация загружена');
        mayWrite.current = true;
        setLoaded(true);
      },
      (error) => {
        if (!mounted) return;
        setStatus('Не удалось загрузить конфигурацию: ' + errorText(error));
        setLoaded(true);
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  // Apply, show and save 80 ms after the last change; a change within it starts the wait again.
  useEffect(() => {
    if (!loaded || !inDesktopApp()) return;
    const timer = setTimeout(() => {
      const report = (error: unknown) => setStatus(errorText(error));
      invokeCommand('apply_crosshair', { config: document.active }).catch(report);
      if (!document.active.autoToggle) invokeCommand('set_overlay_visible', { visible: document.active.enabled }).catch(report);
      if (mayWrite.current) invokeCommand('save_config', { config: document }).catch(report);
    }, applyDelayMs);
    return () => clearTimeout(timer);
  }, [document, loaded]);

  useCoreEvent<unknown>('crosshair-saved', ({ payload }) => {
    const received = normalizeCrosshairDocument(payload);
    setDocument((current) => {
      // the other window's save of what this page holds already: nothing to do, nothing to save
      if (JSON.stringify(received) === JSON.stringify(current)) return current;
      mayWrite.current = true;
      return received;
    });
  });

  useCoreEvent<boolean>('overlay-visibility-changed', ({ payload }) => {
    const enabled = payload === true;
    setDocument((current) => ({ ...current, active: { ...current.active, enabled } }));
    setStatus(enabled ? 'Прицел включён горячей клавишей' : 'Прицел скрыт горячей клавишей');
  });

  // Show only while a watched game runs: at once, then every 2.5 s.
  const watchedKey = JSON.stringify(document.watchedGames);
  useEffect(() => {
    if (!loaded || !active.autoToggle || !inDesktopApp()) return;
    let running = true;
    const candidates = JSON.parse(watchedKey) as string[];
    const enabled = active.enabled;
    const tick = async () => {
      try {
        const found = await invokeCommand<string[]>('get_running_games', { candidates });
        await invokeCommand('set_overlay_visible', { visible: found.length > 0 && enabled });
        if (running) setStatus(found.length > 0 ? 'Игра обнаружена: ' + found[0] : 'Ожидание игры');
      } catch (error) {
        if (running) setStatus(errorText(error));
      }
    };
    void tick();
    const interval = setInterval(() => void tick(), autoToggleIntervalMs);
    return () => {
      running = false;
      clearInterval(interval);
    };
  }, [loaded, active.autoToggle, active.enabled, watchedKey]);

  useEffect(() => {
    const canvas = preview.current;
    if (!canvas) return;
    const draw = () => {
      const context = canvas.getContext('2d');
      if (context) drawCrosshair(context, active, previewSize.width, previewSize.height);
    };
    draw();
    // WebKit may drop the pixels of a canvas while its slot is hidden: draw again when it shows
    if (typeof ResizeObserver === 'undefined') return;
    const shown = new ResizeObserver(draw);
    shown.observe(canvas);
    return () => shown.disconnect();
  }, [active]);

  const change = (next: (current: CrosshairDocument) => CrosshairDocument) => {
    mayWrite.current = true;
    setDocument(next);
  };
  const edit = (fields: Partial<CrosshairConfig>) => change((current) => ({ ...current, active: { ...current.active, ...fields } }));

  const power = async () => {
    const was = active.enabled;
    edit({ enabled: !was });
    if (!inDesktopApp()) return;
    try {
      await invokeCommand('set_overlay_visible', { visible: !was });
      setStatus(!was ? 'Прицел включён' : 'Прицел выключен');
    } catch (error) {
      setDocument((current) => ({ ...current, active: { ...current.active, enabled: was } }));
      setStatus('Не удалось переключить прицел: ' + errorText(error));
    }
  };

  const addPreset = () => {
    const name = presetName.trim();
    if (!name) return;
    change((current) => ({ ...current, presets: [...current.presets, { id: crypto.randomUUID(), name, config: { ...current.active } }] }));
    setPresetName('');
  };

  const commitColor = (row: (typeof colorRows)[number]) => {
    const typed = typedColors[row.field];
    if (typed === undefined) return;
    if (hexColor.test(typed)) edit({ [row.field]: typed });
    else setStatus(row.formatMessage);
    setTypedColors((current) => ({ ...current, [row.field]: undefined }));
  };

  return (
    <div className="module-page crosshair-page" data-page="crosshair">
      <div className="module-title">
        <div>
          <h1>
            Pylar <span>Crosshair</span>
          </h1>
        </div>
        <button
          type="button"
          className={active.enabled ? 'power active' : 'power'}
          aria-pressed={active.enabled}
          disabled={!loaded}
          onClick={() => void power()}
        >
          {active.enabled ? 'Прицел включён' : 'Включить прицел'}
        </button>
      </div>

      <div className="workspace">
        <section className="panel">
          <h2>Форма</h2>
          <div className="shape-grid">
            {crosshairShapes.map(({ shape, label }) => (
              <button
                key={shape}
                type="button"
                className={active.shape === shape ? 'selected' : undefined}
                aria-pressed={active.shape === shape}
                onClick={() => edit({ shape })}
              >
                {label}
              </button>
            ))}
          </div>
          <h2>Геометрия</h2>
          {geometry.map(({ field, label, min, max, step }) => (
            <ParameterSlider key={field} label={label} value={active[field]} min={min} max={max} step={step} onChange={(value) => edit({ [field]: value })} />
          ))}
        </section>

        <section className="stage">
          <div className="preview-wrap">
            <canvas ref={preview} width={previewSize.width} height={previewSize.height} role="img" aria-label="Предпросмотр прицела" />
            <span className="preview-caption">ПРЕДПРОСМОТР</span>
          </div>
          <div className="colors">
            {colorRows.map((row) => (
              <div key={row.field} className="control">
                <span>{row.title}</span>
                <div className="color-fields">
                  <input type="color" aria-label={row.label} value={active[row.field].toLowerCase()} onChange={(event) => edit({ [row.field]: event.target.value })} />
                  <input
                    type="text"
                    aria-label={`${row.label} HEX`}
                    value={typedColors[row.field] ?? active[row.field]}
                    spellCheck={false}
                    onChange={(event) => {
                      const text = event.target.value;
                      setTypedColors((current) => ({ ...current, [row.field]: text }));
                    }}
                    onBlur={() => commitColor(row)}
                    onKeyDown={(event) => {
                      if (event.key === 'Enter') event.currentTarget.blur();
                    }}
                  />
                </div>
              </div>
            ))}
          </div>
          {active.shape === 'custom' && (
            <label className="control path">
              <span>SVG path</span>
              <textarea aria-label="SVG path" value={active.customPath} rows={3} spellCheck={false} onChange={(event) => edit({ customPath: event.target.value })} />
            </label>
          )}
        </section>

        <section className="panel">
          <h2>Пресеты</h2>
          <label htmlFor={nameId}>Название пресета</label>
          <div className="save-row">
            <input
              id={nameId}
              type="text"
              value={presetName}
              onChange={(event) => setPresetName(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') addPreset();
              }}
            />
            <button type="button" title="Сохранить пресет" aria-label="Сохранить пресет" disabled={presetName.trim() === ''} onClick={addPreset}>
              +
            </button>
          </div>
          {document.presets.length > 0 ? (
            <ul className="preset-list">
              {document.presets.map((preset) => (
                <li key={preset.id}>
                  <button type="button" className="preset-name" onClick={() => edit({ ...preset.config })}>
                    <span className="preset-swatch" style={{ background: preset.config.color }} aria-hidden="true" />
                    {preset.name}
                  </button>
                  <button
                    type="button"
                    className="delete"
                    title={`Удалить пресет ${preset.name}`}
                    onClick={() => change((current) => ({ ...current, presets: current.presets.filter((each) => each.id !== preset.id) }))}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <p className="hint">Сохранённых пресетов пока нет</p>
          )}
          <h2>Автоматизация</h2>
          <label className="switch-row">
            <span>Авто при запуске игры</span>
            <input type="checkbox" checked={active.autoToggle} onChange={(event) => edit({ autoToggle: event.target.checked })} />
          </label>
          <label className="control games">
            <span>Процессы игр</span>
            <textarea
              value={document.watchedGames.join('\n')}
              rows={5}
              spellCheck={false}
              onChange={(event) => {
                const watchedGames = watchedGamesFromText(event.target.value);
                change((current) => ({ ...current, watchedGames }));
              }}
            />
          </label>
        </section>
      </div>

      <footer className="crosshair-status">
        <span className="status-dot" aria-hidden="true" />
        <span aria-live="polite">{status}</span>
      </footer>
    </div>
  );
}
