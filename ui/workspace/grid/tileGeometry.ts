import { LAYOUTS, type LayoutId } from '../streams/types';
import type { GridOrientation } from '../settings/layoutSettings';

/** The service's player starts by itself only at this size or more ("at least 400x300 pixels"). */
export const PLAYER_MIN_WIDTH = 400;
export const PLAYER_MIN_HEIGHT = 300;

/** Gaps between the grid's cells. */
export const GRID_GAP = 16;
/** The tile's information bar, its bottom line included. */
export const INFO_BAR_HEIGHT = 37;
/** The player's share of the tile's width while the chat stands beside it (the chat has the rest). */
export const PLAYER_SHARE = 0.7;

export interface Size {
  width: number;
  height: number;
}

export interface Tracks {
  columns: number;
  rows: number;
}

export type Standing = 'tall' | 'wide';

/** The grid's columns and rows: the layout's own, or turned on its side. */
export function tracksFor(layout: LayoutId, standing: Standing): Tracks {
  const { columns, rows } = LAYOUTS[layout];
  return standing === 'tall' ? { columns, rows } : { columns: rows, rows: columns };
}

/** One cell of a grid of `tracks` filling `area` (the grid's box inside its padding). */
export function cellSize(area: Size, tracks: Tracks): Size {
  return {
    width: Math.max(0, (area.width - GRID_GAP * (tracks.columns - 1)) / tracks.columns),
    height: Math.max(0, (area.height - GRID_GAP * (tracks.rows - 1)) / tracks.rows),
  };
}

export interface PlayerBox extends Size {
  /** The information bar lies over the top of the video (shown while the tile is hovered), so the player keeps the tile's height. */
  barOverlay: boolean;
  /** The player has the service's minimum size. */
  canPlay: boolean;
}

/**
 * The player's room in a tile. The information bar takes its own row while the player keeps the
 * minimum height below it; in tighter cells it lies over the video instead.
 */
export function playerBox(tile: Size, chatFolded: boolean): PlayerBox {
  const width = chatFolded ? tile.width : tile.width * PLAYER_SHARE;
  const barOverlay = tile.height - INFO_BAR_HEIGHT < PLAYER_MIN_HEIGHT;
  const height = barOverlay ? tile.height : tile.height - INFO_BAR_HEIGHT;
  // Rounded down: a frame a fraction of a pixel short of the minimum may count as too small.
  const canPlay = Math.floor(width) >= PLAYER_MIN_WIDTH && Math.floor(height) >= PLAYER_MIN_HEIGHT;
  return { width, height, barOverlay, canPlay };
}

/** The area of a 16:9 picture fitted into the box. */
function videoArea({ width, height }: Size): number {
  const w = Math.min(width, (height * 16) / 9);
  return w * ((w * 9) / 16);
}

/**
 * How the layout stands in the grid area. `auto` turns a layout with unequal sides ("1x2", "2x3")
 * on its side when that lets the players reach the service's minimum where the layout's own
 * shape does not, or, when both do or neither does, when it gives each picture more room.
 */
export function chooseStanding(layout: LayoutId, orientation: GridOrientation, area: Size, chatFolded: boolean): Standing {
  if (orientation !== 'auto') return orientation;
  const { columns, rows } = LAYOUTS[layout];
  if (columns === rows) return 'tall';
  const tall = playerBox(cellSize(area, tracksFor(layout, 'tall')), chatFolded);
  const wide = playerBox(cellSize(area, tracksFor(layout, 'wide')), chatFolded);
  if (tall.canPlay !== wide.canPlay) return tall.canPlay ? 'tall' : 'wide';
  return videoArea(wide) > videoArea(tall) ? 'wide' : 'tall';
}
