import type { ChatBadge, ChatFragment, ChatMessage } from './types';

export const DEFAULT_USER_COLOR = '#9146FF';

// The service sends "#RRGGBB" (or ""). Anything else is not trusted as a colour value.
const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/** The sender colour as a safe CSS colour: a hex colour as given, otherwise the default purple. */
export function safeUserColor(color: unknown): string {
  return typeof color === 'string' && HEX_COLOR.test(color) ? color : DEFAULT_USER_COLOR;
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));

function toFragment(raw: unknown): ChatFragment | null {
  if (!isObject(raw)) return null;
  const fragment: ChatFragment = { type: str(raw.type), text: str(raw.text) };
  if (isObject(raw.emote) && raw.emote.id != null && raw.emote.id !== '') {
    fragment.emoteId = str(raw.emote.id);
  }
  return fragment;
}

function toBadge(raw: unknown): ChatBadge | null {
  if (!isObject(raw)) return null;
  return { setId: str(raw.set_id), id: str(raw.id) };
}

/** RFC 3339 with nanoseconds; engines differ on more than three fraction digits, so cut them. */
export function parseTimestamp(text: string): Date {
  return new Date(text.replace(/(\.\d{3})\d+/, '$1'));
}

/**
 * Builds a chat line from a notification's event and the frame's timestamp. Returns null when the
 * event lacks what a line needs (its id, its channel or its fragments), so the frame is dropped.
 */
export function buildChatMessage(event: unknown, messageTimestamp: unknown): ChatMessage | null {
  if (!isObject(event)) return null;
  const message = event.message;
  if (!isObject(message) || !Array.isArray(message.fragments)) return null;
  if (typeof event.message_id !== 'string' || !event.message_id) return null;
  if (event.broadcaster_user_id == null || event.broadcaster_user_id === '') return null;
  const timestamp = parseTimestamp(str(messageTimestamp));
  return {
    id: event.message_id,
    userId: str(event.chatter_user_id),
    userName: str(event.chatter_user_login),
    userDisplayName: str(event.chatter_user_name),
    userColor: safeUserColor(event.color),
    fragments: message.fragments.map(toFragment).filter((f): f is ChatFragment => f !== null),
    timestamp,
    badges: Array.isArray(event.badges) ? event.badges.map(toBadge).filter((b): b is ChatBadge => b !== null) : [],
    broadcasterId: str(event.broadcaster_user_id),
  };
}
