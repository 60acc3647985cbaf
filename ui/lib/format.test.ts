import { describe, expect, it } from 'vitest';
import { formatCount, formatUptime } from './format';

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0K'],
    [1234, '1.2K'],
    [1250, '1.3K'],
    [12345, '12.3K'],
    [999_999, '1000.0K'],
    [1_000_000, '1.0M'],
    [1_234_567, '1.2M'],
    [250_000_000, '250.0M'],
  ])('writes %i as %s', (count, text) => {
    expect(formatCount(count)).toBe(text);
  });
});

describe('formatUptime', () => {
  const start = '2026-01-01T10:00:00Z';
  const at = (ms: number) => Date.parse(start) + ms;
  const MIN = 60_000;
  const HOUR = 60 * MIN;

  it.each([
    ['just started', 0, '00:00'],
    ['59 seconds in', 59_000, '00:00'],
    ['5 minutes in', 5 * MIN, '00:05'],
    ['1 h 7 min 59 s in', HOUR + 7 * MIN + 59_000, '01:07'],
    ['exactly 100 hours in', 100 * HOUR, '100:00'],
    ['125 h 3 min in', 125 * HOUR + 3 * MIN, '125:03'],
    ['a start in the future (wrong local clock)', -90 * MIN, '00:00'],
  ])('%s shows %s', (_label, offset, text) => {
    expect(formatUptime(start, at(offset as number))).toBe(text);
  });

  it('shows 00:00 for a start time it cannot read', () => {
    expect(formatUptime('not a date', Date.now())).toBe('00:00');
  });
});
