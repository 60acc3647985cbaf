import { useAppService } from '../../lib/appServices';
import { createSettingsStore, useSettings, type SettingsStore } from './settingsStore';

/**
 * How a layout with unequal columns and rows ("1x2", "2x3") stands in the window: `tall` as its
 * name says (columns × rows), `wide` turned on its side (rows × columns), `auto` whichever of the
 * two leaves the players more room in the window's shape.
 */
export type GridOrientation = 'auto' | 'tall' | 'wide';
export const GRID_ORIENTATIONS: readonly GridOrientation[] = ['auto', 'wide', 'tall'];

export interface LayoutSettings {
  /** The chat beside the player folded away in every tile without a choice of its own. */
  chatFolded: boolean;
  /** Per channel id: a tile's own fold choice, made after the last fold or unfold of all chats. */
  chatByChannel: Readonly<Record<string, boolean>>;
  orientation: GridOrientation;
}

export const DEFAULT_LAYOUT_SETTINGS: LayoutSettings = { chatFolded: false, chatByChannel: {}, orientation: 'auto' };

/** Channels whose own choice is remembered; the oldest are forgotten beyond this. */
export const REMEMBERED_CHANNELS = 200;

export function sanitizeLayoutSettings(stored: unknown, defaults: LayoutSettings): LayoutSettings {
  if (typeof stored !== 'object' || stored === null) return defaults;
  const s = stored as Record<string, unknown>;
  const byChannel: Record<string, boolean> = {};
  if (typeof s.chatByChannel === 'object' && s.chatByChannel !== null) {
    for (const [id, folded] of Object.entries(s.chatByChannel).slice(-REMEMBERED_CHANNELS)) {
      if (typeof folded === 'boolean') byChannel[id] = folded;
    }
  }
  return {
    chatFolded: typeof s.chatFolded === 'boolean' ? s.chatFolded : defaults.chatFolded,
    chatByChannel: byChannel,
    orientation: GRID_ORIENTATIONS.includes(s.orientation as GridOrientation) ? (s.orientation as GridOrientation) : defaults.orientation,
  };
}

export function isChatFolded(settings: LayoutSettings, channelId: string): boolean {
  return settings.chatByChannel[channelId] ?? settings.chatFolded;
}

/** The layout choices of the page (one store among its services), kept in local storage under `quorvista.layout`. */
export class LayoutSettingsStore implements SettingsStore<LayoutSettings> {
  private readonly store = createSettingsStore('quorvista.layout', DEFAULT_LAYOUT_SETTINGS, sanitizeLayoutSettings);

  get = (): LayoutSettings => this.store.get();
  update = (change: (current: LayoutSettings) => LayoutSettings): void => this.store.update(change);
  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  /** Folds or unfolds one tile's chat; the choice is remembered for its channel. */
  setTileChatFolded = (channelId: string, folded: boolean): void =>
    this.update((s) => {
      if (isChatFolded(s, channelId) === folded && s.chatByChannel[channelId] !== undefined) return s;
      const { [channelId]: _previous, ...others } = s.chatByChannel;
      const kept = Object.entries(others).slice(-(REMEMBERED_CHANNELS - 1));
      return { ...s, chatByChannel: Object.fromEntries([...kept, [channelId, folded]]) };
    });

  /** Folds or unfolds every chat, the tiles' own choices included, and tiles opened later. */
  setAllChatsFolded = (folded: boolean): void => this.update((s) => ({ ...s, chatFolded: folded, chatByChannel: {} }));

  setGridOrientation = (orientation: GridOrientation): void => this.update((s) => (s.orientation === orientation ? s : { ...s, orientation }));
}

/** The store, for its actions. */
export const useLayoutSettingsStore = (): LayoutSettingsStore => useAppService('layout');

/** The layout choices, re-rendering on change. */
export const useLayoutSettings = (): LayoutSettings => useSettings(useLayoutSettingsStore());
