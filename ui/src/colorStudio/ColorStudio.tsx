import { CommunityLibrary } from './CommunityLibrary';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { HotkeyWarnings } from '../controls/HotkeyWarnings';
import { KeyBindRecorder } from '../controls/KeyBindRecorder';
import { ParameterSlider } from '../controls/ParameterSlider';
import { PreflightPanel } from '../controls/PreflightPanel';
import { errorText, invokeCommand } from '../shell/bridge';
import { useMessageLine } from '../shell/messageLine';
import { showToast } from '../shell/pageEvents';
import { TargetPicker } from '../visual/TargetPicker';
import { useVisual } from '../visual/VisualProvider';
import { colorDefaults, colorDefaultsWith, colorFields, colorValuesOf, processNamePattern, visualDefaults, type ColorValues, type Lut, type VisualConfig } from '../visual/visualConfig';
import { changedColorValues, describeColorValues, gameColorPresets, maxProfiles, profilesFileName, profilesFileText, quickLooks, readProfilesFile } from './colorData';
import { drawPreview, previewHeight, previewWidth } from './colorPreview';
import { readColorStore, writeColorStore, type ColorSlots, type ColorStoreRecord } from './colorStore';

export const maxLutBytes = 6_000_000;

export const colorTexts = {
  stored: 'Цветовой вариант сохранён на этом компьютере.',
  storeWriteFailed: 'Не удалось сохранить цветовой вариант: ',
  storeReadFailed: 'Не удалось прочитать цветовые профили: ',
  badProcess: 'Укажите процесс игры, например cs2.exe',
  tooManyProfiles: 'Можно сохранить до 12 цветовых профилей',
  importFailed: 'Импорт не выполнен: ',
};

type NumberField = { [K in keyof VisualConfig]: VisualConfig[K] extends number ? K : never }[keyof VisualConfig];
interface SliderRow {
  field: NumberField;
  label: string;
  min: number;
  max: number;
}

const colourSliders: SliderRow[] = [
  { field: 'vibrance', label: 'Сочность', min: 0, max: 100 },
  { field: 'shadowTemperature', label: 'Баланс теней', min: -100, max: 100 },
  { field: 'highlightTemperature', label: 'Баланс света', min: -100, max: 100 },
  { field: 'highlights', label: 'Приглушение ярких участков', min: 0, max: 100 },
  { field: 'whiteLimit', label: 'Предел белого', min: 50, max: 100 },
  { field: 'whiteBalance', label: 'Баланс белого', min: -100, max: 100 },
];
const edgeSlider: SliderRow = { field: 'edgeGlow', label: 'Подсветка краёв Vision', min: 0, max: 100 };
const claritySliders: SliderRow[] = [
  { field: 'sharpness', label: 'Резкость', min: 0, max: 100 },
  { field: 'haloGuard', label: 'Защита от ореолов', min: 0, max: 100 },
  { field: 'clarity', label: 'Локальный контраст', min: 0, max: 100 },
  { field: 'shadows', label: 'Осветление теней', min: 0, max: 100 },
];
const lutSlider: SliderRow = { field: 'lutStrength', label: 'Интенсивность LUT', min: 0, max: 100 };

const emptySlots: ColorSlots = { A: null, B: null };
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

// A stored record as the panel holds it; anything malformed inside counts as absent.
function storedRecord(found: ColorStoreRecord | undefined): ColorStoreRecord {
  const profiles = isObject(found?.profiles) ? (found.profiles as Record<string, ColorValues>) : {};
  const slots = isObject(found?.slots) ? { A: found.slots.A ?? null, B: found.slots.B ?? null } : emptySlots;
  return { profiles, slots };
}

function offerDownload(text: string) {
  const address = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = address;
  link.download = profilesFileName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(address), 10_000);
}

// A button that opens a hidden file input; the input is emptied once the file is handed over, so
// the same file can be chosen again.
function FileButton({ label, accept, fileLabel, disabled, onFile }: { label: string; accept: string; fileLabel: string; disabled: boolean; onFile: (file: File) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" disabled={disabled} onClick={() => input.current?.click()}>
        {label}
      </button>
      <input
        ref={input}
        type="file"
        accept={accept}
        hidden
        aria-label={fileLabel}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = '';
          if (file) onFile(file);
        }}
      />
    </>
  );
}

// The colour-grading panel of the Vision page: sliders, looks, presets, per-game profiles and
// A/B slots kept on this computer, a LUT import and a local preview of the processing.
export function ColorStudio() {
  const visual = useVisual();
  const { config, change, busy, stopping, setMessage, target, targetProcess } = visual;

  const [chosenPreset, setChosenPreset] = useState<string | null>(null);
  const [original, setOriginal] = useState(false);
  const [readingLut, setReadingLut] = useState(false);
  const [profileName, setProfileName] = useState('cs2.exe');
  const [profiles, setProfiles] = useState<Record<string, ColorValues>>({});
  const [slots, setSlots] = useState<ColorSlots>(emptySlots);
  const [storeBusy, setStoreBusy] = useState(true);
  const lastConsidered = useRef('');
  // After a failed read the store may still hold the user's profiles: every write reads it again
  // first, and writes nothing while it stays unreadable.
  const readFailed = useRef(false);
  const mounted = useRef(true);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    mounted.current = true;
    readColorStore().then(
      (found) => {
        if (!mounted.current) return;
        const record = storedRecord(found);
        setProfiles(record.profiles);
        setSlots(record.slots);
        setStoreBusy(false);
      },
      (error) => {
        if (!mounted.current) return;
        readFailed.current = true;
        setMessage(colorTexts.storeReadFailed + errorText(error));
        setStoreBusy(false);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, [setMessage]);

  // A chosen window whose process has a profile loads it, once per choice.
  useEffect(() => {
    if (!target || !targetProcess || storeBusy || target === lastConsidered.current) return;
    lastConsidered.current = target;
    if (!processNamePattern.test(targetProcess)) return;
    setProfileName(targetProcess);
    if (Object.hasOwn(profiles, targetProcess)) {
      change(colorValuesOf({ ...colorDefaults, ...profiles[targetProcess] }));
      setChosenPreset(null);
      setMessage(`Загружен ваш цветовой профиль для ${targetProcess}. Нажмите «Применить к игре».`);
    } else {
      setMessage(`Игра ${targetProcess} определена. Сохранённого профиля нет — возьмите пресет ниже или из библиотеки сообщества.`);
    }
  }, [target, targetProcess, storeBusy, profiles, change, setMessage]);

  const colour = colorValuesOf(config);
  useEffect(() => {
    const target = canvas.current;
    if (!target) return;
    const draw = () => drawPreview(target, colour, original);
    draw();
    // WebKit may drop the pixels of a canvas while its slot is hidden: draw again when it shows
    if (typeof ResizeObserver === 'undefined') return;
    let size = `${target.clientWidth}x${target.clientHeight}`;
    const shown = new ResizeObserver(() => {
      const now = `${target.clientWidth}x${target.clientHeight}`;
      if (now === size) return;
      size = now;
      if (target.clientWidth > 0) draw();
    });
    shown.observe(target);
    return () => shown.disconnect();
    // the colour fields one by one: a new configuration object with the same colours draws nothing new
  }, [...colorFields.map((field) => config[field]), original]);

  // Every write of profiles or slots: `edit` makes the new record from the stored one (null: none).
  const updateStore = async (edit: (base: ColorStoreRecord) => ColorStoreRecord | null | Promise<ColorStoreRecord | null>) => {
    setStoreBusy(true);
    try {
      let base: ColorStoreRecord = { profiles, slots };
      if (readFailed.current) {
        try {
          base = storedRecord(await readColorStore());
          readFailed.current = false;
        } catch (error) {
          setMessage(colorTexts.storeReadFailed + errorText(error));
          return;
        }
      }
      const record = await edit(base);
      if (!record) {
        if (base.profiles !== profiles) {
          setProfiles(base.profiles);
          setSlots(base.slots);
        }
        return;
      }
      try {
        await writeColorStore(record);
        if (!mounted.current) return;
        setProfiles(record.profiles);
        setSlots(record.slots);
        setMessage(colorTexts.stored);
      } catch (error) {
        setMessage(colorTexts.storeWriteFailed + errorText(error));
      }
    } finally {
      if (mounted.current) setStoreBusy(false);
    }
  };

  const saveProfile = () => {
    const name = profileName.trim().toLowerCase();
    if (!processNamePattern.test(name)) {
      setMessage(colorTexts.badProcess);
      return;
    }
    void updateStore((base) => {
      if (!Object.hasOwn(base.profiles, name) && Object.keys(base.profiles).length >= maxProfiles) {
        setMessage(colorTexts.tooManyProfiles);
        return null;
      }
      return { profiles: { ...base.profiles, [name]: colour }, slots: base.slots };
    });
  };

  const deleteProfile = (name: string) =>
    void updateStore((base) => {
      const rest = { ...base.profiles };
      delete rest[name];
      return { profiles: rest, slots: base.slots };
    });

  const saveSlot = (slot: keyof ColorSlots) => void updateStore((base) => ({ profiles: base.profiles, slots: { ...base.slots, [slot]: colour } }));

  const importProfiles = (file: File) =>
    void updateStore(async (base) => {
      let accepted: Record<string, ColorValues>;
      try {
        accepted = await readProfilesFile(file, base.profiles);
      } catch (error) {
        setMessage(colorTexts.importFailed + String(error));
        return null;
      }
      const replaced = Object.keys(accepted).filter((name) => Object.hasOwn(base.profiles, name));
      if (replaced.length > 0 && !window.confirm(`Профили уже существуют и будут заменены: ${replaced.join(', ')}. Продолжить?`)) return null;
      return { profiles: { ...base.profiles, ...accepted }, slots: base.slots };
    });

  const exportProfiles = async () => {
    try {
      const text = profilesFileText(profiles);
      try {
        await navigator.clipboard.writeText(text);
        setMessage('Профили скопированы в буфер обмена (LUT-файлы не включаются). Сохраните текст в файл .json.');
      } catch {
        offerDownload(text);
        setMessage('Буфер обмена недоступен: профили сохранены в файл pylarix-color-profiles.json (папка загрузок). LUT-файлы не включаются.');
      }
    } catch (error) {
      setMessage('Не удалось экспортировать профили: ' + errorText(error));
    }
  };

  const importLut = async (file: File) => {
    setReadingLut(true);
    try {
      if (file.size > maxLutBytes) throw new Error('LUT больше 6 МБ');
      const lut = await invokeCommand<Lut>('import_color_lut', { text: await file.text() });
      change({ lut, lutStrength: 70 });
      setMessage(`LUT «${lut.title}» загружен. Примените к игре.`);
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setReadingLut(false);
    }
  };

  const choosePreset = (id: string) => {
    const preset = gameColorPresets.find((each) => each.id === id)!;
    change(colorDefaultsWith(preset.values));
    setProfileName(preset.process);
    setChosenPreset(id);
    setMessage(`Пресет «${preset.name}» загружен. ${preset.note} Нажмите «Применить к игре».`);
  };
  const shownPreset = gameColorPresets.find((each) => each.id === chosenPreset);

  const slider = ({ field, label, min, max }: SliderRow) => (
    <ParameterSlider
      key={field}
      label={label}
      value={config[field]}
      min={min}
      max={max}
      step={1}
      unit="%"
      defaultValue={visualDefaults[field]}
      disabled={busy}
      onChange={(value) => change({ [field]: value })}
    />
  );

  const holdKeys = (event: KeyboardEvent, down: boolean) => {
    if (event.key !== ' ' && event.key !== 'Enter') return;
    event.preventDefault();
    setOriginal(down);
  };

  // The library answers in this line, below it: what it writes there is brought into view.
  const { line: statusLine, reveal } = useMessageLine<HTMLParagraphElement>();
  const libraryMessage = useCallback(
    (text: string) => {
      setMessage(text);
      if (text) reveal();
    },
    [setMessage, reveal],
  );

  const statusText =
    visual.message || (visual.status?.running ? 'Обработка подготовлена. Переключитесь в выбранную игру.' : 'Выключено. Запуск только вручную.');

  return (
    <section className="color-studio" aria-label="Color Studio">
      <div className="module-title">
        <div>
          <h2>
            Color Studio <span className="state-badge">Цвет и чёткость</span>
          </h2>
          <p>Сочность, детали в тенях и цветовой стиль выбранной игры. Настройки общие с Zoom.</p>
        </div>
      </div>

      <TargetPicker name="Окно игры для обработки" />

      <div className="color-studio-columns">
        <div className="color-studio-settings">
          <div className="visual-presets">
            {quickLooks.map((look) => (
              <button key={look.name} type="button" disabled={busy} onClick={() => change(colorDefaultsWith(look.values))}>
                {look.name}
              </button>
            ))}
            <button type="button" disabled={busy} onClick={() => change(colorDefaults)}>
              Сбросить фильтры
            </button>
          </div>

          <h3>Пресеты для игр</h3>
          <p className="hint">
            Стартовые настройки по вкусу, не измерения. Выбор заполняет имя процесса ниже; нажмите «Применить к игре» и поправьте под себя.
          </p>
          <div className="visual-presets" role="group" aria-label="Пресеты для игр">
            {shownPreset && (
              <p className="preset-status" role="status">
                Пресет «{shownPreset.name}» меняет: {describeColorValues(shownPreset.values).join(' · ')}. Остальное сброшено на исходные значения.
              </p>
            )}
            {gameColorPresets.map((preset) => (
              <button
                key={preset.id}
                type="button"
                title={preset.note}
                aria-pressed={preset.id === chosenPreset}
                disabled={busy}
                onClick={() => choosePreset(preset.id)}
              >
                {preset.name}
              </button>
            ))}
          </div>

          {colourSliders.map(slider)}
          <div className="visual-presets" role="group" aria-label="Быстрый баланс белого">
            <button type="button" onClick={() => change({ whiteBalance: Math.max(-100, config.whiteBalance - 10) })}>
              Холоднее
            </button>
            <button type="button" onClick={() => change({ whiteBalance: 0 })}>
              Нейтральный
            </button>
            <button type="button" onClick={() => change({ whiteBalance: Math.min(100, config.whiteBalance + 10) })}>
              Теплее
            </button>
          </div>
          {slider(edgeSlider)}
          <h3>Чёткость</h3>
          {claritySliders.map(slider)}
        </div>

        <div className="color-studio-side">
          <figure className="color-preview">
            <canvas ref={canvas} width={previewWidth} height={previewHeight} role="img" aria-label="Предпросмотр Color Studio" />
            <figcaption>{original ? 'Оригинал · иллюстрация, не захват игры' : 'С обработкой · иллюстрация, не захват игры'}</figcaption>
          </figure>
          <button
            type="button"
            className="compare-button"
            aria-pressed={original}
            onPointerDown={(event) => {
              event.currentTarget.setPointerCapture?.(event.pointerId);
              setOriginal(true);
            }}
            onPointerUp={() => setOriginal(false)}
            onPointerCancel={() => setOriginal(false)}
            onLostPointerCapture={() => setOriginal(false)}
            onKeyDown={(event) => holdKeys(event, true)}
            onKeyUp={(event) => holdKeys(event, false)}
            onBlur={() => setOriginal(false)}
          >
            Удерживать: оригинал в превью
          </button>

          <div className="control">
            <span>Сравнение в игре · удерживать</span>
            <KeyBindRecorder value={config.compareHotkey} onChange={(compareHotkey) => change({ compareHotkey })} label="Клавиша сравнения с оригиналом" visual />
          </div>

          <h3>LUT-фильтр</h3>
          <p className="hint">{config.lut ? `${config.lut.title} · ${config.lut.size}³` : 'Импорт 3D .cube размером 2–33. Цвета вне диапазона 0–1 не поддерживаются.'}</p>
          <div className="button-row">
            <FileButton label={readingLut ? 'Читаем…' : 'Импорт .cube'} accept=".cube" fileLabel="Файл LUT" disabled={readingLut || busy} onFile={(file) => void importLut(file)} />
            <button type="button" disabled={!config.lut || busy} onClick={() => change({ lut: null, lutStrength: 0 })}>
              Убрать LUT
            </button>
          </div>
          {slider(lutSlider)}

          <h3>Сравнение вариантов A / B</h3>
          <div className="color-slots">
            {(['A', 'B'] as const).map((slot) => (
              <div key={slot} className="color-slot">
                <button type="button" disabled={storeBusy} onClick={() => saveSlot(slot)}>
                  Сохранить {slot}
                </button>
                <button type="button" disabled={storeBusy || !slots[slot]} onClick={() => slots[slot] && change(slots[slot])}>
                  Загрузить {slot}
                </button>
              </div>
            ))}
          </div>

          <label className="control">
            <span>Профиль цвета для игры</span>
            <input
              type="text"
              aria-label="Имя игрового профиля Color Studio"
              maxLength={100}
              value={profileName}
              spellCheck={false}
              onChange={(event) => setProfileName(event.target.value)}
            />
          </label>
          <div className="button-row">
            <button type="button" disabled={storeBusy} onClick={saveProfile}>
              Сохранить цветовой профиль
            </button>
            <button type="button" disabled={storeBusy || Object.keys(profiles).length === 0} onClick={() => void exportProfiles()}>
              Копировать профили (JSON)
            </button>
            <FileButton label="Импорт профилей" accept=".json,application/json" fileLabel="Файл профилей" disabled={storeBusy} onFile={importProfiles} />
          </div>
          <ul className="color-profiles">
            {Object.entries(profiles).map(([name, values]) => (
              <li key={name} className="profile-row">
                <button
                  type="button"
                  onClick={() => {
                    change(values);
                    setMessage('Профиль загружен. Нажмите «Применить к игре».');
                    showToast(`Цветовой профиль: ${name}`);
                  }}
                >
                  {name}
                </button>
                <button type="button" className="delete" aria-label={`Удалить цветовой профиль ${name}`} disabled={storeBusy} onClick={() => deleteProfile(name)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        </div>
      </div>

      <CommunityLibrary
        values={changedColorValues(colorValuesOf(config), colorDefaults)}
        process={profileName}
        disabled={busy}
        setMessage={libraryMessage}
        onUse={(values, item) => {
          change(colorDefaultsWith(values));
          setProfileName(String(item.process ?? ''));
          setChosenPreset(null);
          libraryMessage(`Пресет «${String(item.title ?? '')}» загружен. Нажмите «Применить к игре» или сохраните его как цветовой профиль.`);
        }}
      />

      <HotkeyWarnings />
      <PreflightPanel />

      <div className="button-row visual-actions">
        <button type="button" className="primary" disabled={busy || stopping || !visual.canApply} onClick={() => void visual.apply()}>
          {busy ? 'Подготовка…' : 'Применить к игре'}
        </button>
        <button type="button" disabled={stopping} onClick={() => void visual.stop()}>
          Выключить обработку
        </button>
      </div>
      <p className="visual-status" aria-live="polite" ref={statusLine}>
        {statusText}
      </p>
      <p className="hint">
        Работает с выбранной игрой на основном SDR-мониторе в режиме без рамки. Обработка добавляет задержку захвата. Цветовые профили загружаются вручную;
        запуск захвата всегда явный.
      </p>
    </section>
  );
}
