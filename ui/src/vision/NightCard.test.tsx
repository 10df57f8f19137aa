import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../test/fakeBridge';
import { clockText, minutesOf, NightCard, nightStatusLine, type NightStatus } from './NightCard';

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};
const storedSchedule = { enabled: true, start: 1380, end: 360, strength: 50, ramp: 10 };
const reply = (fields: Partial<NightStatus> = {}): NightStatus => ({ settings: storedSchedule, active: false, paused: false, message: 'Ночное окно 23:00–06:00', ...fields });

function core() {
  const bridge = FakeBridge.install();
  bridge.commands.night_status = () => reply();
  bridge.commands.night_settings = (args) => reply({ settings: args.settings as NightStatus['settings'] });
  bridge.commands.night_pause = () => reply({ paused: true });
  return bridge;
}
const line = () => screen.getByRole('status').textContent;
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('night schedule card', () => {
  it.each<[number, string]>([
    [0, '00:00'],
    [420, '07:00'],
    [1439, '23:59'],
  ])('minute %i shows as %s and reads back', (minutes, text) => {
    expect(clockText(minutes)).toBe(text);
    expect(minutesOf(text)).toBe(minutes);
  });

  it.each(['', '24:00', '7:00', '12:60'])('%j is no time of day', (text) => {
    expect(minutesOf(text)).toBeNull();
  });

  it.each<[string, NightStatus | null, string]>([
    ['', null, ''],
    ['', reply({ paused: true, active: true }), 'Ночное окно 23:00–06:00 · Пауза · Активен'],
    ['Расписание сохранено', reply({ active: true }), 'Расписание сохранено · Активен'],
  ])('status line of %j', (message, status, text) => {
    expect(nightStatusLine(message, status)).toBe(text);
  });

  it('loads the stored schedule, then polls only the status', async () => {
    const bridge = core();
    render(<NightCard />);
    await flush();
    expect(field('Начало').value).toBe('23:00');
    expect(field('Конец').value).toBe('06:00');
    expect((screen.getByRole('slider', { name: 'Дополнительная теплота' }) as HTMLInputElement).value).toBe('50');
    expect(line()).toBe('Ночное окно 23:00–06:00');

    fireEvent.change(field('Начало'), { target: { value: '21:30' } });
    fireEvent.change(field('Конец'), { target: { value: '' } });
    bridge.commands.night_status = () => reply({ active: true, settings: { ...storedSchedule, start: 0 } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(line()).toBe('Ночное окно 23:00–06:00 · Активен');
    expect(field('Начало').value).toBe('21:30');
    // the emptied field keeps the stored end; it shows again once the field is left
    expect(field('Конец').value).toBe('');
    fireEvent.blur(field('Конец'));
    expect(field('Конец').value).toBe('06:00');
  });

  it('the times are 24-hour text fields, whatever the browser locale, and take a time typed digit by digit', async () => {
    core();
    render(<NightCard />);
    await flush();
    expect(field('Начало').type).toBe('text');
    for (const typed of ['2', '22', '22:', '22:4']) {
      fireEvent.change(field('Начало'), { target: { value: typed } });
      expect(field('Начало').value).toBe(typed);
    }
    fireEvent.change(field('Начало'), { target: { value: '22:45' } });
    fireEvent.blur(field('Начало'));
    expect(field('Начало').value).toBe('22:45');
    fireEvent.change(field('Начало'), { target: { value: '7:1' } });
    fireEvent.blur(field('Начало'));
    expect(field('Начало').value).toBe('22:45');
  });

  it('saves and pauses through the core; equal times make no call', async () => {
    const bridge = core();
    render(<NightCard />);
    await flush();
    fireEvent.change(field('Начало'), { target: { value: '06:00' } });
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить расписание' }));
    await flush();
    expect(line()).toBe('Начало и конец должны отличаться');
    expect(bridge.callsOf('night_settings')).toEqual([]);

    fireEvent.change(field('Начало'), { target: { value: '22:15' } });
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить расписание' }));
    await flush();
    expect(bridge.callsOf('night_settings').map((call) => call.args)).toEqual([{ settings: { ...storedSchedule, start: 1335 } }]);
    expect(line()).toBe('Расписание сохранено');

    fireEvent.click(screen.getByRole('button', { name: 'Пауза до завтра' }));
    await flush();
    expect(line()).toBe('Пауза до следующего ночного окна · Пауза');

    bridge.commands.night_pause = () => {
      throw 'Vision занят';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Пауза до завтра' }));
    await flush();
    expect(line()).toBe('Vision занят · Пауза');
    expect((screen.getByRole('button', { name: 'Пауза до завтра' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('both buttons wait while a command runs', async () => {
    const bridge = core();
    let answer!: (value: NightStatus) => void;
    bridge.commands.night_pause = () => new Promise((done) => (answer = done));
    render(<NightCard />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Пауза до завтра' }));
    await flush();
    expect((screen.getByRole('button', { name: 'Сохранить расписание' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Пауза до завтра' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer(reply({ paused: true })));
    expect((screen.getByRole('button', { name: 'Сохранить расписание' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('a failed first status shows its text', async () => {
    const bridge = core();
    bridge.commands.night_status = () => {
      throw 'Vision занят';
    };
    render(<NightCard />);
    await flush();
    expect(line()).toBe('Vision занят');
  });
});
