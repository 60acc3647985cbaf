import type { ChatBadge, ChatFragment, ChatMessage, ChatModeration, ChatNotice, ChatReply } from './types';

export const DEFAULT_USER_COLOR = '#9146FF';

// The service sends "#RRGGBB" (or ""). Anything else is not trusted as a colour value.
const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/**
 * Colours for senders who never picked one: light enough to read on the dark chat (each at least
 * 4.5:1 against zinc-900), and far enough apart to tell neighbours apart.
 */
export const FALLBACK_USER_COLORS = [
  '#FF7F7F',
  '#FFA25C',
  '#F5C542',
  '#B5E35A',
  '#5FD98B',
  '#4DD9C8',
  '#5CC8FF',
  '#8FA8FF',
  '#B993FF',
  '#E78CFF',
  '#FF8AC4',
  '#D9B38C',
];

/** A colour that stays the same for a login across lines, channels and launches. */
export function colorFromLogin(login: string): string {
  let hash = 2166136261;
  for (let i = 0; i < login.length; i++) hash = Math.imul(hash ^ login.charCodeAt(i), 16777619);
  return FALLBACK_USER_COLORS[(hash >>> 0) % FALLBACK_USER_COLORS.length];
}

/** The sender colour as a safe CSS colour: a hex colour as given, otherwise one derived from the login. */
export function safeUserColor(color: unknown, login = ''): string {
  return typeof color === 'string' && HEX_COLOR.test(color) ? color : login ? colorFromLogin(login) : DEFAULT_USER_COLOR;
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));

function toFragment(raw: unknown): ChatFragment | null {
  if (!isObject(raw)) return null;
  const fragment: ChatFragment = { type: str(raw.type), text: str(raw.text) };
  if (isObject(raw.emote) && raw.emote.id != null && raw.emote.id !== '') {
    fragment.emoteId = str(raw.emote.id);
  }
  if (isObject(raw.mention) && raw.mention.user_id != null && raw.mention.user_id !== '') fragment.mentionId = str(raw.mention.user_id);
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
  const login = str(event.chatter_user_login);
  const line: ChatMessage = {
    id: event.message_id,
    userId: str(event.chatter_user_id),
    userName: login,
    userDisplayName: str(event.chatter_user_name) || login,
    userColor: safeUserColor(event.color, login),
    fragments: message.fragments.map(toFragment).filter((f): f is ChatFragment => f !== null),
    timestamp,
    badges: Array.isArray(event.badges) ? event.badges.map(toBadge).filter((b): b is ChatBadge => b !== null) : [],
    broadcasterId: str(event.broadcaster_user_id),
  };
  const reply = toReply(event.reply);
  if (reply) line.reply = reply;
  return line;
}

function toReply(raw: unknown): ChatReply | null {
  if (!isObject(raw)) return null;
  const userName = str(raw.parent_user_name) || str(raw.parent_user_login);
  if (!userName) return null;
  return { userName, text: str(raw.parent_message_body) };
}

/** Announcement colours the service names, as CSS colours readable on the dark chat. */
const ANNOUNCEMENT_ACCENTS: Record<string, string> = {
  BLUE: '#3B82F6',
  GREEN: '#22C55E',
  ORANGE: '#F97316',
  PURPLE: '#A855F7',
  PRIMARY: '#9146FF',
};
export const NOTICE_ACCENT = '#9146FF';

/**
 * Builds the line of a `channel.chat.notification` (sub, resub, gift, raid, announcement...): the
 * service's own `system_message` and, when the user wrote one, their message. Null when the event
 * lacks its id or channel.
 */
export function buildNoticeMessage(event: unknown, messageTimestamp: unknown): ChatMessage | null {
  if (!isObject(event)) return null;
  const message = isObject(event.message) && Array.isArray(event.message.fragments) ? event.message : { fragments: [] };
  const line = buildChatMessage({ ...event, message }, messageTimestamp);
  if (!line) return null;
  const type = str(event.notice_type);
  const announcement = isObject(event.announcement)
    ? event.announcement
    : isObject(event.shared_chat_announcement)
      ? event.shared_chat_announcement
      : null;
  const notice: ChatNotice = {
    type,
    systemMessage: str(event.system_message),
    accent: (announcement && ANNOUNCEMENT_ACCENTS[str(announcement.color).toUpperCase()]) || NOTICE_ACCENT,
  };
  if (event.chatter_is_anonymous === true) {
    line.userDisplayName = 'Anonymous';
    line.userId = '';
  }
  line.notice = notice;
  return line;
}

/** The moderation a `channel.chat.message_delete`, `clear_user_messages` or `clear` event asks for, or null. */
export function buildModeration(type: unknown, event: unknown): { broadcasterId: string; action: ChatModeration } | null {
  if (!isObject(event)) return null;
  const broadcasterId = str(event.broadcaster_user_id);
  if (!broadcasterId) return null;
  if (type === 'channel.chat.message_delete') {
    const messageId = str(event.message_id);
    return messageId ? { broadcasterId, action: { kind: 'delete', messageId } } : null;
  }
  if (type === 'channel.chat.clear_user_messages') {
    const userId = str(event.target_user_id);
    return userId ? { broadcasterId, action: { kind: 'clearUser', userId } } : null;
  }
  if (type === 'channel.chat.clear') return { broadcasterId, action: { kind: 'clear' } };
  return null;
}
