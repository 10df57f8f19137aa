import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { pageLabels } from '../main/settingsSearch';
import { ParameterSlider, type ParameterSliderProps } from './ParameterSlider';

function renderSlider(props: Partial<ParameterSliderProps> = {}) {
  const onChange = vi.fn();
  const label = props.label ?? 'Шаг колеса';
  render(<ParameterSlider label={label} value={0.5} min={0.1} max={1} step={0.25} onChange={onChange} {...props} />);
  return {
    onChange,
    range: screen.getByRole('slider', { name: label }) as HTMLInputElement,
    number: screen.getByRole('spinbutton', { name: `Точное значение: ${label}` }) as HTMLInputElement,
    reset: screen.getByRole('button', { name: `Сбросить: ${label}` }) as HTMLButtonElement,
    wrapper: document.querySelector('.parameter') as HTMLElement,
  };
}

describe('ParameterSlider', () => {
  it.each<[string, string, number | null]>([
    ['rounds to the step', '0.3', 0.25],
    ['rounds up to the nearer step', '0.4', 0.5],
    ['clamps above the maximum', '7', 1],
    ['clamps below the minimum', '-3', 0.1],
    ['ignores an emptied field', '', null],
    ['ignores white space', '  ', null],
  ])('the number field %s (%j)', (_, typed, passed) => {
    const { onChange, number } = renderSlider();
    fireEvent.change(number, { target: { value: typed } });
    if (passed === null) expect(onChange).not.toHaveBeenCalled();
    else expect(onChange).toHaveBeenCalledWith(passed);
  });

  it('the settings search reads the slider and its label by the label alone, without the help marker', () => {
    const { container } = render(
      <section className="module-slot" data-module="vision">
        <ParameterSlider label="Гамма" value={1} min={0.5} max={2} step={0.01} onChange={() => undefined} />
      </section>,
    );
    expect(new Set(pageLabels(container).map((found) => found.label))).toEqual(new Set(['Гамма']));
  });

  it('a step product carries no binary noise', () => {
    const { onChange, number } = renderSlider({ label: 'Прозрачность', value: 1, min: 0.1, max: 1, step: 0.05 });
    fireEvent.change(number, { target: { value: '0.3' } });
    expect(onChange).toHaveBeenCalledWith(0.3);
  });

  it('keeps the typed text while the field is edited, then shows the value to the thousandth', () => {
    const { number } = renderSlider({ label: 'Гамма', value: 1.23456, min: 0.1, max: 3, step: 0.0001 });
    expect(number.value).toBe('1.235');
    fireEvent.change(number, { target: { value: '2.5' } });
    expect(number.value).toBe('2.5');
    fireEvent.blur(number);
    expect(number.value).toBe('1.235');
  });

  it('the range input passes stepped values', () => {
    const { onChange, range } = renderSlider({ label: 'Размер', value: 20, min: 2, max: 80 });
    fireEvent.change(range, { target: { value: '33' } });
    expect(onChange).toHaveBeenCalledWith(33);
  });

  it('takes its default and help from the table, resets to the default and is disabled there', () => {
    const first = renderSlider({ label: 'Размер', value: 20, min: 2, max: 80, step: 1 });
    expect(first.reset.disabled).toBe(true);
    expect(first.reset.title).toBe('Сбросить Размер → 20');
    expect(first.wrapper.title).toBe('Длина лучей или диаметр точки прицела в пикселях.');
    expect(first.wrapper.dataset.settingLabel).toBe('Размер');
    expect(first.range.getAttribute('aria-describedby')).toBeTruthy();
    expect(document.getElementById(first.range.getAttribute('aria-describedby')!)!.textContent).toBe(first.wrapper.title);
  });

  it.each([
    { name: 'a label of the table', props: { label: 'Толщина', value: 7, min: 1, max: 15 }, resetTo: 3, title: 'Сбросить Толщина → 3' },
    { name: 'a given default over the table', props: { label: 'Толщина', value: 7, min: 1, max: 15, defaultValue: 4 }, resetTo: 4, title: 'Сбросить Толщина → 4' },
    { name: 'an unknown label: the minimum', props: { label: 'Задержка', value: 70, min: 10, max: 90, unit: ' мс' }, resetTo: 10, title: 'Сбросить Задержка → 10 мс' },
    { name: 'a label named like an object member', props: { label: 'constructor', value: 7, min: 2, max: 9 }, resetTo: 2, title: 'Сбросить constructor → 2' },
  ])('reset: $name', ({ props, resetTo, title }) => {
    const { onChange, reset } = renderSlider({ step: 1, ...props });
    expect(reset.title).toBe(title);
    fireEvent.click(reset);
    expect(onChange).toHaveBeenCalledWith(resetTo);
  });

  it('an unknown label without help describes its range', () => {
    const { wrapper } = renderSlider({ label: 'Задержка', value: 70, min: 10, max: 90, unit: ' мс' });
    expect(wrapper.title).toBe('Задержка: от 10 до 90 мс.');
  });

  it('disabled: inputs and reset refuse', () => {
    const { range, number, reset } = renderSlider({ label: 'Размер', value: 30, min: 2, max: 80, step: 1, disabled: true });
    expect([range.disabled, number.disabled, reset.disabled]).toEqual([true, true, true]);
  });
});
