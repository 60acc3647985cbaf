import { describe, expect, it } from 'vitest';
import { FALLBACK_USER_COLORS } from './chatMessage';
import { MIN_NAME_LIGHTNESS, needsOwnDirection, oklch, readableNameColor } from './lineText';

describe('a direction of its own', () => {
  it.each([
    ['hello world', false],
    ['你好，世界', false],
    ['Привет 123 !!!', false],
    ['', false],
    ['مرحبا بالعالم', true],
    ['hello שלום', true],
    ['ܫܠܡܐ', true],
    ['𞤀𞤣𞤤𞤢𞤥', true], // Adlam, beyond the first plane
    ['𐤀𐤁', true], // Phoenician
    ['Kappa \u202Egnirts', true], // a right-to-left override in Latin text
    ['name\u2067', true],
    ['a\u200Fb', true],
  ])('%j: %s', (text, own) => {
    expect(needsOwnDirection(text)).toBe(own);
  });
});

describe('readable name colours', () => {
  it.each([
    ['#0000FF', 0.452, 0.313, 264.05],
    ['#FF0000', 0.628, 0.2577, 29.23],
    ['#FFFFFF', 1, 0, 0],
    ['#000000', 0, 0, 0],
  ])('%s is OKLCH %f %f %f', (hex, l, c, h) => {
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
    const [L, C, H] = oklch(r, g, b);
    expect(L).toBeCloseTo(l, 3);
    expect(C).toBeCloseTo(c, 3);
    expect(H).toBeCloseTo(h, 1);
  });

  it('keeps a colour light enough as given and lifts a dark one to the lightness, hue and chroma kept', () => {
    for (const color of FALLBACK_USER_COLORS) expect(readableNameColor(color)).toBe(color);
    expect(readableNameColor('#FFD700')).toBe('#FFD700');
    expect(readableNameColor('#0000FF')).toBe(`oklch(${MIN_NAME_LIGHTNESS} 0.3132 264.05)`);
    expect(readableNameColor('#00f')).toBe(readableNameColor('#0000FF'));
    expect(readableNameColor('#00008080')).toMatch(/^oklch\(0\.7 [\d.]+ [\d.]+ \/ 0\.502\)$/);
    expect(readableNameColor('#000')).toBe('oklch(0.7 0 0)');
  });
});
