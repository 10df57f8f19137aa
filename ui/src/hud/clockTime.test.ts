import { describe, expect, it } from 'vitest';
import { clockFace, clockFontSize, nextTickDelay } from './clockTime';

const at = (text: string) => new Date(`2026-03-01T${text}`);

describe('clock ticker', () => {
  it.each<[string, boolean, number]>([
    ['12:00:59.500', false, 525],
    ['12:00:59.500', true, 515],
    ['12:00:00.000', false, 60_025],
    ['12:00:00.000', true, 1015],
    // never sooner than 250 ms
    ['12:00:59.990', false, 250],
    ['12:00:10.900', true, 250],
  ])('from %s (seconds shown: %s) waits %s ms', (time, seconds, delay) => {
    expect(nextTickDelay(at(time), seconds)).toBe(delay);
  });
});

describe('clock face', () => {
  it('24-hour time in two digits and the short Russian date', () => {
    // 1 March 2026 is a Sunday
    expect(clockFace(at('07:05:09'))).toEqual({ hours: '07', minutes: '05', seconds: '09', date: 'Вс, 1 мар' });
    expect(clockFace(new Date('2026-12-31T23:59:00'))).toMatchObject({ hours: '23', minutes: '59', date: 'Чт, 31 дек' });
  });

  it.each<[number | null | undefined, string]>([
    [1, '15.0px'],
    [0, '15.0px'],
    [undefined, '15.0px'],
    [0.5, '11.3px'],
    [1.25, '18.8px'],
    [3, '24.0px'],
  ])('scale %s gives %s', (scale, size) => {
    expect(clockFontSize(scale)).toBe(size);
  });
});
