import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeVisualCore, idleStatus as idle } from '../test/visualCore';
import { useVisual, VisualProvider, type VisualContextValue } from '../visual/VisualProvider';
import { visualDefaults, type VisualConfig, type VisualStatus } from '../visual/visualConfig';
import { shownZoomStatus, translateZoomStatus, zoomStepValue, ZoomPage } from './ZoomPage';

// the store and the page's first drawing take a while on a busy machine
configure({ asyncUtilTimeout: 15_000 });

const core = (stored: Partial<VisualConfig>, status: VisualStatus) => fakeVisualCore(stored, [{ id: '7', pid: 1, title: 'Game', process: 'game.exe' }], status);

let visual: VisualContextValue;
function Probe() {
  visual = useVisual();
  return null;
}

async function mount(stored: Partial<VisualConfig> = {}, status: VisualStatus = idle) {
  const bridge = core(stored, status);
  render(
    <VisualProvider category="story">
      <Probe />
      <ZoomPage />
    </VisualProvider>,
  );
  await waitFor(() => expect(visual.targets).toHaveLength(1));
  await waitFor(() => expect(visual.config).toEqual({ ...visualDefaults, ...stored }));
  return bridge;
}

const slider = (label: string) => screen.getByRole('slider', { name: label }) as HTMLInputElement;
const applyButton = () => screen.getByRole('button', { name: 'Применить и включить' }) as HTMLButtonElement;
const mark = () => document.querySelector('.zoom-area-mark') as HTMLElement;

afterEach(() => {
  vi.restoreAllMocks();
});

describe('zoom page: pure rules', () => {
  it.each([
    ['7', 5],
    ['', 1],
    ['  ', 1],
    ['abc', 1],
    ['0.5', 1],
    ['2.5', 2.5],
  ])('a step typed as %j is stored as %s', (text, value) => {
    expect(zoomStepValue(text)).toBe(value);
  });

  it.each([
    ['Zoom active', 'Zoom включён.'],
    ['Use an SDR primary monitor', 'Нужен основной монитор с выключенным HDR.'],
    ['Visual capture stopped safely', 'Visual capture stopped safely'],
    ['Visual capture stopped (0x887A0005)', 'Visual capture stopped (0x887A0005)'],
    ['toString', 'toString'],
  ])('the status %j reads %j', (core, shown) => {
    expect(translateZoomStatus(core)).toBe(shown);
  });

  it('shows the message first, the engine text while it runs or failed, else off', () => {
    expect(shownZoomStatus('Окно игры недоступно', { ...idle, running: true, message: 'Zoom active' })).toBe('Окно игры недоступно');
    expect(shownZoomStatus('', { ...idle, running: true, message: 'Zoom active' })).toBe('Zoom включён.');
    expect(shownZoomStatus('', { ...idle, error: -1, message: 'Selected game closed' })).toBe('Окно игры закрыто.');
    expect(shownZoomStatus('', { ...idle, message: 'Zoom active' })).toBe('Выключено. После запуска приложения включается только вручную.');
    expect(shownZoomStatus('', null)).toBe('Выключено. После запуска приложения включается только вручную.');
  });
});

describe('zoom page', () => {
  it('step fields keep their count: "7" stores 5 and an empty field 1', async () => {
    await mount();
    const second = screen.getByRole('spinbutton', { name: 'Ступень Zoom 2' });
    fireEvent.change(second, { target: { value: '7' } });
    expect(visual.config.zoomSteps).toEqual([1.5, 5, 3]);
    fireEvent.change(second, { target: { value: '' } });
    expect(visual.config.zoomSteps).toEqual([1.5, 1, 3]);
    expect(screen.queryByRole('spinbutton', { name: 'Ступень Zoom 4' })).toBeNull();
  });

  it('offers sliders only where they act', async () => {
    await mount();
    expect(slider('Шаг колеса').disabled).toBe(true);
    expect(slider('Скорость стрелок').disabled).toBe(true);
    expect(slider('Положение области по X').disabled).toBe(true);
    expect(slider('Ширина линзы').disabled).toBe(false);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Масштаб Zoom колесом' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Масштаб Zoom стрелками' }));
    expect(slider('Шаг колеса').disabled).toBe(false);
    expect(slider('Скорость стрелок').disabled).toBe(false);

    fireEvent.change(screen.getByRole('combobox', { name: 'Вид увеличения' }), { target: { value: 'fullscreen' } });
    for (const label of ['Ширина линзы', 'Высота линзы', 'Толщина рамки', 'Затемнение вне линзы', 'Мягкость края линзы']) {
      expect(slider(label).disabled, label).toBe(true);
    }
    // the values stay in the configuration
    expect(visual.config).toMatchObject({ width: 40, height: 45, mode: 'fullscreen' });
    expect(mark().style.width).toBe('100%');
    expect(mark().style.height).toBe('100%');
  });

  it('a quick mode merges its fields; the key presets are pressed while they are the key', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Прицел' }));
    expect(visual.config).toMatchObject({ scale: 5, width: 20, height: 28, anchor: 'cursor' });
    expect(screen.getByRole('button', { name: 'Mouse4' }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Mouse4' }));
    expect(visual.config.hotkey).toBe('Mouse4');
    expect(screen.getByRole('button', { name: 'Mouse4' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('the illustration marks the centre unless a point is chosen; a click or a key chooses one', async () => {
    await mount({ anchor: 'cursor', x: 20, y: 30, scale: 2.25 });
    expect(mark().style.left).toBe('50%');
    expect(mark().style.top).toBe('50%');
    expect(mark().textContent).toBe('2.3×');
    const area = screen.getByRole('button', { name: 'Выбрать точку увеличения на иллюстрации' });
    vi.spyOn(area, 'getBoundingClientRect').mockReturnValue({ left: 100, top: 50, width: 400, height: 200, right: 500, bottom: 250, x: 100, y: 50, toJSON: () => ({}) });
    fireEvent.click(area, { clientX: 100 + 400 * 0.256, clientY: 50 + 200 * 0.754 });
    expect(visual.config).toMatchObject({ anchor: 'custom', x: 26, y: 75 });
    expect(mark().style.left).toBe('26%');
    expect(slider('Положение области по X').disabled).toBe(false);
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(visual.config).toMatchObject({ anchor: 'custom', x: 50, y: 50 });
  });

  it('apply needs a target and the lens or a picture effect; the hint says so', async () => {
    await mount();
    const hint = () => screen.queryByText('Включите Zoom или настройте фильтры в Color Studio, затем примените настройки.');
    expect(applyButton().disabled).toBe(true);
    act(() => visual.setTarget('7'));
    expect(applyButton().disabled).toBe(true);
    expect(hint()).toBeTruthy();
    // an effect from Color Studio is enough
    act(() => visual.change({ vibrance: 10 }));
    expect(applyButton().disabled).toBe(false);
    expect(hint()).toBeNull();
    act(() => visual.change({ vibrance: 0, zoom: true }));
    expect(applyButton().disabled).toBe(false);
  });

  it('shows the badge and the live line from the polled status, translated', async () => {
    await mount({}, { ...idle, running: true, visible: true, frames: 120, fps: 59.6, ageMs: 4.26, scale: 2.5, message: 'Zoom active' });
    await waitFor(() => expect(document.querySelector('.visual-status')!.textContent).toBe('Zoom включён.'));
    expect(screen.getByText('Слой выведен')).toBeTruthy();
    expect(document.querySelector('.zoom-live')!.textContent).toBe(
      'Масштаб сейчас 2.50× · 60 обработанных кадров/с · возраст захвата 4.3 мс. Это не частота игры и не полная задержка.',
    );
  });
});
