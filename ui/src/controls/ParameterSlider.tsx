import { useId, useState } from 'react';
import { parameterHelp, type ParameterHelp } from './parameterHelp';

export interface ParameterSliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  defaultValue?: number;
  help?: string;
  unit?: string;
  disabled?: boolean;
}

function knownParameter(label: string): ParameterHelp | undefined {
  return Object.hasOwn(parameterHelp, label) ? parameterHelp[label] : undefined;
}

export function sliderDefault(label: string, min: number, given?: number): number {
  return given ?? knownParameter(label)?.default ?? min;
}

export function sliderHelp(label: string, min: number, max: number, unit: string, given?: string): string {
  return given ?? knownParameter(label)?.help ?? `${label}: от ${min} до ${max}${unit}.`;
}

// The value a slider passes on: whole steps, within the bounds; null for anything not a number.
export function steppedValue(value: number, min: number, max: number, step: number): number | null {
  if (!Number.isFinite(value)) return null;
  // twelve significant digits drop the binary noise of the product (6 × 0.05 is 0.30000000000000004)
  const stepped = Number.parseFloat((Math.round(value / step) * step).toPrecision(12));
  return Math.min(max, Math.max(min, stepped));
}

const thousandths = (value: number) => Math.round(value * 1000) / 1000;

export function ParameterSlider({
  label,
  value,
  min,
  max,
  step = 1,
  onChange,
  defaultValue,
  help,
  unit = '',
  disabled = false,
}: ParameterSliderProps) {
  const id = useId();
  const resetTo = sliderDefault(label, min, defaultValue);
  const helpText = sliderHelp(label, min, max, unit, help);
  // What is typed in the number field while it has the focus, so a half-typed "0." stays put.
  const [typed, setTyped] = useState<string | null>(null);

  const set = (next: number) => {
    const stepped = steppedValue(next, min, max, step);
    if (stepped !== null) onChange(stepped);
  };

  return (
    <div className="control parameter" data-setting-label={label} title={helpText}>
      {/* named by the label alone for the settings search, without its "?" marker */}
      <label className="parameter-label" htmlFor={`${id}-range`} data-setting-label={label}>
        {label}
        <span className="parameter-help" tabIndex={0} title={helpText} aria-label={helpText}>
          ?
        </span>
      </label>
      <div className="parameter-row">
        <input
          id={`${id}-range`}
          type="range"
          min={min}
          max={max}
          step={step}
          value={value}
          disabled={disabled}
          aria-label={label}
          aria-describedby={`${id}-help`}
          onChange={(event) => set(Number(event.target.value))}
        />
        <input
          type="number"
          min={min}
          max={max}
          step={step}
          value={typed ?? String(thousandths(value))}
          disabled={disabled}
          aria-label={`Точное значение: ${label}`}
          onChange={(event) => {
            const text = event.target.value;
            setTyped(text);
            if (text.trim() !== '') set(Number(text));
          }}
          onBlur={() => setTyped(null)}
        />
        <span className="parameter-unit">{unit}</span>
        <button
          type="button"
          className="parameter-reset"
          title={`Сбросить ${label} → ${resetTo}${unit}`}
          aria-label={`Сбросить: ${label}`}
          disabled={disabled || value === resetTo}
          onClick={() => onChange(resetTo)}
        >
          ↺
        </button>
      </div>
      <span id={`${id}-help`} className="sr-only">
        {helpText}
      </span>
    </div>
  );
}
