import type http from 'node:http';
import { EventSubSessions } from './eventsubSessions.js';
import type { Listener, SessionsState } from './eventsubSessions.js';
import { EventSubSubscriptions } from './eventsubSubscriptions.js';
import type { SubscriptionsState } from './eventsubSubscriptions.js';

export { Session } from './eventsubSessions.js';
export type { Listener, SessionsState } from './eventsubSessions.js';
export { MAX_TOTAL_COST } from './eventsubSubscriptions.js';
export type { Sub, SubLogEntry, SubscriptionsState } from './eventsubSubscriptions.js';

/** What EventSub reads of the simulator. */
export type EventSubState = SessionsState & SubscriptionsState;

/**
 * EventSub: the WebSocket sessions (`sessions`) and the subscriptions made on them
 * (`subscriptions`), each in its own module; this joins the two: a session that ends disables its
 * subscriptions, and subscriptions are made on and delivered to open sessions.
 */
export class EventSubHub {
  readonly sessions: EventSubSessions;
  readonly subscriptions: EventSubSubscriptions;

  constructor(state: EventSubState) {
    this.sessions = new EventSubSessions(state, (session, status) => this.subscriptions.sessionEnded(session, status));
    this.subscriptions = new EventSubSubscriptions(state, this.sessions);
  }

  attach(server: http.Server, listener: Listener): void {
    this.sessions.attach(server, listener);
  }

  /** Ends every session and forgets every subscription (the log stays until `resetLog`). */
  closeAll(code: number, reason: string, terminate: boolean): void {
    this.sessions.closeAll(code, reason, terminate);
    this.subscriptions.clear();
  }

  resetLog(): void {
    this.subscriptions.resetLog();
  }
}
