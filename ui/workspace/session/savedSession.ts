import * as rules from '../streams/streamSet';
import { MAX_STREAMS } from '../streams/types';
import type { ChannelInfo, StreamSetState } from '../streams/types';

/**
 * What comes back when the app starts signed in: the open channels in the order they were added,
 * each with its grid position, the audible one, the focused one and whether the followed panel was
 * open. Kept per signed-in user in the page's local storage; chat folding lives in the layout settings.
 */
export interface SavedSession {
  streams: Array<{ channel: ChannelInfo; position: number }>;
  /** Channel id of the audible stream. */
  activeChannelId: string | null;
  /** Channel id of the focused stream; none while the grid showed every stream alike (and in sessions saved before focus was kept). */
  focusedChannelId: string | null;
  followedOpen: boolean;
}

const KEY_PREFIX = 'quorvista.session.';
const sessionKey = (userId: string) => `${KEY_PREFIX}${userId}`;

const CHANNEL_TEXT_FIELDS = ['id', 'broadcaster_login', 'display_name', 'thumbnail_url', 'game_name', 'title'] as const;

function asChannel(value: unknown): ChannelInfo | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  for (const field of CHANNEL_TEXT_FIELDS) if (typeof v[field] !== 'string') return null;
  if (v.id === '' || v.broadcaster_login === '') return null;
  return {
    id: v.id as string,
    broadcaster_login: v.broadcaster_login as string,
    display_name: v.display_name as string,
    thumbnail_url: v.thumbnail_url as string,
    is_live: v.is_live === true,
    game_name: v.game_name as string,
    title: v.title as string,
  };
}

/** A stored value read defensively, entry by entry: a damaged entry is dropped, never thrown. */
export function sanitizeSavedSession(stored: unknown): SavedSession | null {
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return null;
  const s = stored as Record<string, unknown>;
  const streams: SavedSession['streams'] = [];
  const seen = new Set<string>();
  if (Array.isArray(s.streams)) {
    // The grid takes MAX_STREAMS channels at most: reading stops once that many good entries are in.
    for (let i = 0; i < s.streams.length && streams.length < MAX_STREAMS; i++) {
      const entry = asEntry(s.streams[i]);
      if (entry === null || seen.has(entry.channel.id)) continue;
      seen.add(entry.channel.id);
      streams.push(entry);
    }
  }
  return {
    streams,
    activeChannelId: typeof s.activeChannelId === 'string' ? s.activeChannelId : null,
    focusedChannelId: typeof s.focusedChannelId === 'string' ? s.focusedChannelId : null,
    followedOpen: s.followedOpen === true,
  };
}

function asEntry(value: unknown): SavedSession['streams'][number] | null {
  if (typeof value !== 'object' || value === null) return null;
  const { channel, position } = value as Record<string, unknown>;
  const info = asChannel(channel);
  if (info === null || typeof position !== 'number' || !Number.isInteger(position)) return null;
  return { channel: info, position };
}

/**
 * What reading a user's stored session found: nothing stored, a session (its damaged entries
 * dropped), or a value that could not be read at all, which stays stored until the user changes
 * the grid: an empty grid must never be written over it.
 */
export type SavedSessionRead = { found: 'nothing' } | { found: 'session'; session: SavedSession } | { found: 'unreadable' };

export function readSavedSession(userId: string): SavedSessionRead {
  let text: string | null | undefined;
  try {
    const store = storage();
    if (store === null) return { found: 'unreadable' };
    text = store.getItem(sessionKey(userId));
  } catch {
    return { found: 'unreadable' };
  }
  if (!text) return { found: 'nothing' };
  let session: SavedSession | null = null;
  try {
    session = sanitizeSavedSession(JSON.parse(text));
  } catch {
    // not JSON: nothing in it can be read
  }
  return session === null ? { found: 'unreadable' } : { found: 'session', session };
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function loadSavedSession(userId: string): SavedSession | null {
  const read = readSavedSession(userId);
  return read.found === 'session' ? read.session : null;
}

export function saveSession(userId: string, session: SavedSession): void {
  try {
    storage()?.setItem(sessionKey(userId), JSON.stringify(session));
  } catch (error) {
    console.warn('Could not store the open streams:', error);
  }
}

export function forgetSavedSession(userId: string): void {
  try {
    storage()?.removeItem(sessionKey(userId));
  } catch {
    // nothing stored that could be read either
  }
}

/** The stream set as it is saved, with the entry id of the focused stream (if any) and the followed panel's state. */
export function sessionOf(
  set: Pick<StreamSetState, 'streams' | 'activeStreamId'> & { getStreamOrder: (id: string) => number },
  view: { focusedId: string | null; followedOpen: boolean },
): SavedSession {
  const channelOf = (id: string | null) => set.streams.find((entry) => entry.id === id)?.channel.id ?? null;
  return {
    streams: set.streams.map((entry) => ({ channel: entry.channel, position: set.getStreamOrder(entry.id) })),
    activeChannelId: channelOf(set.activeStreamId),
    focusedChannelId: channelOf(view.focusedId),
    followedOpen: view.followedOpen,
  };
}

/**
 * The stream set a saved session comes back as: the channels added in their old order (new entry
 * ids, the layout grown as adding them grows it), their old grid positions when those still form
 * a whole grid, and the old audible stream. Whatever the rules refuse (a duplicate, a tenth) is left out.
 */
export function restoredStreamSet(saved: SavedSession, newId: () => string): StreamSetState {
  let state = rules.EMPTY_STREAM_SET;
  const positions: number[] = [];
  for (const { channel, position } of saved.streams) {
    const result = rules.addStream(state, channel, newId());
    if (result.refused) continue;
    state = result.state;
    positions.push(position);
  }
  const n = state.streams.length;
  const whole = [...positions].sort((a, b) => a - b).every((p, i) => p === i);
  if (whole && n > 0) {
    state = { ...state, streamOrder: Object.fromEntries(state.streams.map((entry, i) => [entry.id, positions[i]])) };
  }
  const active = state.streams.find((entry) => entry.channel.id === saved.activeChannelId);
  if (active) state = { ...state, activeStreamId: active.id };
  return state;
}

/** The entry id, in a restored stream set, of the stream that was focused; none if it did not come back. */
export function restoredFocus(saved: SavedSession, state: StreamSetState): string | null {
  if (saved.focusedChannelId === null) return null;
  return state.streams.find((entry) => entry.channel.id === saved.focusedChannelId)?.id ?? null;
}
