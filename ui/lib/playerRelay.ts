// The messages between the app page and its player pages. The service's player script runs only in
// a player page, a frame of its own origin (one per tile): the app page holds the host bridge and
// must never run it. Each side takes messages only from the other's window and origin, and only
// these shapes; anything else is dropped unread.

declare const __QV_PLAYER_PAGE__: string;

/** The player page's origin (http://localhost:1421 in the app). */
export const PLAYER_PAGE_ORIGIN: string = __QV_PLAYER_PAGE__;

/** Tags every relay message, so that no other message is mistaken for one. */
const TAG = 'quorvista-player';

/**
 * The player's events the relay passes on, by their names in the service's player API
 * (`Twitch.Player.PLAYING`, ...). One more event: add its name here.
 */
export const RELAYED_EVENTS = ['READY', 'PLAY', 'PLAYING', 'PAUSE', 'ENDED', 'ONLINE', 'OFFLINE', 'PLAYBACK_BLOCKED'] as const;
export type RelayedEvent = (typeof RELAYED_EVENTS)[number];

/** The value of each event's constant where a build of the player script lacks it. */
export const EVENT_NAMES: Record<RelayedEvent, string> = {
  READY: 'ready',
  PLAY: 'play',
  PLAYING: 'playing',
  PAUSE: 'pause',
  ENDED: 'ended',
  ONLINE: 'online',
  OFFLINE: 'offline',
  PLAYBACK_BLOCKED: 'playbackBlocked',
};

/** App page → player page. */
export type PlayerCommand = { cmd: 'setMuted'; value: boolean } | { cmd: 'play' } | { cmd: 'pause' };

/** What the player says of itself, sent with every report. */
export interface PlayerState {
  muted: boolean;
  paused: boolean;
}

/** Player page → app page: the player exists, its state changed, or it sent an event. */
export type PlayerReport =
  ({ kind: 'created' } & PlayerState) | ({ kind: 'state' } & PlayerState) | ({ kind: 'event'; event: RelayedEvent } & PlayerState);

/** A channel's login name as the service spells them. */
export const CHANNEL_LOGIN = /^[a-zA-Z0-9_]{1,25}$/;

/** Every field a relay message may have; a message with any other is no relay message. */
const FIELDS = new Set(['tag', 'cmd', 'value', 'kind', 'event', 'muted', 'paused']);

function record(data: unknown): Record<string, unknown> | null {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return null;
  if (Object.keys(data).some((key) => !FIELDS.has(key)) || (data as Record<string, unknown>).tag !== TAG) return null;
  return data as Record<string, unknown>;
}

export function commandMessage(command: PlayerCommand): Record<string, unknown> {
  return { tag: TAG, ...command };
}

export function reportMessage(report: PlayerReport): Record<string, unknown> {
  return { tag: TAG, ...report };
}

export function readCommand(data: unknown): PlayerCommand | null {
  const m = record(data);
  if (!m) return null;
  if (m.cmd === 'setMuted' && typeof m.value === 'boolean') return { cmd: 'setMuted', value: m.value };
  if (m.cmd === 'play' || m.cmd === 'pause') return { cmd: m.cmd };
  return null;
}

export function readReport(data: unknown): PlayerReport | null {
  const m = record(data);
  if (!m || typeof m.muted !== 'boolean' || typeof m.paused !== 'boolean') return null;
  const state = { muted: m.muted, paused: m.paused };
  if (m.kind === 'created' || m.kind === 'state') return { kind: m.kind, ...state };
  if (m.kind === 'event' && (RELAYED_EVENTS as readonly unknown[]).includes(m.event))
    return { kind: 'event', event: m.event as RelayedEvent, ...state };
  return null;
}

/** The player page of a channel. */
export function playerPageUrl(channel: string): string {
  return `${PLAYER_PAGE_ORIGIN}/?channel=${encodeURIComponent(channel)}`;
}
