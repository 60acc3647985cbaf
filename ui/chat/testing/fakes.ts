import { afterEach, beforeEach, vi } from 'vitest';
import type { AppServices } from '../../lib/appServices';
import { ServiceError, type ApiRequester, type ApiRequestOptions } from '../../lib/request';
import type { SignedInStub } from '../../lib/testing/services';
import { BadgeCatalogue } from '../badgeCache';
import { ChatConnection, type SocketLike } from '../ChatConnection';
import { ChatDisplayStore } from '../chatDisplay';
import { COMPANION_TYPES } from '../channelSubscriptions';
import { EmoteCatalogue } from '../emoteCache';
import { ViewPlacer } from '../viewPlacer';
import { FlushScheduler } from '../flushScheduler';

export const EVENTSUB_URL = 'ws://127.0.0.1:17103/ws';

/** A WebSocket whose events the test fires by hand; `close()` only records the call. */
export class FakeSocket implements SocketLike {
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  onclose: SocketLike['onclose'] = null;
  closed = false;

  constructor(readonly url: string) {}

  close(): void {
    this.closed = true;
  }

  open(): void {
    this.onopen?.({});
  }
  send(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  welcome(sessionId: string, keepaliveSeconds = 10): void {
    this.send(welcomeFrame(sessionId, keepaliveSeconds));
  }
  fail(): void {
    this.onerror?.({});
  }
  /** The close event, which a real socket reports some time after `close()` or a drop. */
  reportClose(): void {
    this.onclose?.({ code: 1006, reason: '' });
  }
}

export function welcomeFrame(sessionId: string, keepaliveSeconds = 10) {
  return {
    metadata: {
      message_id: `welcome-${sessionId}`,
      message_type: 'session_welcome',
      message_timestamp: '2023-07-19T14:56:51.634234626Z',
    },
    payload: {
      session: {
        id: sessionId,
        status: 'connected',
        connected_at: '2023-07-19T14:56:51.616329898Z',
        keepalive_timeout_seconds: keepaliveSeconds,
        reconnect_url: null,
        recovery_url: null,
      },
    },
  };
}

let messageCounter = 0;

/** A `channel.chat.message` notification in the service's shape. */
export function chatFrame(
  broadcasterId: string,
  overrides: { messageId?: string; text?: string; color?: string | undefined; fragments?: unknown[] } = {},
) {
  const text = overrides.text ?? 'hello';
  const event: Record<string, unknown> = {
    broadcaster_user_id: broadcasterId,
    broadcaster_user_login: `login${broadcasterId}`,
    broadcaster_user_name: `Name${broadcasterId}`,
    chatter_user_id: '4145994',
    chatter_user_login: 'viptwitch',
    chatter_user_name: 'viptwitch',
    message_id: overrides.messageId ?? `m-${++messageCounter}`,
    message: {
      text,
      fragments: overrides.fragments ?? [{ type: 'text', text, cheermote: null, emote: null, mention: null }],
    },
    color: 'color' in overrides ? overrides.color : '#FC0000',
    badges: [],
    message_type: 'text',
    cheer: null,
    reply: null,
    channel_points_custom_reward_id: null,
  };
  if (event.color === undefined) delete event.color;
  return {
    metadata: {
      message_id: `frame-${messageCounter}`,
      message_type: 'notification',
      message_timestamp: '2023-11-06T18:11:47.492253549Z',
      subscription_type: 'channel.chat.message',
      subscription_version: '1',
    },
    payload: {
      subscription: {
        id: 'sub-x',
        status: 'enabled',
        type: 'channel.chat.message',
        version: '1',
        condition: { broadcaster_user_id: broadcasterId, user_id: 'me' },
        transport: { method: 'websocket', session_id: 's1' },
        created_at: '2023-11-06T18:11:47.492253549Z',
        cost: 0,
      },
      event,
    },
  };
}

const isCompanion = (c: Call) => COMPANION_TYPES.includes(String((c.options.body as { type?: unknown } | undefined)?.type));

interface Call {
  path: string;
  options: ApiRequestOptions;
  /** Whom the request was made as, when the caller said so (the chat connection does). */
  userId?: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** Records every API request and lets the test answer each one when it likes. */
export class FakeApi {
  calls: Call[] = [];
  /** When set, answers a request at once (return undefined to leave it open); never a moderation or notice subscription. */
  auto: ((path: string, options: ApiRequestOptions) => unknown) | null = null;

  request = <T>(path: string, options: ApiRequestOptions = {}): Promise<T> => this.send<T>(path, options);

  /** The same, as one user. */
  requestAs = <T>(userId: string, path: string, options: ApiRequestOptions = {}): Promise<T> => this.send<T>(path, options, userId);

  private send<T>(path: string, options: ApiRequestOptions, userId?: string): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const call: Call = { path, options, userId, resolve: resolve as (v: unknown) => void, reject };
      this.calls.push(call);
      // The moderation and notice subscriptions are left open unless a test answers them itself.
      const answer = isCompanion(call) ? undefined : this.auto?.(path, options);
      if (answer instanceof Error) reject(answer);
      else if (answer !== undefined) resolve(answer as T);
    });
  }

  /** The requests made with POST to `path`, leaving out the moderation and notice subscriptions made beside each chat. */
  posts(path = '/eventsub/subscriptions') {
    return this.calls.filter((c) => c.path === path && c.options.method === 'POST' && !isCompanion(c));
  }
  /** The moderation and notice subscriptions asked for. */
  companionPosts() {
    return this.calls.filter((c) => c.options.method === 'POST' && isCompanion(c));
  }
  deletes() {
    return this.calls.filter((c) => c.options.method === 'DELETE').map((c) => c.options.query?.id);
  }
}

/** The service's refusal with this status and body (text as is, anything else as JSON), as the request helper reads it. */
export function refusal(status: number, body: unknown): ServiceError {
  return ServiceError.fromAnswer(status, typeof body === 'string' ? body : JSON.stringify(body));
}

/** A fresh connection over fake sockets and a fake API, with the sockets it opened. */
export function setupConnection() {
  const sockets: FakeSocket[] = [];
  const api = new FakeApi();
  const connection = new ChatConnection({
    eventSubUrl: EVENTSUB_URL,
    openSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    request: api.requestAs,
  });
  const connected = vi.fn<(c: boolean) => void>();
  const errors = vi.fn<(e: string | null) => void>();
  connection.onConnectionChange(connected);
  connection.onError(errors);
  connected.mockClear();
  const last = () => sockets[sockets.length - 1];
  return { connection, sockets, api, connected, errors, last };
}

/** Lets pending promise callbacks run. */
export const settle = () => vi.advanceTimersByTimeAsync(0);

/** Fake timers and a quiet console for each test of the describe block this is called in. */
export function useQuietFakeTimers() {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

/** The service's answer to a subscription it created. */
export const created = (id: string) => ({ data: [{ id, status: 'enabled', type: 'channel.chat.message' }] });

/** A signed-in connection whose subscription requests succeed with ids "sub-<channel>". */
export function signedIn() {
  const setup = setupConnection();
  setup.connection.setUser('me');
  setup.api.auto = (path, options) =>
    path === '/eventsub/subscriptions' && options.method === 'POST'
      ? created(`sub-${(options.body as { condition: { broadcaster_user_id: string } }).condition.broadcaster_user_id}`)
      : options.method === 'DELETE'
        ? null
        : undefined;
  return setup;
}

/**
 * Fresh chat services for rendering panels: `connection` for the lines, `request` for the emote and
 * badge catalogues, `signedIn` for who reads.
 */
export function chatServices(connection: ChatConnection, request: ApiRequester, signedIn: SignedInStub): AppServices {
  return {
    chat: connection,
    api: { request, requestAs: (_userId, path, options) => request(path, options) },
    signedIn,
    emotes: new EmoteCatalogue(request),
    badges: new BadgeCatalogue(request, () => signedIn.signedInUser() !== null),
    chatDisplay: new ChatDisplayStore(),
    chatBatch: new FlushScheduler(),
    chatViews: new ViewPlacer(),
  };
}
