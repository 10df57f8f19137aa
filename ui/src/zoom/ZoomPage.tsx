import { useState, type KeyboardEvent, type MouseEvent } from 'react';
import { HotkeyWarnings } from '../controls/HotkeyWarnings';
import { KeyBindRecorder } from '../controls/KeyBindRecorder';
import { ParameterSlider } from '../controls/ParameterSlider';
import { PreflightPanel } from '../controls/PreflightPanel';
import { TargetPicker } from '../visual/TargetPicker';
import { useVisual } from '../visual/VisualProvider';
import { hasImageEffect, type VisualConfig, type VisualStatus, type ZoomAnchor, type ZoomMode, type ZoomTrigger } from '../visual/visualConfig';

// The engine's fixed status texts as the page shows them; any other text passes unchanged.
export const zoomStatusTexts: Record<string, string> = {
  'Ready: switch to the selected borderless game': 'Готово. Переключитесь в выбранную игру без рамки.',
  'Waiting for the selected borderless game': 'Ожидание выбранной игры на основном мониторе без рамки.',
  'Zoom ready: use the assigned key': 'Zoom готов — используйте назначенную кнопку.',
  'Zoom active': 'Zoom включён.',
  'Sharpness and shadows active': 'Резкость и коррекция теней включены.',
  'Capture is stale: direct output restored': 'Захват приостановлен — возвращён прямой вывод игры.',
  'Selected game closed': 'Окно игры закрыто.',
  'Use an SDR primary monitor': 'Нужен основной монитор с выключенным HDR.',
  'Use a borderless game on the primary monitor': 'Переведите игру в полноэкранное окно без рамки на основном мониторе.',
  'Game size changed: apply effects again': 'Размер окна изменился — примените настройки ещё раз.',
};

export function translateZoomStatus(text: string): string {
  return Object.hasOwn(zoomStatusTexts, text) ? zoomStatusTexts[text] : text;
}

export function shownZoomStatus(message: string, status: VisualStatus | null): string {
  if (message) return message;
  if (status && (status.running || status.error !== 0)) return translateZoomStatus(status.message);
  return 'Выключено. После запуска приложения включается только вручную.';
}

// A step field's entry: its number within 1..5; empty or no number counts as 1.
export function zoomStepValue(text: string): number {
  const number = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(number) ? Math.min(5, Math.max(1, number)) : 1;
}

export const quickZoomModes: { name: string; fields: Partial<VisualConfig> }[] = [
  { name: 'Точный', fields: { scale: 3, width: 28, height: 36, anchor: 'center' } },
  { name: 'Прицел', fields: { scale: 5, width: 20, height: 28, anchor: 'cursor' } },
  { name: 'Широкий', fields: { scale: 1.5, width: 58, height: 68, anchor: 'center' } },
];

const modes: [ZoomMode, string][] = [
  ['ellipse', 'Овальная линза'],
  ['rectangle', 'Прямоугольная линза'],
  ['fullscreen', 'Весь экран'],
];
const triggers: [ZoomTrigger, string][] = [
  ['hold', 'Удерживать'],
  ['toggle', 'Нажать для включения / выключения'],
];
const anchors: [ZoomAnchor, string][] = [
  ['center', 'Центр экрана'],
  ['cursor', 'За курсором'],
  ['custom', 'Выбранная точка'],
  ['crosshair', 'Прицел Pylarix (центр экрана)'],
];
const keyPresets = ['F8', 'Mouse4', 'Mouse5'];

function Switch({ label, name, title, checked, disabled, onChange }: { label: string; name?: string; title?: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch-row" title={title}>
      <span>{label}</span>
      <input type="checkbox" aria-label={name} checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
    </label>
  );
}

function Choice<T extends string>({ label, value, options, disabled, onChange }: { label: string; value: T; options: [T, string][]; disabled: boolean; onChange: (value: T) => void }) {
  return (
    <label className="control">
      <span>{label}</span>
      <select value={value} disabled={disabled} onChange={(event) => onChange(event.target.value as T)}>
        {options.map(([option, text]) => (
          <option key={option} value={option}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

// One field per zoom step: what is typed stays while the field has the focus.
function ZoomSteps({ steps, onChange }: { steps: number[]; onChange: (steps: number[]) => void }) {
  const [typed, setTyped] = useState<Record<number, string>>({});
  return (
    <div className="zoom-steps">
      {steps.map((step, index) => (
        <label key={index} className="control">
          <span>Ступень {index + 1}</span>
          <input
            type="number"
            min={1}
            max={5}
            step={0.1}
            aria-label={`Ступень Zoom ${index + 1}`}
            value={typed[index] ?? String(step)}
            onChange={(event) => {
              const text = event.target.value;
              setTyped((current) => ({ ...current, [index]: text }));
              onChange(steps.map((each, at) => (at === index ? zoomStepValue(text) : each)));
            }}
            onBlur={() =>
              setTyped((current) => {
                const rest = { ...current };
                delete rest[index];
                return rest;
              })
            }
          />
        </label>
      ))}
    </div>
  );
}

// The illustration of the zoomed area; a click picks the point.
function AreaPreview({ config, onPick }: { config: VisualConfig; onPick: (fields: Partial<VisualConfig>) => void }) {
  const full = config.mode === 'fullscreen';
  const custom = config.anchor === 'custom';
  const pick = (event: MouseEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const percent = (offset: number, size: number) => (size > 0 ? Math.min(100, Math.max(0, Math.round((offset / size) * 100))) : 50);
    onPick({ anchor: 'custom', x: percent(event.clientX - box.left, box.width), y: percent(event.clientY - box.top, box.height) });
  };
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    onPick({ anchor: 'custom', x: 50, y: 50 });
  };
  return (
    <figure className="zoom-area">
      <div className="zoom-area-preview" role="button" tabIndex={0} aria-label="Выбрать точку увеличения на иллюстрации" onClick={pick} onKeyDown={key}>
        <div className="effects-landscape" aria-hidden="true" />
        <div
          className={`zoom-area-mark ${config.mode}`}
          style={{
            left: `${custom ? config.x : 50}%`,
            top: `${custom ? config.y : 50}%`,
            width: `${full ? 100 : config.width}%`,
            height: `${full ? 100 : config.height}%`,
          }}
        >
          <span>{config.scale.toFixed(1)}×</span>
        </div>
      </div>
      <figcaption>Область на иллюстрации · нажмите для выбора точки</figcaption>
    </figure>
  );
}

// The zoom lens of the "story" category: its key, animation, area and look, over the shared
// configuration of the provider, which saves it by itself.
export function ZoomPage() {
  const { config, change, target, status, busy, stopping, message, apply, stop } = useVisual();
  const full = config.mode === 'fullscreen';
  const effect = config.zoom || hasImageEffect(config);

  const slider = (field: keyof VisualConfig & string, label: string, min: number, max: number, step: number, unit: string, off = false) => (
    <ParameterSlider
      label={label}
      value={config[field] as number}
      min={min}
      max={max}
      step={step}
      unit={unit}
      disabled={busy || off}
      onChange={(value) => change({ [field]: value })}
    />
  );

  const badge = status?.visible ? 'Слой выведен' : status?.running ? 'Готов к работе' : 'Выключено';

  return (
    <div className="module-page zoom-page" data-page="zoom">
      <div className="module-title">
        <div>
          <h1>
            Zoom 2 <span className={status?.running ? 'state-badge success' : 'state-badge'}>{badge}</span>
          </h1>
          <p>Увеличение выбранного участка, резкость и осветление теней. Обрабатывается текущий кадр игры.</p>
        </div>
      </div>

      <section className="zoom-panel">
        <TargetPicker name="Окно игры для Zoom" className="zoom-target" />

        <div className="zoom-workbench">
          <div className="zoom-settings">
            <Switch label="Подготовить Zoom по кнопке" checked={config.zoom} disabled={busy} onChange={(zoom) => change({ zoom })} />
            {slider('scale', 'Коэффициент увеличения', 1, 5, 0.1, '×')}
            <div className="visual-presets" role="group" aria-label="Быстрые режимы Zoom">
              {quickZoomModes.map((mode) => (
                <button key={mode.name} type="button" disabled={busy} onClick={() => change(mode.fields)}>
                  {mode.name}
                </button>
              ))}
            </div>
            <Choice label="Вид увеличения" value={config.mode} options={modes} disabled={busy} onChange={(mode) => change({ mode })} />
            <div className="control" data-setting-label="Кнопка Zoom">
              <span>Кнопка Zoom</span>
              <KeyBindRecorder value={config.hotkey} onChange={(hotkey) => change({ hotkey })} label="Кнопка Zoom" disabled={busy} visual />
              <div className="zoom-key-presets">
                {keyPresets.map((key) => (
                  <button key={key} type="button" aria-pressed={config.hotkey === key} disabled={busy} onClick={() => change({ hotkey: key })}>
                    {key}
                  </button>
                ))}
              </div>
            </div>
            <Choice label="Режим кнопки" value={config.trigger} options={triggers} disabled={busy} onChange={(trigger) => change({ trigger })} />
            <p className="hint">
              Дополнительные Ctrl, Shift и Alt не мешают Zoom. Модификаторы назначенной комбинации обязательны. Кнопка продолжает передаваться в игру. Клавиша
              скрытия из настроек — по умолчанию Ctrl+Shift+X.
            </p>
            {slider('duration', 'Длительность анимации', 0, 500, 10, ' мс')}
            {slider('releaseDuration', 'Скорость возврата · длительность', 0, 500, 10, ' мс')}
            <Switch
              label="Колесо меняет масштаб при активном Zoom"
              name="Масштаб Zoom колесом"
              checked={config.wheelZoom}
              disabled={busy}
              onChange={(wheelZoom) => change({ wheelZoom })}
            />
            {slider('wheelStep', 'Шаг колеса', 0.1, 1, 0.05, '×', !config.wheelZoom)}
            <p className="hint">Колесо перехватывается только при активном Zoom в выбранной игре. В остальное время работает обычно.</p>
            <Switch
              label="Стрелки ↑ / ↓ при удержании Zoom"
              name="Масштаб Zoom стрелками"
              title="Стрелки продолжают передаваться в игру"
              checked={config.arrowZoom}
              onChange={(arrowZoom) => change({ arrowZoom })}
            />
            {slider('arrowSpeed', 'Скорость стрелок', 0.1, 4, 0.1, '×/с', !config.arrowZoom)}
            <div className="control">
              <span>Переключение ступеней Zoom</span>
              <KeyBindRecorder value={config.cycleHotkey} onChange={(cycleHotkey) => change({ cycleHotkey })} label="Клавиша ступеней Zoom" visual />
            </div>
            <ZoomSteps steps={config.zoomSteps} onChange={(zoomSteps) => change({ zoomSteps })} />
            <Choice label="Область увеличения" value={config.anchor} options={anchors} disabled={busy} onChange={(anchor) => change({ anchor })} />
            {slider('x', 'Положение области по X', 0, 100, 1, '%', config.anchor !== 'custom')}
            {slider('y', 'Положение области по Y', 0, 100, 1, '%', config.anchor !== 'custom')}
            {slider('width', 'Ширина линзы', 15, 100, 1, '%', full)}
            {slider('height', 'Высота линзы', 15, 100, 1, '%', full)}
            <label className="control" title="Цвет рамки и индикатора Vision">
              <span>Цвет рамки</span>
              <input
                type="color"
                aria-label="Цвет рамки линзы"
                value={/^#[0-9a-fA-F]{6}$/.test(config.borderColor) ? config.borderColor.toLowerCase() : '#f06469'}
                onChange={(event) => change({ borderColor: event.target.value })}
              />
            </label>
            {slider('borderWidth', 'Толщина рамки', 0, 12, 1, ' px', full)}
            {slider('outsideDim', 'Затемнение вне линзы', 0, 85, 1, '%', full)}
            {slider('feather', 'Мягкость края линзы', 0, 40, 1, ' px', full)}
            <Switch label="Прицел внутри линзы" checked={config.lensCrosshair} onChange={(lensCrosshair) => change({ lensCrosshair })} />
          </div>

          <div className="zoom-image-settings">
            <AreaPreview config={config} onPick={change} />
            <h2>Резкость и тени</h2>
            <p className="hint">Применяются ко всему изображению выбранной игры, даже когда Zoom отпущен. Значение 0 выключает фильтр.</p>
            {slider('sharpness', 'Резкость', 0, 100, 1, '%')}
            {slider('shadows', 'Осветление теней', 0, 100, 1, '%')}
            <p className="effects-help">Начните с небольших значений: сильная резкость подчёркивает шум, осветление снижает глубину тёмных участков.</p>
          </div>
        </div>

        {!effect && <p className="hint zoom-hint">Включите Zoom или настройте фильтры в Color Studio, затем примените настройки.</p>}
      </section>

      <HotkeyWarnings />
      <PreflightPanel />

      <div className="button-row visual-actions">
        <button type="button" className="primary" disabled={busy || stopping || !target || !effect} onClick={() => void apply()}>
          {busy ? 'Подготовка…' : 'Применить и включить'}
        </button>
        <button type="button" disabled={stopping} onClick={() => void stop()}>
          {stopping ? 'Останавливаем…' : 'Выключить обработку'}
        </button>
      </div>
      <p className="visual-status" aria-live="polite">
        {busy ? 'Подготовка захвата. Остановить можно в любой момент.' : shownZoomStatus(message, status)}
      </p>
      {status && status.frames !== 0 && (
        <p className="hint zoom-live">
          Масштаб сейчас {status.scale.toFixed(2)}× · {status.fps.toFixed(0)} обработанных кадров/с · возраст захвата {status.ageMs.toFixed(1)} мс. Это не частота игры и
          не полная задержка.
        </p>
      )}
      <p className="hint">
        Основной SDR-монитор, игра без рамки. Обработка изображения добавляет задержку; качество и совместимость зависят от игры. При потере фокуса или устаревшем
        захвате слой скрывается. Прицел и HUD Pylarix остаются поверх изображения.
      </p>
    </div>
  );
}
