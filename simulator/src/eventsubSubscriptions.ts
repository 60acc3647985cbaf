import type { AccessToken } from './auth.js';
import type { Catalogue } from './catalogue.js';
import { BodyError, isObject, nanoTime, reasonPhrase } from './http.js';
import type { Session } from './eventsubSessions.js';
import { MessageIds, listedSubscription, notificationFrame, notificationSubscriptionJson, revocationFrame, uuid } from './eventsubFrames.js';

export const MAX_TOTAL_COST = 10;
const MAX_SUBS_PER_SESSION = 300;
const MAX_TRANSPORTS_PER_USER = 3;
const MAX_SAME_CONDITION = 3;
const MAX_CHAT_JOINS = 100;
/** Chat join rate per user: 20 joins (chat subscriptions created) in any 10 s. */
const JOIN_RATE_LIMIT = 20;
const JOIN_RATE_WINDOW_MS = 10_000;
/** A disabled WebSocket subscription stays listed for about a minute. */
const DISABLED_LINGER_MS = 60_000;

/**
 * The chat types a reader subscribes to, all with the condition `{broadcaster_user_id, user_id}`
 * and the reader's `user:read:chat`. `channel.chat.message` is the one that counts as a chat join.
 */
export const CHAT_TYPES = [
  'channel.chat.message',
  'channel.chat.message_delete',
  'channel.chat.clear_user_messages',
  'channel.chat.clear',
  'channel.chat.notification',
] as const;
const CHAT_TYPE_SET = new Set<string>(CHAT_TYPES);

export interface Sub {
  id: string;
  type: string;
  version: string;
  condition: { broadcaster_user_id: string; user_id: string };
  created_at: string;
  status: string;
  sessionId: string;
  connected_at: string;
  disconnected_at?: string;
  clientId: string;
  userId: string;
  session: Session | null;
  /** The subscription object of a notification, serialised once. */
  json: string;
  /** 0 for types the condition's user authorized; 1 for the others (a raid watch). */
  cost: number;
}

export interface SubLogEntry {
  time: string;
  action: 'create' | 'delete' | 'revoke' | 'disable';
  http_status?: number;
  subscription_id: string | null;
  type: string | null;
  condition: unknown;
  session_id: string | null;
  message?: string;
}

/** What the subscription endpoints read of the simulator: which users exist. */
export interface SubscriptionsState {
  readonly cat: Pick<Catalogue, 'byId'>;
}

/** What they need of the WebSocket side: the open sessions, and a way to send on one. */
export interface SessionLink {
  get(id: string): Session | undefined;
  send(session: Session, text: string): boolean;
}

type Result = { status: number; body: unknown };

const raidFrom = (s: Sub) => (s.condition as unknown as { from_broadcaster_user_id?: string }).from_broadcaster_user_id;

/**
 * The subscriptions of every session: the Helix subscription endpoints (create, delete, list) with
 * the service's limits, revocation, the log of what was asked, and delivery of events to the
 * sessions subscribed to them.
 */
export class EventSubSubscriptions {
  subs = new Map<string, Sub>();
  /** `channel.chat.message` subscriptions by broadcaster. */
  private byChannel = new Map<string, Set<Sub>>();
  /** The other chat types' subscriptions, by type and broadcaster. */
  private byTypeChannel = new Map<string, Set<Sub>>();
  /** Readers banned from a chat (`broadcaster:user`): their chat subscriptions there are refused. */
  private banned = new Set<string>();
  /** The highest total cost each client + user reached since the log was reset. */
  private peakCost = new Map<string, number>();
  log: SubLogEntry[] = [];
  /** Broadcasters whose chat subscriptions were revoked with `user_removed`: no new ones. */
  private removedUsers = new Set<string>();
  /** Times of the chat joins of each client + user, for the join rate limit. */
  private joins = new Map<string, number[]>();
  private messageIds = new MessageIds();

  constructor(
    private state: SubscriptionsState,
    private sessions: SessionLink,
  ) {}

  subscribedChannels(): IterableIterator<[string, Set<Sub>]> {
    return this.byChannel.entries();
  }

  /** Delivers one chat event (serialised) to every session subscribed to the channel. */
  deliverChat(broadcasterId: string, eventJson: string): number {
    const set = this.byChannel.get(broadcasterId);
    if (!set || set.size === 0) return 0;
    return this.deliver(set, eventJson);
  }

  /** Delivers one event of another chat type (deletion, clear, notice) to the sessions subscribed to it. */
  deliverChatEvent(type: string, broadcasterId: string, eventJson: string): number {
    const set = this.byTypeChannel.get(`${type}\0${broadcasterId}`);
    if (!set || set.size === 0) return 0;
    return this.deliver(set, eventJson);
  }

  /**
   * A reader is banned from a chat: every chat subscription of theirs there is revoked with
   * `chat_user_banned`, and new ones are refused until `unban`. Answers how many were revoked.
   */
  ban(broadcasterId: string, userId: string): number {
    this.banned.add(`${broadcasterId}:${userId}`);
    let n = 0;
    for (const sub of [...this.subs.values()]) {
      if (!CHAT_TYPE_SET.has(sub.type) || sub.condition.broadcaster_user_id !== broadcasterId || sub.condition.user_id !== userId) continue;
      if (this.revoke(sub, 'chat_user_banned')) n++;
    }
    return n;
  }

  unban(broadcasterId: string, userId: string): void {
    this.banned.delete(`${broadcasterId}:${userId}`);
  }

  /** Delivers one `channel.raid` event (serialised) to every session watching raids out of `fromId`. */
  deliverRaid(fromId: string, eventJson: string): number {
    const subs = [...this.subs.values()].filter((s) => s.type === 'channel.raid' && raidFrom(s) === fromId);
    return this.deliver(subs, eventJson);
  }

  private deliver(subs: Iterable<Sub>, eventJson: string): number {
    const ts = nanoTime();
    let n = 0;
    for (const sub of subs) {
      const session = sub.session;
      if (!session) continue;
      const text = notificationFrame(this.messageIds.next(), ts, sub, sub.json, eventJson);
      if (this.sessions.send(session, text)) {
        session.lastNotification = text;
        n++;
      }
    }
    return n;
  }

  /** A session ended: its subscriptions are disabled with the reason. */
  sessionEnded(session: Session, status: string): void {
    for (const sub of [...session.subs]) this.disable(sub, status);
  }

  private index(sub: Sub): void {
    const [map, key] = this.indexOf(sub);
    let set = map.get(key);
    if (!set) map.set(key, (set = new Set()));
    set.add(sub);
  }

  private indexOf(sub: Sub): [Map<string, Set<Sub>>, string] {
    const b = sub.condition.broadcaster_user_id;
    return sub.type === 'channel.chat.message' ? [this.byChannel, b] : [this.byTypeChannel, `${sub.type}\0${b}`];
  }

  private unindex(sub: Sub): void {
    const [map, key] = this.indexOf(sub);
    const set = map.get(key);
    set?.delete(sub);
    if (set && set.size === 0) map.delete(key);
    sub.session?.subs.delete(sub);
    sub.session = null;
  }

  private disable(sub: Sub, status: string, action: SubLogEntry['action'] = 'disable'): void {
    this.unindex(sub);
    sub.status = status;
    sub.disconnected_at = nanoTime();
    this.logEntry(action, sub, undefined, status);
    const t = setTimeout(() => {
      if (this.subs.get(sub.id) === sub) this.subs.delete(sub.id);
    }, DISABLED_LINGER_MS);
    t.unref();
  }

  revoke(sub: Sub, status: string): boolean {
    if (!sub.session) return false;
    // A removed user stays removed: the service refuses new subscriptions to that chat.
    if (status === 'user_removed') this.removedUsers.add(sub.condition.broadcaster_user_id);
    this.sessions.send(sub.session, revocationFrame(sub, status));
    this.disable(sub, status, 'revoke');
    return true;
  }

  /** Forgets every subscription (their sessions are gone); the log stays. */
  clear(): void {
    this.subs.clear();
    this.byChannel.clear();
    this.byTypeChannel.clear();
  }

  resetLog(): void {
    this.log = [];
    this.removedUsers.clear();
    this.banned.clear();
    this.peakCost.clear();
    this.joins.clear();
  }

  private logEntry(action: SubLogEntry['action'], sub: Sub | null, httpStatus?: number, message?: string, raw?: Record<string, unknown>): void {
    if (this.log.length > 50_000) this.log.splice(0, 5000);
    const transport = raw && isObject(raw.transport) ? raw.transport : {};
    this.log.push({
      time: new Date().toISOString(),
      action,
      http_status: httpStatus,
      subscription_id: sub?.id ?? null,
      type: sub?.type ?? (typeof raw?.type === 'string' ? raw.type : null),
      condition: sub?.condition ?? raw?.condition ?? null,
      session_id: sub?.sessionId ?? (typeof transport.session_id === 'string' ? transport.session_id : null),
      ...(message ? { message } : {}),
    });
  }

  // ---- Helix subscription endpoints ----------------------------------------------------------

  subscriptionJson(sub: Sub): Record<string, unknown> {
    return listedSubscription(sub);
  }

  create(token: AccessToken, body: Record<string, unknown>): Result {
    const fail = (status: number, message: string): Result => {
      this.logEntry('create', null, status, message, body);
      return { status, body: { error: reasonPhrase(status), status, message } };
    };
    const { type, version, condition, transport } = body;
    if (typeof type !== 'string' || typeof version !== 'string') return fail(400, 'The type and version fields are required');
    if (!isObject(condition)) return fail(400, 'The condition field is required');
    if (!isObject(transport)) return fail(400, 'The transport field is required');
    if (transport.method !== 'websocket') {
      // Webhook and conduit transports need an app access token.
      return fail(400, 'The transport method must be websocket when using a user access token');
    }
    // Only the chat types and the raid are simulated.
    if ((!CHAT_TYPE_SET.has(type) && type !== 'channel.raid') || version !== '1') return fail(400, 'invalid subscription type and version');
    const sid = transport.session_id;
    if (typeof sid !== 'string' || sid === '') return fail(400, 'The session_id field is required for websocket transports');
    const session = this.sessions.get(sid);
    if (!session || session.status === 'closed') return fail(400, 'websocket transport session does not exist or has already disconnected');
    // The service does not document subscribing on another user's session; we refuse it, since a
    // session's notifications reach only the one client holding the socket.
    if (session.userId && (session.userId !== token.userId || session.clientId !== token.clientId)) {
      return fail(400, 'websocket transport session belongs to another user');
    }
    if (type === 'channel.raid') return this.createRaid(token, session, condition, fail);
    const b = condition.broadcaster_user_id;
    const u = condition.user_id;
    if (typeof b !== 'string' || typeof u !== 'string' || b === '' || u === '') {
      return fail(400, 'The condition is missing a required field: broadcaster_user_id and user_id');
    }
    const cat = this.state.cat;
    if (!cat.byId.get(b) || !cat.byId.get(u) || this.removedUsers.has(b)) {
      return fail(400, 'A user in the condition does not exist');
    }
    if (u !== token.userId || !token.scopes.includes('user:read:chat') || this.banned.has(`${b}:${u}`)) {
      return fail(403, 'subscription missing proper authorization');
    }
    const mine = [...this.subs.values()].filter((s) => s.session && s.userId === token.userId && s.clientId === token.clientId);
    if (
      mine.some(
        (s) =>
          s.session === session && s.type === type && s.version === version && s.condition.broadcaster_user_id === b && s.condition.user_id === u,
      )
    ) {
      return fail(409, 'A subscription already exists for the specified event type and condition combination');
    }
    if (mine.filter((s) => s.type === type && s.condition.broadcaster_user_id === b && s.condition.user_id === u).length >= MAX_SAME_CONDITION) {
      return fail(429, 'number of subscriptions with the same type and condition exceeded');
    }
    if (session.subs.size >= MAX_SUBS_PER_SESSION) return fail(400, 'maximum subscriptions per websocket transport reached');
    const transports = new Set(mine.map((s) => s.session));
    if (!transports.has(session) && transports.size >= MAX_TRANSPORTS_PER_USER) {
      return fail(429, 'number of websocket transports limit exceeded');
    }
    const rooms = new Set(
      mine.filter((s) => s.type === 'channel.chat.message' && s.condition.broadcaster_user_id !== u).map((s) => s.condition.broadcaster_user_id),
    );
    // Chat types read as the token's own user cost nothing; only the message type is a chat join.
    if (type !== 'channel.chat.message') return this.created(token, this.add(token, session, type, { broadcaster_user_id: b, user_id: u }, 0));
    if (b !== u && !rooms.has(b) && rooms.size >= MAX_CHAT_JOINS) return fail(403, 'subscription missing proper authorization');
    // Join rate: the docs give the limit (20 per 10 s per user) but not the answer past it; we
    // answer 429 as the service does for its other subscription limits.
    const joinKey = `${token.clientId}:${token.userId}`;
    const now = Date.now();
    const recent = (this.joins.get(joinKey) ?? []).filter((t) => now - t < JOIN_RATE_WINDOW_MS);
    this.joins.set(joinKey, recent);
    if (recent.length >= JOIN_RATE_LIMIT) return fail(429, 'chat join rate limit exceeded');
    recent.push(now);

    return this.created(token, this.add(token, session, type, { broadcaster_user_id: b, user_id: u }, 0));
  }

  /**
   * A `channel.raid` subscription by `from_broadcaster_user_id` (raids out of a channel); it needs
   * no authorization, as on the service. Kept apart from the chat index: it counts towards the
   * session's subscriptions but is never a chat join.
   */
  private createRaid(
    token: AccessToken,
    session: Session,
    condition: Record<string, unknown>,
    fail: (status: number, message: string) => Result,
  ): Result {
    const from = condition.from_broadcaster_user_id;
    if (typeof from !== 'string' || from === '') {
      return fail(400, 'The condition is missing a required field: from_broadcaster_user_id');
    }
    if (!this.state.cat.byId.get(from)) return fail(400, 'A user in the condition does not exist');
    if ([...session.subs].some((s) => s.type === 'channel.raid' && raidFrom(s) === from)) {
      return fail(409, 'A subscription already exists for the specified event type and condition combination');
    }
    if (session.subs.size >= MAX_SUBS_PER_SESSION) return fail(400, 'maximum subscriptions per websocket transport reached');
    const transports = new Set(
      [...this.subs.values()].filter((s) => s.session && s.userId === token.userId && s.clientId === token.clientId).map((s) => s.session),
    );
    if (!transports.has(session) && transports.size >= MAX_TRANSPORTS_PER_USER) {
      return fail(429, 'number of websocket transports limit exceeded');
    }
    const refusal = this.overCost(token, 1);
    if (refusal) return fail(429, refusal);
    const cond = { from_broadcaster_user_id: from, to_broadcaster_user_id: '' } as unknown as Sub['condition'];
    return this.created(token, this.add(token, session, 'channel.raid', cond, 1));
  }

  /** The summed cost of the enabled subscriptions of the token's client and user. */
  totalCost(token: Pick<AccessToken, 'clientId' | 'userId'>): number {
    let cost = 0;
    for (const s of this.subs.values()) if (s.session && s.userId === token.userId && s.clientId === token.clientId) cost += s.cost;
    return cost;
  }

  /**
   * Why one more subscription of `cost` would pass the client's budget, or none. The docs name the
   * limit (`max_total_cost`) and 429 for the subscription limits, not this answer's message.
   */
  private overCost(token: AccessToken, cost: number): string | null {
    if (this.totalCost(token) + cost <= MAX_TOTAL_COST) return null;
    return 'the total cost of the subscriptions would exceed max_total_cost';
  }

  /** A new enabled subscription on the session; the session belongs to the token's user from now on. */
  private add(token: AccessToken, session: Session, type: string, condition: Sub['condition'], cost: number): Sub {
    const sub: Sub = {
      id: uuid(),
      type,
      version: '1',
      condition,
      created_at: nanoTime(),
      status: 'enabled',
      sessionId: session.id,
      connected_at: session.connectedAt,
      clientId: token.clientId,
      userId: token.userId,
      session,
      json: '',
      cost,
    };
    sub.json = notificationSubscriptionJson(sub);
    if (type !== 'channel.raid') this.index(sub);
    session.userId = token.userId;
    session.clientId = token.clientId;
    session.subs.add(sub);
    this.subs.set(sub.id, sub);
    return sub;
  }

  /** The user's total cost now, the highest it reached, and the limit. */
  costOf(clientId: string, userId: string): { total_cost: number; peak_total_cost: number; max_total_cost: number } {
    const total = this.totalCost({ clientId, userId });
    return { total_cost: total, peak_total_cost: Math.max(total, this.peakCost.get(`${clientId}:${userId}`) ?? 0), max_total_cost: MAX_TOTAL_COST };
  }

  /** The 202 answer to a subscription made. */
  private created(token: AccessToken, sub: Sub): Result {
    this.logEntry('create', sub, 202);
    const key = `${token.clientId}:${token.userId}`;
    this.peakCost.set(key, Math.max(this.peakCost.get(key) ?? 0, this.totalCost(token)));
    const total = [...this.subs.values()].filter((s) => s.userId === token.userId && s.clientId === token.clientId).length;
    return { status: 202, body: { data: [this.subscriptionJson(sub)], total, total_cost: this.totalCost(token), max_total_cost: MAX_TOTAL_COST } };
  }

  remove(token: AccessToken, id: string): number {
    const sub = this.subs.get(id);
    if (!sub || sub.clientId !== token.clientId || sub.userId !== token.userId) {
      this.log.push({
        time: new Date().toISOString(),
        action: 'delete',
        http_status: 404,
        subscription_id: id,
        type: null,
        condition: null,
        session_id: null,
      });
      return 404;
    }
    this.unindex(sub);
    this.subs.delete(id);
    this.logEntry('delete', sub, 204);
    return 204;
  }

  list(token: AccessToken, q: URLSearchParams): unknown {
    const filters = ['status', 'type', 'user_id', 'subscription_id'].filter((k) => q.has(k));
    if (filters.length > 1) throw new BodyError(400, 'Only one of status, type, user_id and subscription_id may be given');
    let list = [...this.subs.values()].filter((s) => s.userId === token.userId && s.clientId === token.clientId);
    const total = list.length;
    const v = filters.length ? q.get(filters[0])! : '';
    if (filters[0] === 'status') list = list.filter((s) => s.status === v);
    if (filters[0] === 'type') list = list.filter((s) => s.type === v);
    if (filters[0] === 'user_id') list = list.filter((s) => s.condition.broadcaster_user_id === v || s.condition.user_id === v);
    if (filters[0] === 'subscription_id') list = list.filter((s) => s.id === v);
    // Oldest first; the page size is undocumented (no `first`), we choose 100.
    list.sort((a, b) => a.created_at.localeCompare(b.created_at));
    const after = q.get('after');
    const start = after ? Number(Buffer.from(after, 'base64url').toString('utf8')) : 0;
    if (!Number.isInteger(start) || start < 0) {
      throw new BodyError(400, 'The parameter "after" was malformed: the value must be a valid pagination cursor');
    }
    const data = list.slice(start, start + 100);
    const end = start + data.length;
    return {
      data: data.map((s) => this.subscriptionJson(s)),
      total,
      total_cost: this.totalCost(token),
      max_total_cost: MAX_TOTAL_COST,
      pagination: end < list.length ? { cursor: Buffer.from(String(end)).toString('base64url') } : {},
    };
  }
}
