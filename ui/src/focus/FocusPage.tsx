import { useEffect, useId, useRef, useState } from 'react';
import { ParameterSlider } from '../controls/ParameterSlider';
import { inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import { useCommandMessage } from '../shell/commandMessage';
import { effectsDefaults, effectsRanges, focusQuickModes, focusShapes, sanitizeEffects, type EffectsConfig, type FocusShape } from './effectsConfig';
import { Vignette } from './Vignette';

export function FocusPage() {
  const [config, setConfig] = useState<EffectsConfig>(effectsDefaults);
  const { busy, message, setMessage, run } = useCommandMessage({ clearOnStart: true });
  const mounted = useRef(true);
  const shapeId = useId();

  useEffect(() => {
    mounted.current = true;
    if (inDesktopApp()) {
      invokeCommand('get_visual_effects').then(
        (reply) => mounted.current && setConfig(sanitizeEffects(reply)),
        () => undefined,
      );
    }
    return () => {
      mounted.current = false;
    };
  }, []);

  useCoreEvent('effects-hidden', ({ payload }) => {
    setConfig(sanitizeEffects(payload));
    setMessage('Эффекты скрыты. Для включения нажмите «Применить».');
  });

  const edit = (fields: Partial<EffectsConfig>) => setConfig((current) => sanitizeEffects({ ...current, ...fields }));

  const act = async (command: string, args: Record<string, unknown>, done: () => string) => {
    if (!inDesktopApp()) return;
    await run(
      async () => {
        await invokeCommand(command, args);
        return done();
      },
      { failed: (text) => 'Не удалось применить: ' + text },
    );
  };
  const apply = () => act('set_visual_effects', { config }, () => 'Focus применён к основному монитору.');
  const hideAll = () =>
    act('hide_visual_effects', {}, () => {
      setConfig(effectsDefaults);
      return 'Все эффекты скрыты.';
    });

  return (
    <div className="module-page effects-page" data-page="effects">
      <div className="module-title">
        <div>
          <h1>Focus</h1>
          <p>Мягкое затемнение краёв экрана.</p>
        </div>
        <span className="state-badge">Основной монитор</span>
      </div>

      <div className="effects-layout">
        <div className="effects-preview" role="img" aria-label="Предпросмотр визуальных эффектов">
          <Vignette config={config} className="effects-vignette" />
          <span className="preview-target" aria-hidden="true">
            +
          </span>
          <span className="effects-preview-label">Предпросмотр · иллюстрация</span>
        </div>

        <section className="glass effects-controls">
          <div className="feature-heading">
            <h2>Focus</h2>
          </div>
          <p className="hint">Мягкое затемнение краёв с прозрачной областью в центре.</p>
          <div className="preset-buttons" role="group" aria-label="Быстрые режимы Focus">
            {focusQuickModes.map((mode) => (
              <button key={mode.name} type="button" onClick={() => edit(mode.config)}>
                {mode.name}
              </button>
            ))}
          </div>
          <label className="switch-row">
            <span>Виньетка Focus</span>
            <input type="checkbox" checked={config.focus} onChange={(event) => edit({ focus: event.target.checked })} />
          </label>
          <label className="control" htmlFor={shapeId}>
            <span>Форма Focus</span>
            <select id={shapeId} value={config.shape} onChange={(event) => edit({ shape: event.target.value as FocusShape })}>
              {focusShapes.map(({ shape, label }) => (
                <option key={shape} value={shape}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          {effectsRanges.map(({ field, label, min, max }) => (
            <ParameterSlider key={field} label={label} value={config[field]} min={min} max={max} unit="%" defaultValue={effectsDefaults[field]} onChange={(value) => edit({ [field]: value })} />
          ))}
        </section>
      </div>

      <div className="effects-actions">
        <button type="button" className="primary" disabled={busy} onClick={() => void apply()}>
          {busy ? 'Применяем…' : 'Применить Focus'}
        </button>
        <button type="button" disabled={busy} onClick={() => void hideAll()}>
          Скрыть всё
        </button>
        <span className="effects-help">Аварийное скрытие — горячая клавиша из настроек (по умолчанию Ctrl+Shift+X).</span>
      </div>
      <p className="effects-message" role="status" aria-live="polite">
        {message}
      </p>
      <p className="effects-note">
        Начните с оконного режима без рамки. Эффекты могут перекрывать HUD игры. Совместимость с эксклюзивным полным экраном и античитами не гарантируется.
      </p>
    </div>
  );
}
