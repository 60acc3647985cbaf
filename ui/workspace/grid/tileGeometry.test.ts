import { describe, expect, it } from 'vitest';
import { cellSize, chooseStanding, playerBox, tracksFor } from './tileGeometry';

// Grid areas inside the grid's padding, below a 67 px header, for common windows.
const area = (width: number, height: number) => ({ width: width - 32, height: height - 67 - 32 });

describe('playerBox', () => {
  it.each([
    // tile, chat folded, player width × height, bar over the video, can play
    [{ width: 676, height: 392 }, false, 473.2, 355, false, true],
    [{ width: 676, height: 256 }, false, 473.2, 256, true, false],
    [{ width: 445, height: 392 }, false, 311.5, 355, false, false],
    [{ width: 445, height: 392 }, true, 445, 355, false, true],
    [{ width: 618.7, height: 316.3 }, false, 433.09, 316.3, true, true],
    // A fraction of a pixel short of the minimum counts as too small.
    [{ width: 571.4, height: 336.9 }, false, 399.98, 336.9, true, false],
    [{ width: 400, height: 337 }, true, 400, 300, false, true],
  ])('%o with chat folded %s: %f × %f, bar over %s, plays %s', (tile, folded, width, height, barOverlay, canPlay) => {
    const box = playerBox(tile, folded);
    expect(box.width).toBeCloseTo(width, 1);
    expect(box.height).toBeCloseTo(height, 1);
    expect(box).toMatchObject({ barOverlay, canPlay });
  });
});

describe('chooseStanding', () => {
  it.each([
    // Six streams at 1400 × 900: neither shape plays with chat, three columns do without it.
    ['2x3', area(1400, 900), false, 'tall'],
    ['2x3', area(1400, 900), true, 'wide'],
    // Full HD: both shapes play; two columns give each picture more room.
    ['2x3', area(1920, 1080), false, 'tall'],
    // Two streams in a wide window stay stacked (bigger pictures); in a tall one too.
    ['1x2', area(1400, 900), false, 'tall'],
    ['1x2', area(900, 1400), true, 'tall'],
    // Square layouts have no other side.
    ['3x3', area(2560, 900), true, 'tall'],
  ] as const)('%s in %o, chat folded %s: %s', (layout, grid, folded, standing) => {
    expect(chooseStanding(layout, 'auto', grid, folded)).toBe(standing);
  });

  it('follows a choice by hand, whatever the window', () => {
    expect(chooseStanding('2x3', 'wide', area(800, 1400), false)).toBe('wide');
    expect(chooseStanding('2x3', 'tall', area(1400, 900), true)).toBe('tall');
  });

  it('turns only the grid: the layout keeps its cells', () => {
    expect(tracksFor('2x3', 'wide')).toEqual({ columns: 3, rows: 2 });
    expect(tracksFor('1x2', 'wide')).toEqual({ columns: 2, rows: 1 });
    expect(cellSize({ width: 1368, height: 801 }, { columns: 3, rows: 2 })).toEqual({ width: 445.3333333333333, height: 392.5 });
  });
});
