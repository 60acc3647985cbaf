import type http from 'node:http';
import type { Duplex } from 'node:stream';
import { randomBytes } from 'node:crypto';
import { WebSocketServer, WebSocket } from 'ws';
import type { Simulator } from './sim.js';
import type { AccessToken } from './auth.js';
import { BodyError, isObject, nanoTime, reasonPhrase } from './http.js';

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
/** Bytes a client may leave unread before the service gives up on it. */
const MAX_BUFFERED = 16 << 20;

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

/** The EventSub listener a socket came in on: the home address, or the other cell. */
export type Listener = 'home' | 'cell';

export class Session {
  status: 'connected' | 'reconnecting' | 'closed' = 'connected';
  userId: string | null = null;
  clientId: string | null = null;
  subs = new Set<Sub>();
  stalled = false;
  lastSent = Date.now();
  awaitingPong = false;
  reconnectTicket: string | null = null;
  /** Where the client must come with its reconnect ticket. */
  reconnectListener: Listener | null = null;
  timers = new Set<NodeJS.Timeout>();
  keepaliveTimer: NodeJS.Timeout | null = null;
  /** The last notification sent, for resending it unchanged (delivery is at-least-once). */
  lastNotification: string | null = null;
  constructor(public id: string, public ws: WebSocket, public connectedAt: string, public keepaliveSeconds: number,
    public listener: Listener) {}
}

function sessionId(): string {
  return randomBytes(18).toString('base64url');
}

function uuid(): string {
  const h = randomBytes(16).toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

type Result = { status: number; body: unknown };

export class EventSubHub {
  sessions = new Map<string, Session>();
  subs = new Map<string, Sub>();
  byChannel = new Map<string, Set<Sub>>();
  log: SubLogEntry[] = [];
  private byTicket = new Map<string, Session>();
  private wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 * 1024 });
  private latest: Session | null = null;
  private hangingSockets = new Set<Duplex>();
  private msgSeq = 0;
  /** Broadcasters whose chat subscriptions were revoked with `user_removed`: no new ones. */
  private removedUsers = new Set<string>();
  /** Times of the chat joins of each client + user, for the join rate limit. */
  private joins = new Map<string, number[]>();
  private readonly msgPrefix = randomBytes(4).toString('hex');

  constructor(private sim: Simulator) {}

  private ms(seconds: number): number {
    return seconds * 1000 * this.sim.opts.timeScale;
  }

  /** A unique message id (UUID-shaped) without a random draw per frame. */
  messageId(): string {
    const n = (++this.msgSeq).toString(16).padStart(12, '0');
    return `${this.msgPrefix}-0000-4000-8000-${n}`;
  }

  attach(server: http.Server, listener: Listener): void {
    server.on('upgrade', (req, socket, head) => {
      const url = new URL(req.url ?? '/', 'http://localhost');
      const entry = this.sim.logRequest('eventsub', req, url);
      const fault = this.sim.takeFault('eventsub', req.method ?? 'GET', url.pathname);
      if (fault?.mode === 'hang') {
        this.hangingSockets.add(socket);
        socket.on('close', () => this.hangingSockets.delete(socket));
        return;
      }
      const refuse = (status: number) => {
        entry.status = status;
        socket.end(`HTTP/1.1 ${status} ${reasonPhrase(status)}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      };
      const outage = this.sim.outageOf('eventsub');
      if (outage?.mode === 'refuse') return void socket.destroy();
      if (outage) return refuse(Number(outage.mode));
      if (fault) return refuse(fault.status ?? 500);
      if (url.pathname !== '/ws') return refuse(404);
      this.wss.handleUpgrade(req, socket, head, (ws) => {
        entry.status = 101;
        this.onConnection(ws, url, listener);
      });
    });
  }

  private onConnection(ws: WebSocket, url: URL, listener: Listener): void {
    const ticket = url.searchParams.get('reconnect');
    if (ticket !== null) {
      const session = this.byTicket.get(ticket);
      // A ticket is good only on the listener its reconnect_url named.
      if (!session || session.status !== 'reconnecting' || session.reconnectListener !== listener) {
        ws.close(4007, 'invalid reconnect attempt');
        return;
      }
      this.byTicket.delete(ticket);
      this.migrate(session, ws, listener);
      return;
    }
    // keepalive_timeout_seconds: integer 10..600, out-of-range values clamped. The service does
    // not document a non-numeric value; we ignore it and use the default.
    let keepalive = 10;
    const raw = url.searchParams.get('keepalive_timeout_seconds');
    if (raw !== null && /^-?\d+$/.test(raw)) keepalive = Math.min(600, Math.max(10, Number(raw)));
    const session = new Session(sessionId(), ws, nanoTime(), keepalive, listener);
    this.sessions.set(session.id, session);
    this.latest = session;
    this.bindSocket(session, ws);
    this.sendWelcome(session);
    // "Connection unused": no subscription within the welcome window closes with 4003. The window
    // follows keepalive_timeout_seconds (10 s by default).
    this.timer(session, this.ms(keepalive), () => {
      if (session.subs.size === 0 && session.status !== 'closed' && session.ws === ws) {
        this.closeSession(session, 4003, 'connection unused', 'websocket_connection_unused');
      }
    });
    this.schedulePing(session);
  }

  private bindSocket(session: Session, ws: WebSocket): void {
    ws.on('message', () => {
      if (session.ws === ws) this.closeSession(session, 4001, 'sent inbound traffic', 'websocket_received_inbound_traffic');
      else ws.close(4001, 'sent inbound traffic');
    });
    ws.on('pong', () => { if (session.ws === ws) session.awaitingPong = false; });
    ws.on('error', () => { /* a close follows */ });
    ws.on('close', () => {
      if (session.ws !== ws) return;
      // A session waiting for its client to follow reconnect_url lives on until the grace time.
      if (session.status === 'reconnecting') return;
      this.endSession(session, 'websocket_disconnected');
    });
  }

  private timer(session: Session, ms: number, fn: () => void): NodeJS.Timeout {
    const t = setTimeout(() => { session.timers.delete(t); fn(); }, ms);
    session.timers.add(t);
    return t;
  }

  private schedulePing(session: Session): void {
    // The service pings now and then; a client that does not answer is closed with 4002.
    this.timer(session, this.ms(30), () => {
      if (session.status === 'closed') return;
      if (!session.stalled) {
        if (session.awaitingPong) {
          this.closeSession(session, 4002, 'failed ping pong', 'websocket_failed_ping_pong');
          return;
        }
        session.awaitingPong = true;
        if (session.ws.readyState === WebSocket.OPEN) session.ws.ping();
      }
      this.schedulePing(session);
    });
  }

  private scheduleKeepalive(session: Session, delay: number): void {
    if (session.keepaliveTimer) {
      session.timers.delete(session.keepaliveTimer);
      clearTimeout(session.keepaliveTimer);
    }
    session.keepaliveTimer = this.timer(session, delay, () => {
      session.keepaliveTimer = null;
      if (session.status === 'closed') return;
      const period = this.ms(session.keepaliveSeconds);
      const silence = Date.now() - session.lastSent;
      // Keepalives only after a full period without any message.
      if (!session.stalled && silence >= period - 2) {
        this.send(session, this.frame('session_keepalive', '{}'));
        this.scheduleKeepalive(session, period);
      } else {
        this.scheduleKeepalive(session, session.stalled ? period : period - silence);
      }
    });
  }

  private frame(type: string, payload: string): string {
    return `{"metadata":{"message_id":"${uuid()}","message_type":"${type}","message_timestamp":"${nanoTime()}"},"payload":${payload}}`;
  }

  private sendWelcome(session: Session): void {
    const payload = JSON.stringify({
      session: {
        id: session.id,
        status: 'connected',
        connected_at: session.connectedAt,
        keepalive_timeout_seconds: session.keepaliveSeconds,
        reconnect_url: null,
        recovery_url: null,
      },
    });
    this.send(session, this.frame('session_welcome', payload));
    this.scheduleKeepalive(session, this.ms(session.keepaliveSeconds));
  }

  /** Sends a text frame unless the socket is stalled or gone; true when written. */
  send(session: Session, text: string): boolean {
    const ws = session.ws;
    if (session.stalled || ws.readyState !== WebSocket.OPEN) return false;
    if (ws.bufferedAmount > MAX_BUFFERED) {
      // The service's behaviour towards a client that stops reading is undocumented; we close it as
      // a network error rather than buffer without end.
      this.closeSession(session, 4006, 'network error', 'websocket_network_error');
      return false;
    }
    ws.send(text);
    session.lastSent = Date.now();
    return true;
  }

  /** Delivers one chat event (serialised) to every session subscribed to the channel. */
  deliverChat(broadcasterId: string, eventJson: string): number {
    const set = this.byChannel.get(broadcasterId);
    if (!set || set.size === 0) return 0;
    const ts = nanoTime();
    let n = 0;
    for (const sub of set) {
      const session = sub.session;
      if (!session) continue;
      const text = `{"metadata":{"message_id":"${this.messageId()}","message_type":"notification","message_timestamp":"${ts}","subscription_type":"${sub.type}","subscription_version":"${sub.version}"},"payload":{"subscription":${sub.json},"event":${eventJson}}}`;
      if (this.send(session, text)) {
        session.lastNotification = text;
        n++;
      }
    }
    return n;
  }

  subscribedChannels(): IterableIterator<[string, Set<Sub>]> {
    return this.byChannel.entries();
  }

  // ---- sessions ------------------------------------------------------------------------------

  resolveSession(id: string): Session | undefined {
    if (id === 'latest') return this.latest && this.latest.status !== 'closed' ? this.latest : undefined;
    return this.sessions.get(id);
  }

  /** The server closes the socket with a code; the session's subscriptions are disabled at once. */
  closeSession(session: Session, code: number, reason: string, subStatus: string): void {
    const ws = session.ws;
    this.endSession(session, subStatus);
    if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close(code, reason);
  }

  /** Cuts the TCP connection without a close frame. */
  dropSession(session: Session): void {
    const ws = session.ws;
    this.endSession(session, 'websocket_network_error');
    ws.terminate();
  }

  private endSession(session: Session, subStatus: string): void {
    if (session.status === 'closed') return;
    session.status = 'closed';
    for (const t of session.timers) clearTimeout(t);
    session.timers.clear();
    if (session.reconnectTicket) this.byTicket.delete(session.reconnectTicket);
    for (const sub of [...session.subs]) this.disable(sub, subStatus);
    this.sessions.delete(session.id);
    if (this.latest === session) this.latest = null;
  }

  private disable(sub: Sub, status: string, action: SubLogEntry['action'] = 'disable'): void {
    const set = this.byChannel.get(sub.condition.broadcaster_user_id);
    set?.delete(sub);
    if (set && set.size === 0) this.byChannel.delete(sub.condition.broadcaster_user_id);
    sub.session?.subs.delete(sub);
    sub.session = null;
    sub.status = status;
    sub.disconnected_at = nanoTime();
    this.logEntry(action, sub, undefined, status);
    const t = setTimeout(() => { if (this.subs.get(sub.id) === sub) this.subs.delete(sub.id); }, DISABLED_LINGER_MS);
    t.unref();
  }

  stall(session: Session, stalled: boolean): void {
    session.stalled = stalled;
    if (!stalled) session.lastSent = Date.now();
  }

  /**
   * Asks the client to move: by default to the other listener (the service's reconnect_url names
   * another host, e.g. wss://cell-a.eventsub.wss.twitch.tv/ws?...), or to the same one.
   */
  sendReconnect(session: Session, where: 'other' | 'same' = 'other'): string {
    const ticket = randomBytes(24).toString('base64url');
    if (session.reconnectTicket) this.byTicket.delete(session.reconnectTicket);
    session.reconnectTicket = ticket;
    const target: Listener = where === 'same' ? session.listener : session.listener === 'home' ? 'cell' : 'home';
    session.reconnectListener = target;
    this.byTicket.set(ticket, session);
    const base = target === 'home' ? this.sim.urls.eventsub : this.sim.urls.eventsubCell;
    const url = `${base}?reconnect=${ticket}`;
    this.send(session, this.frame('session_reconnect', JSON.stringify({
      session: {
        id: session.id,
        status: 'reconnecting',
        keepalive_timeout_seconds: null,
        reconnect_url: url,
        recovery_url: null,
        connected_at: session.connectedAt,
      },
    })));
    session.status = 'reconnecting';
    const oldWs = session.ws;
    // The client has 30 s to connect to reconnect_url; otherwise the old socket closes with 4004
    // and the subscriptions are lost.
    this.timer(session, this.ms(30), () => {
      if (session.ws === oldWs && session.status === 'reconnecting') {
        this.closeSession(session, 4004, 'client reconnect grace time expired', 'websocket_failed_to_reconnect');
      }
    });
    return url;
  }

  /**
   * The client followed reconnect_url: the session and its subscriptions move to the new socket,
   * and the service closes the old one once the new one is welcomed. The code it closes a replaced
   * socket with is not documented; we use 4004, the code the docs give an old socket.
   */
  private migrate(session: Session, ws: WebSocket, listener: Listener): void {
    const old = session.ws;
    session.ws = ws;
    session.listener = listener;
    session.status = 'connected';
    session.reconnectTicket = null;
    session.reconnectListener = null;
    session.awaitingPong = false;
    session.connectedAt = nanoTime();
    this.latest = session;
    this.bindSocket(session, ws);
    this.sendWelcome(session);
    if (old.readyState === WebSocket.OPEN) old.close(4004, 'client reconnect grace time expired');
  }

  sendRaw(session: Session, text: string): boolean {
    const ws = session.ws;
    if (ws.readyState !== WebSocket.OPEN) return false;
    ws.send(text);
    session.lastSent = Date.now();
    return true;
  }

  revoke(sub: Sub, status: string): boolean {
    if (!sub.session) return false;
    // A removed user stays removed: the service refuses new subscriptions to that chat.
    if (status === 'user_removed') this.removedUsers.add(sub.condition.broadcaster_user_id);
    const session = sub.session;
    const payload = JSON.stringify({
      subscription: {
        id: sub.id, status, type: sub.type, version: sub.version, cost: 0, condition: sub.condition,
        transport: { method: 'websocket', session_id: sub.sessionId }, created_at: sub.created_at,
      },
    });
    const text = `{"metadata":{"message_id":"${uuid()}","message_type":"revocation","message_timestamp":"${nanoTime()}","subscription_type":"${sub.type}","subscription_version":"${sub.version}"},"payload":${payload}}`;
    this.send(session, text);
    this.disable(sub, status, 'revoke');
    return true;
  }

  closeAll(code: number, reason: string, terminate: boolean): void {
    for (const session of [...this.sessions.values()]) {
      const ws = session.ws;
      this.endSession(session, 'websocket_disconnected');
      if (terminate) ws.terminate();
      else if (ws.readyState === WebSocket.OPEN) ws.close(code, reason);
    }
    for (const ws of this.wss.clients) {
      if (terminate) ws.terminate();
      else ws.close(code, reason);
    }
    for (const s of this.hangingSockets) s.destroy();
    this.hangingSockets.clear();
    this.subs.clear();
    this.byChannel.clear();
    this.byTicket.clear();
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
    const transport: Record<string, unknown> = { method: 'websocket', session_id: sub.sessionId, connected_at: sub.connected_at };
    if (sub.disconnected_at) transport.disconnected_at = sub.disconnected_at;
    return {
      id: sub.id, status: sub.status, type: sub.type, version: sub.version, condition: sub.condition,
      created_at: sub.created_at, transport, cost: 0,
    };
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
    if (!this.sim.cat.byId.get(b) || !this.sim.cat.byId.get(u) || this.removedUsers.has(b)) {
      return fail(400, 'A user in the condition does not exist');
    }
    if (u !== token.userId || !token.scopes.includes('user:read:chat')) {
      return fail(403, 'subscription missing proper authorization');
    }
    const cond = { broadcaster_user_id: b, user_id: u };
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

    const sub: Sub = {
      id: uuid(), type, version, condition: cond, created_at: nanoTime(), status: 'enabled', sessionId: session.id,
      connected_at: session.connectedAt, clientId: token.clientId, userId: token.userId, session, json: '',
    };
    sub.json = JSON.stringify({
      id: sub.id, status: 'enabled', type, version, cost: 0, condition: cond,
      transport: { method: 'websocket', session_id: session.id }, created_at: sub.created_at,
    });
    session.userId = token.userId;
    session.clientId = token.clientId;
    session.subs.add(sub);
    this.subs.set(sub.id, sub);
    let set = this.byChannel.get(b);
    if (!set) this.byChannel.set(b, (set = new Set()));
    set.add(sub);
    this.logEntry('create', sub, 202);
    const total = [...this.subs.values()].filter((s) => s.userId === token.userId && s.clientId === token.clientId).length;
    return { status: 202, body: { data: [this.subscriptionJson(sub)], total, total_cost: 0, max_total_cost: MAX_TOTAL_COST } };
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
    if (!this.sim.cat.byId.get(from)) return fail(400, 'A user in the condition does not exist');
    const raidFrom = (s: Sub) => (s.condition as unknown as { from_broadcaster_user_id?: string }).from_broadcaster_user_id;
    if ([...session.subs].some((s) => s.type === 'channel.raid' && raidFrom(s) === from)) {
      return fail(409, 'A subscription already exists for the specified event type and condition combination');
    }
    if (session.subs.size >= MAX_SUBS_PER_SESSION) return fail(400, 'maximum subscriptions per websocket transport reached');
    const cond = { from_broadcaster_user_id: from, to_broadcaster_user_id: '' } as unknown as Sub['condition'];
    const sub: Sub = {
      id: uuid(), type: 'channel.raid', version: '1', condition: cond, created_at: nanoTime(), status: 'enabled', sessionId: session.id,
      connected_at: session.connectedAt, clientId: token.clientId, userId: token.userId, session, json: '',
    };
    sub.json = JSON.stringify({
      id: sub.id, status: 'enabled', type: sub.type, version: sub.version, cost: 0, condition: cond,
      transport: { method: 'websocket', session_id: session.id }, created_at: sub.created_at,
    });
    session.userId = token.userId;
    session.clientId = token.clientId;
    session.subs.add(sub);
    this.subs.set(sub.id, sub);
    this.logEntry('create', sub, 202);
    const total = [...this.subs.values()].filter((s) => s.userId === token.userId && s.clientId === token.clientId).length;
    return { status: 202, body: { data: [this.subscriptionJson(sub)], total, total_cost: 0, max_total_cost: MAX_TOTAL_COST } };
  }

  /** Delivers one `channel.raid` event (serialised) to every session watching raids out of `fromId`. */
  deliverRaid(fromId: string, eventJson: string): number {
    const ts = nanoTime();
    let n = 0;
    for (const sub of this.subs.values()) {
      const session = sub.session;
      if (!session || sub.type !== 'channel.raid') continue;
      if ((sub.condition as unknown as { from_broadcaster_user_id: string }).from_broadcaster_user_id !== fromId) continue;
      const text = `{"metadata":{"message_id":"${this.messageId()}","message_type":"notification","message_timestamp":"${ts}","subscription_type":"channel.raid","subscription_version":"1"},"payload":{"subscription":${sub.json},"event":${eventJson}}}`;
      if (this.send(session, text)) {
        session.lastNotification = text;
        n++;
      }
    }
    return n;
  }

  remove(token: AccessToken, id: string): number {
    const sub = this.subs.get(id);
    if (!sub || sub.clientId !== token.clientId || sub.userId !== token.userId) {
      this.log.push({ time: new Date().toISOString(), action: 'delete', http_status: 404, subscription_id: id, type: null, condition: null, session_id: null });
      return 404;
    }
    const set = this.byChannel.get(sub.condition.broadcaster_user_id);
    set?.delete(sub);
    if (set && set.size === 0) this.byChannel.delete(sub.condition.broadcaster_user_id);
    sub.session?.subs.delete(sub);
    sub.session = null;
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
    const start = after ? Number(Buffer.from(after, 'base64url').toString('utf8')) || 0 : 0;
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
