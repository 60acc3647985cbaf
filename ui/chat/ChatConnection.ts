import { apiRequest, ServiceError, type ApiRequestOptions } from '../lib/request';
import { SERVICE } from '../lib/serviceConfig';
import { buildChatMessage } from './chatMessage';
import type { ChatMessage } from './types';

export type MessageCallback = (message: ChatMessage) => void;
export type ConnectionCallback = (connected: boolean) => void;
export type ErrorCallback = (error: string | null) => void;
/** Told why a channel's chat is unavailable, or none when it is available again. */
/** A channel raided another: the raided channel as the service names it. */
export interface RaidEvent {
  fromId: string;
  toId: string;
  toLogin: string;
  toName: string;
  viewers: number;
}
export type RaidCallback = (raid: RaidEvent) => void;

export type ChannelStatusCallback = (unavailable: string | null) => void;

/** The part of a WebSocket the connection uses; a scripted fake stands in for it in tests. */
export interface SocketLike {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  close(): void;
}

export interface ChatConnectionDeps {
  eventSubUrl: string;
  openSocket: (url: string) => SocketLike;
  request: <T>(path: string, options: ApiRequestOptions) => Promise<T>;
}

export const RECONNECT_DELAY_MS = 3000;
/** The longest wait between two attempts: a refusal or a dead service is retried, never in a tight loop. */
export const MAX_RETRY_DELAY_MS = 60_000;

/** The wait before attempt `failures` + 1: 3 s, doubling after every failure in a row, at most 60 s. */
export function retryDelay(failures: number): number {
  return Math.min(RECONNECT_DELAY_MS * 2 ** Math.min(failures, 10), MAX_RETRY_DELAY_MS);
}

/** What a revocation's status means to the user. */
const REVOCATION_REASONS: Record<string, string> = {
  authorization_revoked: 'access to this chat was revoked',
  user_removed: 'this channel is no longer on the service',
  version_removed: 'the service no longer offers this chat',
};
/** Extra time past the session's keepalive window before the link is taken for dead. */
export const KEEPALIVE_GRACE_MS = 2000;
export const EXISTING_SUBSCRIPTION = 'existing';
/** The service's default keepalive window, which is also the time a new socket has to be welcomed. */
const DEFAULT_WELCOME_WINDOW_MS = 10_000;

const SUBSCRIPTION_TYPE = 'channel.chat.message';
const RAID_TYPE = 'channel.raid';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

/** The `message` of a failure answer's JSON body, when it has one. */
function bodyMessage(body: unknown): string | undefined {
  return isObject(body) && typeof body.message === 'string' && body.message ? body.message : undefined;
}

/** What one socket knows about itself; frames and events of a socket that is no longer current are told apart by it. */
interface SocketState {
  socket: SocketLike;
  watchdog: ReturnType<typeof setTimeout> | null;
  keepaliveMs: number | null;
  /** When the socket last gave a frame (Date.now()). */
  lastHeard: number;
  /** The socket reported its close. */
  closed: boolean;
}

/**
 * The page-wide EventSub session: one WebSocket for every chat panel, one `channel.chat.message`
 * subscription per channel, and sending through the REST API.
 */
export class ChatConnection {
  private static instance: ChatConnection | null = null;

  static getInstance(): ChatConnection {
    ChatConnection.instance ??= new ChatConnection({
      eventSubUrl: SERVICE.eventSubUrl,
      openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      request: apiRequest,
    });
    return ChatConnection.instance;
  }

  ws: SocketLike | null = null;
  sessionId: string | null = null;
  accessToken: string | null = null;
  userId: string | null = null;
  subscriptions = new Map<string, string>();
  listeners = new Map<string, Set<MessageCallback>>();
  connectionListeners = new Set<ConnectionCallback>();
  errorListeners = new Set<ErrorCallback>();
  isConnected = false;
  isConnecting = false;
  reconnectTimeout: ReturnType<typeof setTimeout> | null = null;
  pendingSubscriptions = new Set<string>();

  private current: SocketState | null = null;
  /** The socket opened for a "session_reconnect", until its welcome makes it the current one. */
  private successor: SocketState | null = null;
  /** Grows whenever a session ends, so that a late subscription answer can tell it is stale. */
  private sessionEpoch = 0;
  /** Subscription requests under way, by channel, so a second listener waits for the first request. */
  private creating = new Map<string, Promise<void>>();
  /** What the connection listeners were last told, so a late close can still tell them the truth. */
  private toldConnected = false;
  /** Channels whose chat the service refused or revoked, with the reason shown in their panel. */
  readonly unavailable = new Map<string, string>();
  private statusListeners = new Map<string, Set<ChannelStatusCallback>>();
  /** Refused channels: failures in a row and the armed retry. */
  private retries = new Map<string, { failures: number; timer: ReturnType<typeof setTimeout> | null }>();
  /** Sessions in a row that ended without a single subscription; the reconnect wait grows with it. */
  private fruitlessSessions = 0;
  /** A subscription was created (or found existing) on the current session. */
  private sessionHeld = false;

  /** Who waits for raids out of which channel, and the raid subscriptions of the current session. */
  private raidListeners = new Map<string, Set<RaidCallback>>();
  private raidSubscriptions = new Map<string, string | null>();

  constructor(private readonly deps: ChatConnectionDeps) {}

  /**
   * Hears when `channelId` raids another channel (`channel.raid` by `from_broadcaster_user_id`, on
   * this same socket). The subscription is made on the current session and again on every new one;
   * it carries over a reconnect. Answers the function that stops listening.
   */
  watchRaids(channelId: string, callback: RaidCallback): () => void {
    let set = this.raidListeners.get(channelId);
    if (!set) this.raidListeners.set(channelId, (set = new Set()));
    set.add(callback);
    this.subscribeRaids();
    return () => {
      const listeners = this.raidListeners.get(channelId);
      if (!listeners?.delete(callback) || listeners.size > 0) return;
      this.raidListeners.delete(channelId);
      const id = this.raidSubscriptions.get(channelId);
      // One still being made is deleted when its answer comes, unless somebody listens again by then.
      if (id === null) return;
      this.raidSubscriptions.delete(channelId);
      if (id && this.accessToken) void this.sendDelete(id, this.accessToken);
    };
  }

  private subscribeRaids(): void {
    const { sessionId, accessToken } = this;
    if (!this.isConnected || !sessionId || !accessToken) return;
    for (const channelId of this.raidListeners.keys()) {
      if (this.raidSubscriptions.has(channelId)) continue;
      this.raidSubscriptions.set(channelId, null);
      const epoch = this.sessionEpoch;
      this.deps
        .request<unknown>('/eventsub/subscriptions', {
          token: accessToken,
          method: 'POST',
          body: {
            type: RAID_TYPE,
            version: '1',
            condition: { from_broadcaster_user_id: channelId },
            transport: { method: 'websocket', session_id: sessionId },
          },
        })
        .then((answer) => {
          const data = isObject(answer) && Array.isArray(answer.data) ? answer.data[0] : undefined;
          const id = isObject(data) && typeof data.id === 'string' ? data.id : null;
          if (epoch !== this.sessionEpoch) return;
          if (!id) {
            console.warn('Could not watch raids:', answer);
            this.raidSubscriptions.delete(channelId);
            return;
          }
          if (!this.raidListeners.has(channelId)) {
            this.raidSubscriptions.delete(channelId);
            void this.sendDelete(id, accessToken);
            return;
          }
          this.raidSubscriptions.set(channelId, id);
        })
        .catch((error: unknown) => {
          // Raids are a convenience: the chat goes on without them, and the next session tries again.
          if (epoch === this.sessionEpoch) this.raidSubscriptions.delete(channelId);
          if (!(error instanceof ServiceError && error.reason?.includes('already exists'))) console.warn('Could not watch raids:', error);
        });
    }
  }

  setCredentials(accessToken: string, userId: string): void {
    if (accessToken === this.accessToken && userId === this.userId) return;
    // A renewed token of the same user: the session and its subscriptions live on.
    if (userId === this.userId && this.accessToken !== null) {
      this.accessToken = accessToken;
      return;
    }
    this.disconnect();
    this.accessToken = accessToken;
    this.userId = userId;
  }

  connect(): void {
    if (this.isConnected || this.isConnecting || !this.accessToken) return;
    this.isConnecting = true;
    this.clearReconnectTimeout();
    this.current = this.openSocket(this.deps.eventSubUrl);
    this.ws = this.current.socket;
  }

  disconnect(): void {
    this.clearReconnectTimeout();
    this.dropSuccessor();
    if (this.current) {
      this.stopWatchdog(this.current);
      // Forgotten before closing: its close event arrives later and is then a stale report.
      const socket = this.current.socket;
      this.current = null;
      socket.close();
    }
    this.ws = null;
    this.endSession();
    // Let go of on purpose: the next session starts with the short wait again.
    this.fruitlessSessions = 0;
  }

  async subscribe(channelId: string, callback: MessageCallback): Promise<void> {
    let set = this.listeners.get(channelId);
    if (!set) {
      set = new Set();
      this.listeners.set(channelId, set);
    }
    set.add(callback);
    if (!this.isConnected && !this.isConnecting) this.connect();
    if (this.isConnected && this.sessionId && !this.subscriptions.has(channelId)) {
      await (this.creating.get(channelId) ?? this.createSubscription(channelId));
    } else if (!this.isConnected) {
      this.pendingSubscriptions.add(channelId);
    }
  }

  unsubscribe(channelId: string, callback: MessageCallback): void {
    const set = this.listeners.get(channelId);
    if (!set || !set.delete(callback)) return;
    if (set.size === 0) {
      this.listeners.delete(channelId);
      this.pendingSubscriptions.delete(channelId);
      this.forgetRetry(channelId);
      this.setUnavailable(channelId, null);
      void this.deleteSubscription(channelId);
    }
    if (this.listeners.size === 0) this.disconnect();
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
    let set = this.statusListeners.get(channelId);
    if (!set) {
      set = new Set();
      this.statusListeners.set(channelId, set);
    }
    set.add(callback);
    callback(this.unavailable.get(channelId) ?? null);
    return () => {
      const current = this.statusListeners.get(channelId);
      current?.delete(callback);
      if (current?.size === 0) this.statusListeners.delete(channelId);
    };
  }

  onError(callback: ErrorCallback): () => void {
    this.errorListeners.add(callback);
    return () => {
      this.errorListeners.delete(callback);
    };
  }

  /** Sends one chat line; fails with an error whose message is the text to show. */
  async sendMessage(channelId: string, text: string): Promise<void> {
    const message = text.trim();
    if (!this.accessToken || !this.userId || !message) return;
    let answer: unknown;
    try {
      answer = await this.deps.request<unknown>('/chat/messages', {
        token: this.accessToken,
        method: 'POST',
        body: { broadcaster_id: channelId, sender_id: this.userId, message },
      });
    } catch (error) {
      if (error instanceof ServiceError) throw new Error(error.reason ?? 'Failed to send message');
      throw error instanceof Error ? error : new Error(String(error));
    }
    // The service answers 200 also for a line it dropped (held by AutoMod, for instance): that is
    // a refusal for the user, not a success.
    const result = isObject(answer) && Array.isArray(answer.data) ? answer.data[0] : undefined;
    if (isObject(result) && result.is_sent === false) {
      const drop = isObject(result.drop_reason) ? bodyMessage(result.drop_reason) : undefined;
      throw new Error(drop ?? 'Failed to send message');
    }
  }

  /** Creates the channel's subscription on the current session. */
  createSubscription(channelId: string): Promise<void> {
    const { accessToken, userId, sessionId } = this;
    if (!accessToken || !userId || !sessionId || this.subscriptions.has(channelId)) return Promise.resolve();
    const pending = this.requestSubscription(channelId, accessToken, userId, sessionId).finally(() => {
      if (this.creating.get(channelId) === pending) this.creating.delete(channelId);
    });
    this.creating.set(channelId, pending);
    return pending;
  }

  /** Deletes the channel's subscription at the service and forgets it. */
  async deleteSubscription(channelId: string): Promise<void> {
    const entry = this.subscriptions.get(channelId);
    if (entry === undefined || !this.accessToken) return;
    this.subscriptions.delete(channelId);
    // The service never told us the id of a subscription that "already exists": there is nothing
    // to name in a DELETE, and it ends with the session it is bound to.
    if (entry === EXISTING_SUBSCRIPTION) return;
    await this.sendDelete(entry, this.accessToken);
  }

  /** Reconnects after 3 s, or longer while sessions keep ending without a subscription (up to 60 s). */
  scheduleReconnect(): void {
    this.clearReconnectTimeout();
    this.reconnectTimeout = setTimeout(() => {
      this.reconnectTimeout = null;
      if (this.listeners.size > 0) this.connect();
    }, retryDelay(this.fruitlessSessions));
  }

  clearReconnectTimeout(): void {
    if (this.reconnectTimeout !== null) {
      clearTimeout(this.reconnectTimeout);
      this.reconnectTimeout = null;
    }
  }

  private async requestSubscription(
    channelId: string,
    accessToken: string,
    userId: string,
    sessionId: string,
  ): Promise<void> {
    const epoch = this.sessionEpoch;
    // A late answer belongs to a session that ended, or to a channel nobody reads any more.
    const stale = () => epoch !== this.sessionEpoch || !this.listeners.has(channelId);
    let answer: unknown;
    try {
      answer = await this.deps.request<unknown>('/eventsub/subscriptions', {
        token: accessToken,
        method: 'POST',
        body: {
          type: SUBSCRIPTION_TYPE,
          version: '1',
          condition: { broadcaster_user_id: channelId, user_id: userId },
          transport: { method: 'websocket', session_id: sessionId },
        },
      });
    } catch (error) {
      if (stale()) return;
      if (!(error instanceof ServiceError)) {
        console.error('Failed to create subscription:', error);
        this.refuseChannel(channelId, 'Failed to subscribe to chat');
        return;
      }
      const message = error.reason;
      if (message?.includes('already exists')) {
        console.log('Subscription already exists for', channelId);
        if (!this.subscriptions.has(channelId)) this.subscriptions.set(channelId, EXISTING_SUBSCRIPTION);
        this.channelSubscribed(channelId);
        return;
      }
      console.error('Failed to create subscription:', error);
      this.refuseChannel(channelId, message ?? 'Failed to subscribe to chat');
      return;
    }
    const data = isObject(answer) && Array.isArray(answer.data) ? answer.data[0] : undefined;
    const id = isObject(data) && typeof data.id === 'string' ? data.id : undefined;
    if (id === undefined) {
      console.error('Failed to create subscription:', answer);
      if (!stale()) this.refuseChannel(channelId, 'Failed to subscribe to chat');
      return;
    }
    if (stale() || this.subscriptions.has(channelId)) {
      // Nobody will read it: remove the orphan at the service rather than keep it running.
      await this.sendDelete(id, accessToken);
      return;
    }
    this.subscriptions.set(channelId, id);
    this.channelSubscribed(channelId);
  }

  /** The channel's chat flows: its panel is told so, and the retry counts start again. */
  private channelSubscribed(channelId: string): void {
    this.sessionHeld = true;
    this.fruitlessSessions = 0;
    this.forgetRetry(channelId);
    this.setUnavailable(channelId, null);
    this.notifyError(null);
  }

  /**
   * The service will not give the channel's chat now (refused, or revoked): its panel says why,
   * and the subscription is asked for again after 3 s, then ever less often, up to every 60 s.
   */
  private refuseChannel(channelId: string, reason: string): void {
    if (!this.listeners.has(channelId)) return;
    this.setUnavailable(channelId, reason);
    const retry = this.retries.get(channelId) ?? { failures: 0, timer: null };
    if (retry.timer !== null) clearTimeout(retry.timer);
    retry.timer = setTimeout(() => {
      retry.timer = null;
      if (!this.listeners.has(channelId)) return;
      if (this.isConnected && this.sessionId) void this.createSubscription(channelId);
      else this.pendingSubscriptions.add(channelId);
    }, retryDelay(retry.failures));
    retry.failures++;
    this.retries.set(channelId, retry);
  }

  private forgetRetry(channelId: string): void {
    const retry = this.retries.get(channelId);
    if (retry?.timer != null) clearTimeout(retry.timer);
    this.retries.delete(channelId);
  }

  private setUnavailable(channelId: string, reason: string | null): void {
    if ((this.unavailable.get(channelId) ?? null) === reason) return;
    if (reason === null) this.unavailable.delete(channelId);
    else this.unavailable.set(channelId, reason);
    for (const callback of [...(this.statusListeners.get(channelId) ?? [])]) callback(reason);
  }

  /** A `revocation`: the service ended the channel's subscription and sends nothing more for it. */
  private handleRevocation(subscription: Record<string, unknown> | undefined): void {
    if (!subscription || subscription.id == null) return;
    console.log('EventSub subscription revoked:', subscription.id);
    const condition = isObject(subscription.condition) ? subscription.condition : undefined;
    const channelId =
      [...this.subscriptions].find(([, id]) => id === subscription.id)?.[0] ??
      (typeof condition?.broadcaster_user_id === 'string' ? condition.broadcaster_user_id : undefined);
    if (channelId === undefined || !this.subscriptions.has(channelId)) return;
    this.subscriptions.delete(channelId);
    const status = typeof subscription.status === 'string' ? subscription.status : '';
    this.refuseChannel(channelId, REVOCATION_REASONS[status] ?? (status || 'the subscription was revoked'));
  }

  private async sendDelete(id: string, accessToken: string): Promise<void> {
    try {
      await this.deps.request<unknown>('/eventsub/subscriptions', {
        token: accessToken,
        method: 'DELETE',
        query: { id },
      });
    } catch (error) {
      // The answer's status is not examined; only a request that could not be made is reported.
      if (!(error instanceof ServiceError)) console.error('Failed to delete subscription:', error);
    }
  }

  private openSocket(url: string): SocketState {
    const state: SocketState = { socket: this.deps.openSocket(url), watchdog: null, keepaliveMs: null, lastHeard: Date.now(), closed: false };
    const { socket } = state;
    socket.onopen = () => {
      if (state === this.current) console.log('EventSub WebSocket connected');
    };
    socket.onmessage = (event) => this.handleFrame(state, event.data);
    socket.onerror = () => {
      if (state === this.successor) {
        console.error('EventSub reconnect failed');
        this.successorFailed();
        return;
      }
      if (state !== this.current) return;
      console.error('EventSub WebSocket error');
      this.notifyError('Chat connection error');
    };
    socket.onclose = () => {
      state.closed = true;
      if (state === this.successor) {
        this.successorFailed();
        return;
      }
      if (state !== this.current) {
        // A socket this connection already let go of: only make sure the listeners know the truth.
        this.notifyConnection(this.isConnected, false);
        return;
      }
      // The service closes the old socket of a reconnect once the new one is welcomed; that close
      // may be seen before the new socket's welcome. The session lives on in the new socket.
      if (this.successor) {
        this.stopWatchdog(state);
        // A new socket that never welcomes is given up like a silent one.
        this.successor.keepaliveMs ??= DEFAULT_WELCOME_WINDOW_MS + KEEPALIVE_GRACE_MS;
        this.feedWatchdog(this.successor);
        return;
      }
      this.handleClose();
    };
    return state;
  }

  /** The current socket has closed (or was given up for dead). */
  private handleClose(): void {
    console.log('EventSub WebSocket closed');
    if (this.current) this.stopWatchdog(this.current);
    this.current = null;
    this.ws = null;
    this.dropSuccessor();
    this.endSession();
    for (const channelId of this.listeners.keys()) this.pendingSubscriptions.add(channelId);
    this.notifyConnection(false);
    if (this.listeners.size > 0) this.scheduleReconnect();
  }

  private endSession(): void {
    if (this.sessionId !== null || this.isConnecting) {
      if (this.sessionHeld) this.fruitlessSessions = 0;
      else this.fruitlessSessions++;
    }
    this.sessionHeld = false;
    this.sessionEpoch++;
    this.sessionId = null;
    this.isConnected = false;
    this.isConnecting = false;
    this.subscriptions.clear();
    this.raidSubscriptions.clear();
    this.creating.clear();
  }

  private handleFrame(state: SocketState, data: unknown): void {
    if (state !== this.current && state !== this.successor) return;
    let frame: unknown;
    try {
      frame = JSON.parse(String(data));
    } catch {
      return;
    }
    if (!isObject(frame) || !isObject(frame.metadata)) return;
    const payload = isObject(frame.payload) ? frame.payload : undefined;
    // Any frame proves the link alive.
    this.feedWatchdog(state);
    switch (frame.metadata.message_type) {
      case 'session_welcome':
        this.handleWelcome(state, payload);
        break;
      case 'notification':
        this.handleNotification(payload, frame.metadata.message_timestamp);
        break;
      case 'session_keepalive':
        break;
      case 'session_reconnect':
        if (state === this.current) this.handleReconnectRequest(payload);
        break;
      case 'revocation':
        this.handleRevocation(payload && isObject(payload.subscription) ? payload.subscription : undefined);
        break;
      default:
        break;
    }
  }

  private handleWelcome(state: SocketState, payload: Record<string, unknown> | undefined): void {
    const session = payload && isObject(payload.session) ? payload.session : undefined;
    if (!session || typeof session.id !== 'string' || !session.id) return;
    const keepalive = Number(session.keepalive_timeout_seconds);
    state.keepaliveMs = Number.isFinite(keepalive) && keepalive > 0 ? keepalive * 1000 + KEEPALIVE_GRACE_MS : null;
    this.feedWatchdog(state);

    if (state === this.successor) {
      // Switch-over: the new session carries every subscription of the old one, so nothing is
      // created again. The old socket delivered until now; closing it here loses nothing.
      const old = this.current;
      this.current = state;
      this.successor = null;
      this.ws = state.socket;
      this.sessionId = session.id;
      if (old) {
        this.stopWatchdog(old);
        old.socket.close();
      }
      this.subscribePending();
      return;
    }
    if (state !== this.current || this.isConnected) return;
    this.sessionId = session.id;
    this.isConnected = true;
    this.isConnecting = false;
    this.notifyConnection(true);
    this.subscribePending();
    this.subscribeRaids();
  }

  private subscribePending(): void {
    const channels = [...this.pendingSubscriptions];
    this.pendingSubscriptions.clear();
    for (const channelId of channels) {
      // A refused channel waits for its own retry, which finds this session.
      if (this.retries.get(channelId)?.timer != null) continue;
      void this.createSubscription(channelId);
    }
  }

  private handleNotification(payload: Record<string, unknown> | undefined, timestamp: unknown): void {
    if (!payload || !isObject(payload.subscription)) return;
    if (payload.subscription.type === RAID_TYPE) {
      this.handleRaid(payload.event);
      return;
    }
    if (payload.subscription.type !== SUBSCRIPTION_TYPE) return;
    const message = buildChatMessage(payload.event, timestamp);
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
    for (const callback of [...(this.raidListeners.get(raid.fromId) ?? [])]) callback(raid);
  }

  private handleReconnectRequest(payload: Record<string, unknown> | undefined): void {
    console.log('EventSub requesting reconnect');
    const session = payload && isObject(payload.session) ? payload.session : undefined;
    const url = session && typeof session.reconnect_url === 'string' ? session.reconnect_url : '';
    if (!this.isConnected) return;
    if (!this.isFollowableReconnectUrl(url)) {
      console.error('EventSub reconnect address refused');
      return;
    }
    this.dropSuccessor();
    this.successor = this.openSocket(url);
  }

  /**
   * The service's reconnect address names another of its hosts (another cell), so it is followed
   * as given, whatever host it names; only its scheme must be the EventSub address's own (wss for
   * the service, ws for the local simulator), so a session never moves to an unencrypted link.
   */
  private isFollowableReconnectUrl(url: string): boolean {
    try {
      return new URL(url).protocol === new URL(this.deps.eventSubUrl).protocol;
    } catch {
      return false;
    }
  }

  /** The reconnect socket failed: the session stays on the old socket, unless that one is gone too. */
  private successorFailed(): void {
    this.dropSuccessor();
    if (this.current?.closed) this.handleClose();
  }

  private dropSuccessor(): void {
    const successor = this.successor;
    if (!successor) return;
    this.successor = null;
    this.stopWatchdog(successor);
    successor.socket.close();
  }

  /** A frame arrived. The timer is not reset per frame (busy chats bring hundreds a second): it looks at the time of the last one when it fires. */
  private feedWatchdog(state: SocketState): void {
    state.lastHeard = Date.now();
    if (state.keepaliveMs !== null && state.watchdog === null) this.armWatchdog(state, state.keepaliveMs);
  }

  private armWatchdog(state: SocketState, delayMs: number): void {
    state.watchdog = setTimeout(() => {
      state.watchdog = null;
      if (state.keepaliveMs === null) return;
      const quietMs = Date.now() - state.lastHeard;
      if (quietMs < state.keepaliveMs) {
        this.armWatchdog(state, state.keepaliveMs - quietMs);
        return;
      }
      if (state === this.successor) {
        this.successorFailed();
        return;
      }
      if (state !== this.current) return;
      // Neither a notification nor a keepalive within the session's window: the link is dead.
      // A dead link may take long to report its close, so the close rule runs now.
      console.error('EventSub keepalive timed out');
      this.handleClose();
      state.socket.close();
    }, delayMs);
  }

  private stopWatchdog(state: SocketState): void {
    if (state.watchdog !== null) {
      clearTimeout(state.watchdog);
      state.watchdog = null;
    }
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
