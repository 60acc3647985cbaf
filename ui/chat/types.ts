/** One fragment of a chat line: plain text, a mention, a cheermote or an emote. */
export interface ChatFragment {
  type: string;
  text: string;
  emoteId?: string;
  /** The mentioned user's id, on a mention. */
  mentionId?: string;
}

/** What a reply answers: the parent's sender and text. */
export interface ChatReply {
  userName: string;
  text: string;
}

/** A line the service writes itself: a sub, gift, raid, announcement, or the chat being cleared. */
export interface ChatNotice {
  /** The service's `notice_type`, or `chat_cleared`. */
  type: string;
  systemMessage: string;
  /** The accent colour (a validated CSS colour). */
  accent: string;
}

export interface ChatBadge {
  setId: string;
  id: string;
}

/** One chat line, built from a `channel.chat.message` notification. */
export interface ChatMessage {
  id: string;
  userId: string;
  userName: string;
  userDisplayName: string;
  /** Always a validated CSS colour value. */
  userColor: string;
  fragments: ChatFragment[];
  timestamp: Date;
  badges: ChatBadge[];
  broadcasterId: string;
  reply?: ChatReply;
  notice?: ChatNotice;
  /**
   * Set once a moderator removed the line (deleted, or its sender banned or timed out): it then
   * shows "message deleted". Set on the line itself, so every list holding it sees it.
   */
  deleted?: boolean;
}

/** A moderator's action on a channel's chat, as the panels apply it. */
export type ChatModeration = { kind: 'delete'; messageId: string } | { kind: 'clearUser'; userId: string } | { kind: 'clear' };

export interface Emote {
  id: string;
  name: string;
  /** Image address at scale 1x. */
  url: string;
}

export interface EmoteCategory {
  name: string;
  emotes: Emote[];
}
