import { describe, expect, it } from 'vitest';
import { formatBytes, formatRate } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.00 GB'],
    [5.5 * 1073741824, '5.50 GB'],
  ])('%d bytes reads %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatRate', () => {
  it.each([
    [0, '0 B/s'],
    [511.6, '512 B/s'],
    [2048, '2.0 KB/s'],
    [5 * 1048576, '5.0 MB/s'],
    [2000 * 1048576, '2000.0 MB/s'],
  ])('%d bytes/s reads %s', (r, text) => {
    expect(formatRate(r)).toBe(text);
  });
});
