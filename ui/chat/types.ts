/** One fragment of a chat line: plain text, a mention, a cheermote or an emote. */
export interface ChatFragment {
  type: string;
  text: string;
  emoteId?: string;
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
}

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
