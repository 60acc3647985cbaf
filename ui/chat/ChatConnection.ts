import { ServiceError, type ApiRequester, type UserApiRequester } from '../lib/request';
import {
  ChannelSubscriptions,
  MODERATION_TYPES,
  NOTICE_TYPE,
  RAID_TYPE,
  SUBSCRIPTION_TYPE,
  type ChannelStatusCallback,
  type RaidCallback,
  type RaidEvent,
} from './channelSubscriptions';
import { buildChatMessage, buildModeration, buildNoticeMessage, isObject } from './chatMessage';
import { EventSubSocket, type SocketLike } from './eventSubSocket';
import { sendChatLine } from './sendChatLine';
import type { ChatMessage, ChatModeration } from './types';

export type { ChannelStatusCallback, RaidCallback, RaidEvent, SocketLike };
export type MessageCallback = (message: ChatMessage) => void;
export type ModerationCallback = (action: ChatModeration) => void;
export type ConnectionCallback = (connected: boolean) => void;
export type ErrorCallback = (error: string | null) => void;

export interface ChatConnectionDeps {
  eventSubUrl: string;
  openSocket: (url: string) => SocketLike;
  /** The REST API as one user (the connection's): subscriptions and sending are theirs. */
  request: UserApiRequester;
}

/**
 * The page-wide EventSub session: one WebSocket for every chat panel, one `channel.chat.message`
 * subscription per channel, and sending through the REST API. The socket's life, the
 * subscriptions' bookkeeping and the sending each have a module of their own; this class holds
 * the user it reads as and the panels' listeners, and hands the chat lines and raids to them.
 * One per page, made with the page's services.
 */
export class ChatConnection {
  /** Who the connection reads and sends as: the last user signed in (still, after they signed out, to take down their subscriptions). */
  userId: string | null = null;
  listeners = new Map<string, Set<MessageCallback>>();
  /** Who applies a channel's moderation (deletions, clears), by channel. */
  private readonly moderationListeners = new Map<string, Set<ModerationCallback>>();
  private readonly connectionListeners = new Set<ConnectionCallback>();
  private readonly errorListeners = new Set<ErrorCallback>();

  /** What the connection listeners were last told, so a late close can still tell them the truth. */
  private toldConnected = false;
  private readonly socket: EventSubSocket;
  private readonly channels: ChannelSubscriptions;

  /** The REST API as the connection's user. */
  private readonly request: ApiRequester = (path, options) =>
    this.userId ? this.deps.request(this.userId, path, options) : Promise.reject(new ServiceError(401, 'Not signed in'));

  constructor(private readonly deps: ChatConnectionDeps) {
    this.channels = new ChannelSubscriptions({
      request: this.request,
      userId: () => this.userId,
      liveSessionId: () => (this.socket.isConnected ? this.socket.sessionId : null),
      isRead: (channelId) => this.listeners.has(channelId),
      subscribed: () => {
        this.socket.sessionUseful();
        this.notifyError(null);
      },
    });
    this.socket = new EventSubSocket(deps.eventSubUrl, deps.openSocket, {
      started: () => {
        this.notifyConnection(true);
        this.channels.subscribePending();
        this.channels.subscribeRaids();
      },
      moved: () => this.channels.subscribePending(),
      ended: (givenUp) => this.channels.sessionEnded(givenUp),
      lost: () => {
        for (const channelId of this.listeners.keys()) this.channels.pending.add(channelId);
        this.notifyConnection(false);
        if (this.listeners.size > 0) this.socket.scheduleReconnect();
      },
      failed: () => this.notifyError('Chat connection error'),
      staleClose: () => this.notifyConnection(this.socket.isConnected, false),
      reconnectDue: () => {
        if (this.listeners.size > 0) this.connect();
      },
      notification: (payload, timestamp) => this.handleNotification(payload, timestamp),
      revocation: (subscription) => this.channels.handleRevocation(subscription),
    });
  }

  // The session as the panels and tests look at it.
  get ws(): SocketLike | null {
    return this.socket.ws;
  }
  get sessionId(): string | null {
    return this.socket.sessionId;
  }
  get isConnected(): boolean {
    return this.socket.isConnected;
  }
  get isConnecting(): boolean {
    return this.socket.isConnecting;
  }
  get reconnectTimeout(): ReturnType<typeof setTimeout> | null {
    return this.socket.reconnectTimeout;
  }
  get subscriptions(): Map<string, string> {
    return this.channels.subscriptions;
  }
  get pendingSubscriptions(): Set<string> {
    return this.channels.pending;
  }

  /** Reads and sends as `userId` from now on; another user than before starts on a new socket. */
  setUser(userId: string): void {
    if (userId === this.userId) return;
    this.disconnect();
    this.userId = userId;
  }

  connect(): void {
    if (!this.userId) return;
    this.socket.connect();
  }

  disconnect(): void {
    this.socket.disconnect();
  }

  /**
   * Reads a channel's chat: `callback` gets its lines (messages and notices), `moderation` the
   * moderators' deletions and clears.
   */
  async subscribe(channelId: string, callback: MessageCallback, moderation?: ModerationCallback): Promise<void> {
    let set = this.listeners.get(channelId);
    if (!set) {
      set = new Set();
      this.listeners.set(channelId, set);
    }
    set.add(callback);
    if (moderation) {
      let mods = this.moderationListeners.get(channelId);
      if (!mods) this.moderationListeners.set(channelId, (mods = new Set()));
      mods.add(moderation);
    }
    if (!this.isConnected && !this.isConnecting) this.connect();
    if (this.isConnected && this.sessionId && !this.subscriptions.has(channelId)) {
      await this.channels.whenSubscribed(channelId);
    } else if (!this.isConnected) {
      this.channels.pending.add(channelId);
    }
  }

  unsubscribe(channelId: string, callback: MessageCallback, moderation?: ModerationCallback): void {
    const mods = this.moderationListeners.get(channelId);
    if (moderation && mods?.delete(moderation) && mods.size === 0) this.moderationListeners.delete(channelId);
    const set = this.listeners.get(channelId);
    if (!set || !set.delete(callback)) return;
    if (set.size === 0) {
      this.listeners.delete(channelId);
      this.channels.channelLeft(channelId);
    }
    if (this.listeners.size === 0) this.disconnect();
  }

  /**
   * Hears when `channelId` raids another channel, on this same socket; the watch carries over
   * reconnects and new sessions. Answers the function that stops listening.
   */
  watchRaids(channelId: string, callback: RaidCallback): () => void {
    return this.channels.watchRaids(channelId, callback);
  }

  onConnectionChange(callback: ConnectionCallback): () => void {
    this.connectionListeners.add(callback);
    callback(this.isConnected);
    return () => {
      this.connectionListeners.delete(callback);
    };
  }

  /** Adds a listener of one channel's availability, tells it the current state at once, and returns its remover. */
  onChannelStatus(channelId: string, callback: ChannelStatusCallback): () => void {
    return this.channels.onChannelStatus(channelId, callback);
  }

  onError(callback: ErrorCallback): () => void {
    this.errorListeners.add(callback);
    return () => {
      this.errorListeners.delete(callback);
    };
  }

  /** Sends one chat line; fails with an error whose message is the text to show. */
  async sendMessage(channelId: string, text: string): Promise<void> {
    if (!this.userId) return;
    await sendChatLine(this.request, this.userId, channelId, text);
  }

  private handleNotification(payload: Record<string, unknown> | undefined, timestamp: unknown): void {
    if (!payload || !isObject(payload.subscription)) return;
    if (payload.subscription.type === RAID_TYPE) {
      this.handleRaid(payload.event);
      return;
    }
    const type = payload.subscription.type;
    if (typeof type === 'string' && MODERATION_TYPES.includes(type)) {
      const moderation = buildModeration(type, payload.event);
      if (!moderation) return;
      for (const callback of [...(this.moderationListeners.get(moderation.broadcasterId) ?? [])]) callback(moderation.action);
      return;
    }
    const message =
      type === SUBSCRIPTION_TYPE
        ? buildChatMessage(payload.event, timestamp)
        : type === NOTICE_TYPE
          ? buildNoticeMessage(payload.event, timestamp)
          : null;
    if (!message) return;
    const set = this.listeners.get(message.broadcasterId);
    if (!set) return;
    for (const callback of [...set]) callback(message);
  }

  private handleRaid(event: unknown): void {
    if (!isObject(event)) return;
    const text = (key: string) => (typeof event[key] === 'string' ? (event[key] as string) : '');
    const raid: RaidEvent = {
      fromId: text('from_broadcaster_user_id'),
      toId: text('to_broadcaster_user_id'),
      toLogin: text('to_broadcaster_user_login'),
      toName: text('to_broadcaster_user_name') || text('to_broadcaster_user_login'),
      viewers: typeof event.viewers === 'number' ? event.viewers : 0,
    };
    if (!raid.fromId || !raid.toId || !raid.toLogin) return;
    this.channels.raided(raid);
  }

  private notifyConnection(connected: boolean, always = true): void {
    if (!always && connected === this.toldConnected) return;
    this.toldConnected = connected;
    for (const callback of [...this.connectionListeners]) callback(connected);
  }

  private notifyError(error: string | null): void {
    for (const callback of [...this.errorListeners]) callback(error);
  }
}
