import type http from 'node:http';
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { randomBytes } from 'node:crypto';
import { WebSocketServer, WebSocket } from 'ws';
import type { HostName, ResolvedOptions, Urls } from './config.js';
import { nanoTime, reasonPhrase } from './http.js';
import type { Sub } from './eventsubSubscriptions.js';
import { keepaliveFrame, reconnectFrame, sessionId, welcomeFrame } from './eventsubFrames.js';

/** Bytes a client may leave unread before the service gives up on it. */
const MAX_BUFFERED = 16 << 20;

/** The EventSub listener a socket came in on: the home address, or the other cell. */
export type Listener = 'home' | 'cell';

/** What the EventSub listeners read of the simulator: its timing, addresses, request log and faults. */
export interface SessionsState {
  readonly opts: Readonly<Pick<ResolvedOptions, 'timeScale'>>;
  readonly urls: Pick<Urls, 'eventsub' | 'eventsubCell'>;
  logRequest(host: HostName, req: IncomingMessage, url: URL): { status: number };
  takeFault(host: HostName, method: string, path: string): { mode: string; status?: number } | undefined;
  outageOf(host: HostName): { mode: string } | undefined;
}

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
  constructor(
    public id: string,
    public ws: WebSocket,
    public connectedAt: string,
    public keepaliveSeconds: number,
    public listener: Listener,
  ) {}
}

/**
 * The WebSocket side of EventSub: the listeners, the sessions on them, the service's timers
 * (welcome window, keepalives, pings, reconnect grace) and the ways a session ends. What becomes
 * of a session's subscriptions when it ends is for `onEnd` to say.
 */
export class EventSubSessions {
  private sessions = new Map<string, Session>();
  private byTicket = new Map<string, Session>();
  private wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 * 1024 });
  private latest: Session | null = null;
  private hangingSockets = new Set<Duplex>();

  constructor(
    private state: SessionsState,
    private onEnd: (session: Session, subStatus: string) => void,
  ) {}

  private ms(seconds: number): number {
    return seconds * 1000 * this.state.opts.timeScale;
  }

  get count(): number {
    return this.sessions.size;
  }

  all(): IterableIterator<Session> {
    return this.sessions.values();
  }

  /** An open session by id (a closed one is forgotten). */
  get(id: string): Session | undefined {
    return this.sessions.get(id);
  }

  /** The session of an id, or the latest open one for `latest`. */
  resolve(id: string): Session | undefined {
    if (id === 'latest') return this.latest && this.latest.status !== 'closed' ? this.latest : undefined;
    return this.sessions.get(id);
  }

  attach(server: http.Server, listener: Listener): void {
    server.on('upgrade', (req, socket, head) => {
      const url = new URL(req.url ?? '/', 'http://localhost');
      const entry = this.state.logRequest('eventsub', req, url);
      const fault = this.state.takeFault('eventsub', req.method ?? 'GET', url.pathname);
      if (fault?.mode === 'hang') {
        this.hangingSockets.add(socket);
        socket.on('close', () => this.hangingSockets.delete(socket));
        return;
      }
      const refuse = (status: number) => {
        entry.status = status;
        socket.end(`HTTP/1.1 ${status} ${reasonPhrase(status)}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      };
      const outage = this.state.outageOf('eventsub');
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
        this.close(session, 4003, 'connection unused', 'websocket_connection_unused');
      }
    });
    this.schedulePing(session);
  }

  private bindSocket(session: Session, ws: WebSocket): void {
    ws.on('message', () => {
      if (session.ws === ws) this.close(session, 4001, 'sent inbound traffic', 'websocket_received_inbound_traffic');
      else ws.close(4001, 'sent inbound traffic');
    });
    ws.on('pong', () => {
      if (session.ws === ws) session.awaitingPong = false;
    });
    ws.on('error', () => {
      /* a close follows */
    });
    ws.on('close', () => {
      if (session.ws !== ws) return;
      // A session waiting for its client to follow reconnect_url lives on until the grace time.
      if (session.status === 'reconnecting') return;
      this.end(session, 'websocket_disconnected');
    });
  }

  private timer(session: Session, ms: number, fn: () => void): NodeJS.Timeout {
    const t = setTimeout(() => {
      session.timers.delete(t);
      fn();
    }, ms);
    session.timers.add(t);
    return t;
  }

  private schedulePing(session: Session): void {
    // The service pings now and then; a client that does not answer is closed with 4002.
    this.timer(session, this.ms(30), () => {
      if (session.status === 'closed') return;
      if (!session.stalled) {
        if (session.awaitingPong) {
          this.close(session, 4002, 'failed ping pong', 'websocket_failed_ping_pong');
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
        this.send(session, keepaliveFrame());
        this.scheduleKeepalive(session, period);
      } else {
        this.scheduleKeepalive(session, session.stalled ? period : period - silence);
      }
    });
  }

  private sendWelcome(session: Session): void {
    this.send(session, welcomeFrame(session));
    this.scheduleKeepalive(session, this.ms(session.keepaliveSeconds));
  }

  /** Sends a text frame unless the socket is stalled or gone; true when written. */
  send(session: Session, text: string): boolean {
    const ws = session.ws;
    if (session.stalled || ws.readyState !== WebSocket.OPEN) return false;
    if (ws.bufferedAmount > MAX_BUFFERED) {
      // The service's behaviour towards a client that stops reading is undocumented; we close it as
      // a network error rather than buffer without end.
      this.close(session, 4006, 'network error', 'websocket_network_error');
      return false;
    }
    ws.send(text);
    session.lastSent = Date.now();
    return true;
  }

  /** Sends a text frame even to a stalled session (a test's own frame); true when written. */
  sendRaw(session: Session, text: string): boolean {
    const ws = session.ws;
    if (ws.readyState !== WebSocket.OPEN) return false;
    ws.send(text);
    session.lastSent = Date.now();
    return true;
  }

  /** The server closes the socket with a code; the session's subscriptions are disabled at once. */
  close(session: Session, code: number, reason: string, subStatus: string): void {
    const ws = session.ws;
    this.end(session, subStatus);
    if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close(code, reason);
  }

  /** Cuts the TCP connection without a close frame. */
  drop(session: Session): void {
    const ws = session.ws;
    this.end(session, 'websocket_network_error');
    ws.terminate();
  }

  private end(session: Session, subStatus: string): void {
    if (session.status === 'closed') return;
    session.status = 'closed';
    for (const t of session.timers) clearTimeout(t);
    session.timers.clear();
    if (session.reconnectTicket) this.byTicket.delete(session.reconnectTicket);
    this.onEnd(session, subStatus);
    this.sessions.delete(session.id);
    if (this.latest === session) this.latest = null;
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
    const base = target === 'home' ? this.state.urls.eventsub : this.state.urls.eventsubCell;
    const url = `${base}?reconnect=${ticket}`;
    this.send(session, reconnectFrame(session, url));
    session.status = 'reconnecting';
    const oldWs = session.ws;
    // The client has 30 s to connect to reconnect_url; otherwise the old socket closes with 4004
    // and the subscriptions are lost.
    this.timer(session, this.ms(30), () => {
      if (session.ws === oldWs && session.status === 'reconnecting') {
        this.close(session, 4004, 'client reconnect grace time expired', 'websocket_failed_to_reconnect');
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

  /** Ends every session; `terminate` cuts the sockets, otherwise they are closed with `code`. */
  closeAll(code: number, reason: string, terminate: boolean): void {
    for (const session of [...this.sessions.values()]) {
      const ws = session.ws;
      this.end(session, 'websocket_disconnected');
      if (terminate) ws.terminate();
      else if (ws.readyState === WebSocket.OPEN) ws.close(code, reason);
    }
    for (const ws of this.wss.clients) {
      if (terminate) ws.terminate();
      else ws.close(code, reason);
    }
    for (const s of this.hangingSockets) s.destroy();
    this.hangingSockets.clear();
    this.byTicket.clear();
  }
}
