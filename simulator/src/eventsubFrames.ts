import { randomBytes } from 'node:crypto';
import { nanoTime } from './http.js';

/**
 * The text of the frames EventSub sends on a WebSocket: session frames (welcome, keepalive,
 * reconnect), notifications and revocations, and the subscription objects they carry. Notifications
 * are written as strings rather than through JSON.stringify: at hundreds of chat messages a second
 * the event is serialised once and the frame around it is a few joins.
 */

/** What a frame needs of a session. */
export interface SessionFacts {
  id: string;
  connectedAt: string;
  keepaliveSeconds: number;
}

/** What a frame needs of a subscription. */
export interface SubscriptionFacts {
  id: string;
  type: string;
  version: string;
  status: string;
  condition: unknown;
  created_at: string;
  sessionId: string;
  connected_at: string;
  disconnected_at?: string;
  cost: number;
}

export function sessionId(): string {
  return randomBytes(18).toString('base64url');
}

export function uuid(): string {
  const h = randomBytes(16).toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

/** Unique message ids (UUID-shaped) without a random draw per frame. */
export class MessageIds {
  private seq = 0;
  private readonly prefix = randomBytes(4).toString('hex');

  next(): string {
    const n = (++this.seq).toString(16).padStart(12, '0');
    return `${this.prefix}-0000-4000-8000-${n}`;
  }
}

/** A session frame: `session_welcome`, `session_keepalive`, `session_reconnect`. */
export function sessionFrame(type: string, payload: string): string {
  return `{"metadata":{"message_id":"${uuid()}","message_type":"${type}","message_timestamp":"${nanoTime()}"},"payload":${payload}}`;
}

export function welcomeFrame(session: SessionFacts): string {
  return sessionFrame(
    'session_welcome',
    JSON.stringify({
      session: {
        id: session.id,
        status: 'connected',
        connected_at: session.connectedAt,
        keepalive_timeout_seconds: session.keepaliveSeconds,
        reconnect_url: null,
        recovery_url: null,
      },
    }),
  );
}

export function keepaliveFrame(): string {
  return sessionFrame('session_keepalive', '{}');
}

export function reconnectFrame(session: SessionFacts, reconnectUrl: string): string {
  return sessionFrame(
    'session_reconnect',
    JSON.stringify({
      session: {
        id: session.id,
        status: 'reconnecting',
        keepalive_timeout_seconds: null,
        reconnect_url: reconnectUrl,
        recovery_url: null,
        connected_at: session.connectedAt,
      },
    }),
  );
}

/** The subscription object inside a notification or revocation. */
function notifiedSubscription(sub: SubscriptionFacts, status: string) {
  return {
    id: sub.id,
    status,
    type: sub.type,
    version: sub.version,
    cost: sub.cost,
    condition: sub.condition,
    transport: { method: 'websocket', session_id: sub.sessionId },
    created_at: sub.created_at,
  };
}

/** The subscription object of a notification, serialised once when the subscription is made. */
export function notificationSubscriptionJson(sub: SubscriptionFacts): string {
  return JSON.stringify(notifiedSubscription(sub, 'enabled'));
}

/** A notification; `subscriptionJson` and `eventJson` are serialised already. */
export function notificationFrame(
  messageId: string,
  timestamp: string,
  sub: { type: string; version: string },
  subscriptionJson: string,
  eventJson: string,
): string {
  return `{"metadata":{"message_id":"${messageId}","message_type":"notification","message_timestamp":"${timestamp}","subscription_type":"${sub.type}","subscription_version":"${sub.version}"},"payload":{"subscription":${subscriptionJson},"event":${eventJson}}}`;
}

export function revocationFrame(sub: SubscriptionFacts, status: string): string {
  const payload = JSON.stringify({ subscription: notifiedSubscription(sub, status) });
  return `{"metadata":{"message_id":"${uuid()}","message_type":"revocation","message_timestamp":"${nanoTime()}","subscription_type":"${sub.type}","subscription_version":"${sub.version}"},"payload":${payload}}`;
}

/** A subscription as the Helix subscription endpoints list it. */
export function listedSubscription(sub: SubscriptionFacts): Record<string, unknown> {
  const transport: Record<string, unknown> = { method: 'websocket', session_id: sub.sessionId, connected_at: sub.connected_at };
  if (sub.disconnected_at) transport.disconnected_at = sub.disconnected_at;
  return {
    id: sub.id,
    status: sub.status,
    type: sub.type,
    version: sub.version,
    condition: sub.condition,
    created_at: sub.created_at,
    transport,
    cost: sub.cost,
  };
}
