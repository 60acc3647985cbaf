import type { AccessToken } from './auth.js';
import type { Catalogue } from './catalogue.js';
import { BodyError, isObject, nanoTime, reasonPhrase } from './http.js';
import type { Session } from './eventsubSessions.js';
import {
  MessageIds, listedSubscription, notificationFrame, notificationSubscriptionJson, revocationFrame, uuid,
} from './eventsubFrames.js';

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
  private byChannel = new Map<string, Set<Sub>>();
  log: SubLogEntry[] = [];
  /** Broadcasters whose chat subscriptions were revoked with `user_removed`: no new ones. */
  private removedUsers = new Set<string>();
  /** Times of the chat joins of each client + user, for the join rate limit. */
  private joins = new Map<string, number[]>();
  private messageIds = new MessageIds();

  constructor(private state: SubscriptionsState, private sessions: SessionLink) {}

  subscribedChannels(): IterableIterator<[string, Set<Sub>]> {
    return this.byChannel.entries();
  }

  /** Delivers one chat event (serialised) to every session subscribed to the channel. */
  deliverChat(broadcasterId: string, eventJson: string): number {
    const set = this.byChannel.get(broadcasterId);
    if (!set || set.size === 0) return 0;
    return this.deliver(set, eventJson);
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

  private unindex(sub: Sub): void {
    const set = this.byChannel.get(sub.condition.broadcaster_user_id);
    set?.delete(sub);
    if (set && set.size === 0) this.byChannel.delete(sub.condition.broadcaster_user_id);
    sub.session?.subs.delete(sub);
    sub.session = null;
  }

  private disable(sub: Sub, status: string, action: SubLogEntry['action'] = 'disable'): void {
    this.unindex(sub);
    sub.status = status;
    sub.disconnected_at = nanoTime();
    this.logEntry(action, sub, undefined, status);
    const t = setTimeout(() => { if (this.subs.get(sub.id) === sub) this.subs.delete(sub.id); }, DISABLED_LINGER_MS);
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
  }

  resetLog(): void {
    this.log = [];
    this.removedUsers.clear();
    this.joins.clear();
  }

  private logEntry(action: SubLogEntry['action'], sub: Sub | null, httpStatus?: number, message?: string,
    raw?: Record<string, unknown>): void {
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
    // Only the chat message and raid types are simulated.
    if ((type !== 'channel.chat.message' && type !== 'channel.raid') || version !== '1') return fail(400, 'invalid subscription type and version');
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
    if (u !== token.userId || !token.scopes.includes('user:read:chat')) {
      return fail(403, 'subscription missing proper authorization');
    }
    const mine = [...this.subs.values()].filter((s) => s.session && s.userId === token.userId && s.clientId === token.clientId);
    if (mine.some((s) => s.session === session && s.type === type && s.version === version
      && s.condition.broadcaster_user_id === b && s.condition.user_id === u)) {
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
    const rooms = new Set(mine.filter((s) => s.type === 'channel.chat.message' && s.condition.broadcaster_user_id !== u)
      .map((s) => s.condition.broadcaster_user_id));
    if (b !== u && !rooms.has(b) && rooms.size >= MAX_CHAT_JOINS) return fail(403, 'subscription missing proper authorization');
    // Join rate: the docs give the limit (20 per 10 s per user) but not the answer past it; we
    // answer 429 as the service does for its other subscription limits.
    const joinKey = `${token.clientId}:${token.userId}`;
    const now = Date.now();
    const recent = (this.joins.get(joinKey) ?? []).filter((t) => now - t < JOIN_RATE_WINDOW_MS);
    this.joins.set(joinKey, recent);
    if (recent.length >= JOIN_RATE_LIMIT) return fail(429, 'chat join rate limit exceeded');
    recent.push(now);

    const sub = this.add(token, session, type, { broadcaster_user_id: b, user_id: u });
    let set = this.byChannel.get(b);
    if (!set) this.byChannel.set(b, (set = new Set()));
    set.add(sub);
    return this.created(token, sub);
  }

  /**
   * A `channel.raid` subscription by `from_broadcaster_user_id` (raids out of a channel); it needs
   * no authorization, as on the service. Kept apart from the chat index: it counts towards the
   * session's subscriptions but is never a chat join.
   */
  private createRaid(token: AccessToken, session: Session, condition: Record<string, unknown>, fail: (status: number, message: string) => Result): Result {
    const from = condition.from_broadcaster_user_id;
    if (typeof from !== 'string' || from === '') {
      return fail(400, 'The condition is missing a required field: from_broadcaster_user_id');
    }
    if (!this.state.cat.byId.get(from)) return fail(400, 'A user in the condition does not exist');
    if ([...session.subs].some((s) => s.type === 'channel.raid' && raidFrom(s) === from)) {
      return fail(409, 'A subscription already exists for the specified event type and condition combination');
    }
    if (session.subs.size >= MAX_SUBS_PER_SESSION) return fail(400, 'maximum subscriptions per websocket transport reached');
    const cond = { from_broadcaster_user_id: from, to_broadcaster_user_id: '' } as unknown as Sub['condition'];
    return this.created(token, this.add(token, session, 'channel.raid', cond));
  }

  /** A new enabled subscription on the session; the session belongs to the token's user from now on. */
  private add(token: AccessToken, session: Session, type: string, condition: Sub['condition']): Sub {
    const sub: Sub = {
      id: uuid(), type, version: '1', condition, created_at: nanoTime(), status: 'enabled', sessionId: session.id,
      connected_at: session.connectedAt, clientId: token.clientId, userId: token.userId, session, json: '',
    };
    sub.json = notificationSubscriptionJson(sub);
    session.userId = token.userId;
    session.clientId = token.clientId;
    session.subs.add(sub);
    this.subs.set(sub.id, sub);
    return sub;
  }

  /** The 202 answer to a subscription made. */
  private created(token: AccessToken, sub: Sub): Result {
    this.logEntry('create', sub, 202);
    const total = [...this.subs.values()].filter((s) => s.userId === token.userId && s.clientId === token.clientId).length;
    return { status: 202, body: { data: [this.subscriptionJson(sub)], total, total_cost: 0, max_total_cost: MAX_TOTAL_COST } };
  }

  remove(token: AccessToken, id: string): number {
    const sub = this.subs.get(id);
    if (!sub || sub.clientId !== token.clientId || sub.userId !== token.userId) {
      this.log.push({ time: new Date().toISOString(), action: 'delete', http_status: 404, subscription_id: id, type: null, condition: null, session_id: null });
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
      total_cost: 0,
      max_total_cost: MAX_TOTAL_COST,
      pagination: end < list.length ? { cursor: Buffer.from(String(end)).toString('base64url') } : {},
    };
  }
}
