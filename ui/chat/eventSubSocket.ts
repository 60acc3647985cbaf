import { isObject } from './chatMessage';
import { retryDelay } from './retryDelay';

/** The part of a WebSocket the connection uses; a scripted fake stands in for it in tests. */
export interface SocketLike {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  close(): void;
}

/** Extra time past the session's keepalive window before the link is taken for dead. */
export const KEEPALIVE_GRACE_MS = 2000;
/** The service's default keepalive window, which is also the time a new socket has to be welcomed. */
const DEFAULT_WELCOME_WINDOW_MS = 10_000;

/** What the session's owner hears from the socket. */
export interface SessionEvents {
  /** A welcome made a new session live. */
  started(): void;
  /** A reconnect moved the live session to a new socket; its subscriptions came along. */
  moved(): void;
  /**
   * The session is over, closed or let go of; whatever was bound to it is gone. `givenUp`: the page
   * let go of a socket gone silent, which the service may still hold open.
   */
  ended(givenUp: boolean): void;
  /** The current socket closed, or went silent and was given up (told after `ended`). */
  lost(): void;
  /** The current socket reported an error. */
  failed(): void;
  /** A socket let go of earlier reported its close. */
  staleClose(): void;
  /** The wait after a loss is over: time to connect again, if still wanted. */
  reconnectDue(): void;
  notification(payload: Record<string, unknown> | undefined, timestamp: unknown): void;
  revocation(subscription: Record<string, unknown> | undefined): void;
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
 * The life of the EventSub socket: opening it, the welcome that starts a session, the keepalive
 * watchdog, the move to the service's reconnect address, and the wait before connecting again
 * after a loss (longer while sessions keep ending without a single subscription).
 */
export class EventSubSocket {
  sessionId: string | null = null;
  isConnected = false;
  isConnecting = false;
  reconnectTimeout: ReturnType<typeof setTimeout> | null = null;

  private current: SocketState | null = null;
  /** The socket opened for a "session_reconnect", until its welcome makes it the current one. */
  private successor: SocketState | null = null;
  /** Sessions in a row that ended without a single subscription; the reconnect wait grows with it. */
  private fruitlessSessions = 0;
  /** A subscription was created (or found existing) on the current session. */
  private sessionHeld = false;

  constructor(
    private readonly url: string,
    private readonly open: (url: string) => SocketLike,
    private readonly events: SessionEvents,
  ) {}

  /** The socket of the session, or none. */
  get ws(): SocketLike | null {
    return this.current?.socket ?? null;
  }

  connect(): void {
    if (this.isConnected || this.isConnecting) return;
    this.isConnecting = true;
    this.clearReconnectTimeout();
    this.current = this.openSocket(this.url);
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
    this.endSession();
    // Let go of on purpose: the next session starts with the short wait again.
    this.fruitlessSessions = 0;
  }

  /** The session holds a subscription: it was worth having, and the next loss waits the short time. */
  sessionUseful(): void {
    this.sessionHeld = true;
    this.fruitlessSessions = 0;
  }

  /** Reconnects after 3 s, or longer while sessions keep ending without a subscription (up to 60 s). */
  scheduleReconnect(): void {
    this.clearReconnectTimeout();
    this.reconnectTimeout = setTimeout(() => {
      this.reconnectTimeout = null;
      this.events.reconnectDue();
    }, retryDelay(this.fruitlessSessions));
  }

  clearReconnectTimeout(): void {
    if (this.reconnectTimeout !== null) {
      clearTimeout(this.reconnectTimeout);
      this.reconnectTimeout = null;
    }
  }

  private openSocket(url: string): SocketState {
    const state: SocketState = { socket: this.open(url), watchdog: null, keepaliveMs: null, lastHeard: Date.now(), closed: false };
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
      this.events.failed();
    };
    socket.onclose = () => {
      state.closed = true;
      if (state === this.successor) {
        this.successorFailed();
        return;
      }
      if (state !== this.current) {
        // A socket this connection already let go of: only make sure the listeners know the truth.
        this.events.staleClose();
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
  private handleClose(givenUp = false): void {
    console.log('EventSub WebSocket closed');
    if (this.current) this.stopWatchdog(this.current);
    this.current = null;
    this.dropSuccessor();
    this.endSession(givenUp);
    this.events.lost();
  }

  private endSession(givenUp = false): void {
    if (this.sessionId !== null || this.isConnecting) {
      if (this.sessionHeld) this.fruitlessSessions = 0;
      else this.fruitlessSessions++;
    }
    this.sessionHeld = false;
    this.sessionId = null;
    this.isConnected = false;
    this.isConnecting = false;
    this.events.ended(givenUp);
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
        this.events.notification(payload, frame.metadata.message_timestamp);
        break;
      case 'session_keepalive':
        break;
      case 'session_reconnect':
        if (state === this.current) this.handleReconnectRequest(payload);
        break;
      case 'revocation':
        this.events.revocation(payload && isObject(payload.subscription) ? payload.subscription : undefined);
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
      this.sessionId = session.id;
      if (old) {
        this.stopWatchdog(old);
        old.socket.close();
      }
      this.events.moved();
      return;
    }
    if (state !== this.current || this.isConnected) return;
    this.sessionId = session.id;
    this.isConnected = true;
    this.isConnecting = false;
    this.events.started();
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
      return new URL(url).protocol === new URL(this.url).protocol;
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
      this.handleClose(true);
      state.socket.close();
    }, delayMs);
  }

  private stopWatchdog(state: SocketState): void {
    if (state.watchdog !== null) {
      clearTimeout(state.watchdog);
      state.watchdog = null;
    }
  }
}
