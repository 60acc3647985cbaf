import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KEEPALIVE_GRACE_MS, RECONNECT_DELAY_MS, retryDelay } from './ChatConnection';
import { chatFrame, EVENTSUB_URL, refusal, settle, setupConnection } from './testing/fakes';
import type { ChatMessage } from './types';

const created = (id: string) => ({ data: [{ id, status: 'enabled', type: 'channel.chat.message' }] });

/** A signed-in connection whose subscription requests succeed with ids "sub-<channel>". */
function signedIn() {
  const setup = setupConnection();
  setup.connection.setCredentials('token-1', 'me');
  setup.api.auto = (path, options) =>
    path === '/eventsub/subscriptions' && options.method === 'POST'
      ? created(`sub-${(options.body as { condition: { broadcaster_user_id: string } }).condition.broadcaster_user_id}`)
      : options.method === 'DELETE'
        ? null
        : undefined;
  return setup;
}

describe('ChatConnection', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('opens one socket for two panels and subscribes both channels at the welcome', async () => {
    const { connection, sockets, api, connected, last } = signedIn();
    void connection.subscribe('100', () => {});
    void connection.subscribe('200', () => {});
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe(EVENTSUB_URL);
    expect([...connection.pendingSubscriptions]).toEqual(['100', '200']);
    expect(connection.isConnecting).toBe(true);
    expect(api.calls).toHaveLength(0);

    last().open();
    last().welcome('s1');
    expect(connected).toHaveBeenLastCalledWith(true);
    expect(connection.pendingSubscriptions.size).toBe(0);
    await settle();
    expect(api.posts().map((c) => c.options.body)).toEqual([
      {
        type: 'channel.chat.message',
        version: '1',
        condition: { broadcaster_user_id: '100', user_id: 'me' },
        transport: { method: 'websocket', session_id: 's1' },
      },
      expect.objectContaining({ condition: { broadcaster_user_id: '200', user_id: 'me' } }),
    ]);
    expect(api.posts()[0].options.token).toBe('token-1');
    expect(Object.fromEntries(connection.subscriptions)).toEqual({ '100': 'sub-100', '200': 'sub-200' });
  });

  it('shares a subscription with a second listener, also while the first request is under way', async () => {
    const { connection, api, last } = setupConnection();
    connection.setCredentials('token-1', 'me');
    void connection.subscribe('100', () => {});
    last().welcome('s1');
    const second = connection.subscribe('100', () => {});
    expect(api.posts()).toHaveLength(1);
    api.posts()[0].resolve(created('sub-100'));
    await second;
    void connection.subscribe('100', () => {});
    await settle();
    expect(api.posts()).toHaveLength(1);
  });

  it('deletes a channel with its last listener and closes the socket with the last channel', async () => {
    const { connection, api, last } = signedIn();
    const a = () => {};
    const b = () => {};
    void connection.subscribe('100', a);
    void connection.subscribe('100', b);
    void connection.subscribe('200', a);
    last().welcome('s1');
    await settle();

    connection.unsubscribe('100', a);
    expect(api.deletes()).toEqual([]);
    connection.unsubscribe('100', b);
    expect(api.deletes()).toEqual(['sub-100']);
    expect(last().closed).toBe(false);

    connection.unsubscribe('200', a);
    expect(api.deletes()).toEqual(['sub-100', 'sub-200']);
    expect(last().closed).toBe(true);
    expect(connection.reconnectTimeout).toBeNull();
    last().reportClose();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS * 2);
    expect(connection.ws).toBeNull();
  });

  it('shows a socket error in every panel and retries after 3 s, waiting longer after each failure, until a session is back', async () => {
    const { connection, sockets, api, connected, errors, last } = signedIn();
    void connection.subscribe('100', () => {});
    void connection.subscribe('200', () => {});
    last().welcome('s1');
    await settle();

    last().fail();
    expect(errors).toHaveBeenLastCalledWith('Chat connection error');
    last().reportClose();
    expect(connected).toHaveBeenLastCalledWith(false);
    expect(connection.subscriptions.size).toBe(0);
    expect([...connection.pendingSubscriptions].sort()).toEqual(['100', '200']);

    // The session before held subscriptions: the first wait is the short one. Sockets that fail
    // before a welcome make it grow.
    for (let attempt = 2; attempt <= 4; attempt++) {
      await vi.advanceTimersByTimeAsync(retryDelay(attempt - 2) - 1);
      expect(sockets).toHaveLength(attempt - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(sockets).toHaveLength(attempt);
      if (attempt < 4) {
        last().fail();
        last().reportClose();
      }
    }
    last().welcome('s2');
    await settle();
    const onS2 = api.posts().filter((c) => (c.options.body as { transport: { session_id: string } }).transport.session_id === 's2');
    expect(onS2.map((c) => (c.options.body as { condition: { broadcaster_user_id: string } }).condition.broadcaster_user_id).sort()).toEqual(['100', '200']);
    expect(errors).toHaveBeenLastCalledWith(null);

    // A session that held subscriptions brings the short wait back.
    last().reportClose();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(sockets).toHaveLength(5);
  });

  it.each([
    [0, 3_000],
    [1, 6_000],
    [2, 12_000],
    [3, 24_000],
    [4, 48_000],
    [5, 60_000],
    [40, 60_000],
  ])('after %i failures in a row the next attempt waits %i ms', (failures, ms) => {
    expect(retryDelay(failures)).toBe(ms);
  });

  it('a subscribe during the 3 s wait connects at once', () => {
    const { connection, sockets, last } = signedIn();
    const cb = () => {};
    void connection.subscribe('100', cb);
    last().reportClose();
    expect(connection.reconnectTimeout).not.toBeNull();
    void connection.subscribe('200', () => {});
    expect(sockets).toHaveLength(2);
    expect(connection.reconnectTimeout).toBeNull();
  });

  it('a late close of an old socket leaves the newer session alone and tells the listeners the truth', async () => {
    const { connection, sockets, connected, api } = signedIn();
    const cb = () => {};
    void connection.subscribe('100', cb);
    sockets[0].welcome('s1');
    await settle();

    connection.setCredentials('token-2', 'someone-else'); // disconnects; the old socket has not reported yet
    expect(sockets[0].closed).toBe(true);
    void connection.subscribe('200', cb);
    sockets[1].welcome('s2');
    await settle();
    const before = {
      sessionId: connection.sessionId,
      isConnected: connection.isConnected,
      subscriptions: Object.fromEntries(connection.subscriptions),
      pending: [...connection.pendingSubscriptions],
    };
    connected.mockClear();

    sockets[0].send(chatFrame('100')); // late frames of the old socket are ignored too
    sockets[0].welcome('s-old');
    sockets[0].reportClose();
    expect({
      sessionId: connection.sessionId,
      isConnected: connection.isConnected,
      subscriptions: Object.fromEntries(connection.subscriptions),
      pending: [...connection.pendingSubscriptions],
    }).toEqual(before);
    expect(connection.reconnectTimeout).toBeNull();
    expect(connected).not.toHaveBeenCalled();
    expect(before.sessionId).toBe('s2');
    expect(api.posts().at(-1)?.options.token).toBe('token-2');

    // Without a newer session, the late close is what tells the panels they are offline.
    connection.unsubscribe('100', cb);
    connection.unsubscribe('200', cb);
    sockets[1].reportClose();
    expect(connected).toHaveBeenLastCalledWith(false);
  });

  it('gives a silent link up after the keepalive window and reconnects 3 s later', async () => {
    const { connection, sockets, connected, last } = signedIn();
    void connection.subscribe('100', () => {});
    last().welcome('s1', 10);
    await settle();

    const windowMs = 10_000 + KEEPALIVE_GRACE_MS;
    await vi.advanceTimersByTimeAsync(windowMs - 1);
    last().send({ metadata: { message_id: 'k', message_type: 'session_keepalive', message_timestamp: '' }, payload: {} });
    await vi.advanceTimersByTimeAsync(windowMs - 1);
    last().send(chatFrame('100'));
    await vi.advanceTimersByTimeAsync(windowMs - 1);
    expect(connection.isConnected).toBe(true);

    await vi.advanceTimersByTimeAsync(1);
    expect(connection.isConnected).toBe(false);
    expect(connected).toHaveBeenLastCalledWith(false);
    expect(sockets[0].closed).toBe(true);
    expect([...connection.pendingSubscriptions]).toEqual(['100']);
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(sockets).toHaveLength(2);
    sockets[0].reportClose(); // the dead link's close, long after: changes nothing
    expect(connection.isConnecting).toBe(true);
  });

  it('moves to the reconnect address at its welcome without losing a line or subscribing again', async () => {
    const { connection, sockets, api, connected } = signedIn();
    const got: string[] = [];
    void connection.subscribe('100', (m) => got.push(m.id));
    sockets[0].welcome('s1');
    await settle();
    connected.mockClear();
    const reconnect = (url: string) =>
      sockets[0].send({
        metadata: { message_id: 'r', message_type: 'session_reconnect', message_timestamp: '' },
        payload: { session: { id: 's1', status: 'reconnecting', keepalive_timeout_seconds: null, reconnect_url: url, connected_at: '' } },
      });

    // Another scheme than the EventSub address's own is never followed.
    for (const refused of ['wss://cell-a.example/ws', 'http://127.0.0.1:17106/ws', 'not an address', '']) {
      reconnect(refused);
      expect(sockets, refused).toHaveLength(1);
    }

    // Another host (another cell of the service) is followed as given.
    const cell = 'ws://127.0.0.1:17106/ws?reconnect=abc';
    reconnect(cell);
    expect(sockets).toHaveLength(2);
    expect(sockets[1].url).toBe(cell);
    sockets[0].send(chatFrame('100', { messageId: 'old-1' }));
    sockets[1].welcome('s1');
    expect(sockets[0].closed).toBe(true);
    sockets[1].send(chatFrame('100', { messageId: 'new-1' }));
    sockets[0].reportClose();
    await settle();

    expect(got).toEqual(['old-1', 'new-1']);
    expect(api.posts()).toHaveLength(1);
    expect(connection.subscriptions.get('100')).toBe('sub-100');
    expect(connection.isConnected).toBe(true);
    expect(connection.reconnectTimeout).toBeNull();
    expect(connected).not.toHaveBeenCalled();
  });

  it('a close of the old socket before the new welcome is no gap: the session goes on in the new socket', async () => {
    const { connection, sockets, api, connected } = signedIn();
    const got: string[] = [];
    void connection.subscribe('100', (m) => got.push(m.id));
    sockets[0].welcome('s1');
    await settle();
    connected.mockClear();
    sockets[0].send({
      metadata: { message_id: 'r', message_type: 'session_reconnect', message_timestamp: '' },
      payload: { session: { id: 's1', reconnect_url: 'ws://cell-b.example/ws?x=1' } },
    });
    sockets[0].reportClose();
    expect(connection.isConnected).toBe(true);
    sockets[1].welcome('s1');
    sockets[1].send(chatFrame('100', { messageId: 'new-1' }));
    await settle();
    expect(got).toEqual(['new-1']);
    expect(api.posts()).toHaveLength(1);
    expect(connected).not.toHaveBeenCalled();
    expect(connection.ws).toBe(sockets[1]);
    expect(connection.reconnectTimeout).toBeNull();
  });

  it('when the old socket is gone and the new one never welcomes, the close rule runs', async () => {
    const { connection, sockets, connected } = signedIn();
    void connection.subscribe('100', () => {});
    sockets[0].welcome('s1');
    await settle();
    sockets[0].send({
      metadata: { message_id: 'r', message_type: 'session_reconnect', message_timestamp: '' },
      payload: { session: { id: 's1', reconnect_url: 'ws://cell-b.example/ws?x=1' } },
    });
    sockets[0].reportClose();
    await vi.advanceTimersByTimeAsync(10_000 + KEEPALIVE_GRACE_MS);
    expect(connection.isConnected).toBe(false);
    expect(connected).toHaveBeenLastCalledWith(false);
    expect(sockets[1].closed).toBe(true);
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(sockets.at(-1)!.url).toBe(EVENTSUB_URL);
  });

  it('keeps the old session when the reconnect socket fails, then follows the close rule', async () => {
    const { connection, sockets } = signedIn();
    void connection.subscribe('100', () => {});
    sockets[0].welcome('s1');
    await settle();
    sockets[0].send({
      metadata: { message_id: 'r', message_type: 'session_reconnect', message_timestamp: '' },
      payload: { session: { id: 's1', reconnect_url: `${EVENTSUB_URL}?r=1` } },
    });
    sockets[1].fail();
    sockets[1].reportClose();
    expect(connection.isConnected).toBe(true);
    expect(connection.ws).toBe(sockets[0]);
    sockets[0].reportClose();
    expect(connection.isConnected).toBe(false);
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(sockets).toHaveLength(3);
    expect(sockets[2].url).toBe(EVENTSUB_URL);
  });

  it('deletes a subscription whose answer comes after its channel or session is gone', async () => {
    const { connection, sockets, api } = setupConnection();
    connection.setCredentials('token-1', 'me');
    const cb = () => {};
    const other = () => {};
    void connection.subscribe('100', cb);
    void connection.subscribe('200', other);
    sockets[0].welcome('s1');
    await settle();
    const [forChannel, forSession] = api.posts();

    connection.unsubscribe('100', cb); // no entry yet: nothing to delete now
    expect(api.deletes()).toEqual([]);
    forChannel.resolve(created('sub-late'));
    await settle();
    expect(api.deletes()).toEqual(['sub-late']);
    expect(connection.subscriptions.has('100')).toBe(false);

    sockets[0].reportClose(); // the session of the second request ends
    forSession.resolve(created('sub-void'));
    await settle();
    expect(api.deletes()).toEqual(['sub-late', 'sub-void']);
    expect(connection.subscriptions.size).toBe(0);
    expect([...connection.pendingSubscriptions]).toEqual(['200']);
  });

  it.each([
    {
      name: 'already exists',
      answer: refusal(409, { error: 'Conflict', status: 409, message: 'subscription already exists' }),
      entry: 'existing',
      error: null,
    },
    {
      name: 'refused with a reason',
      answer: refusal(403, { status: 403, message: 'subscription missing proper authorization' }),
      entry: undefined,
      error: 'subscription missing proper authorization',
    },
    { name: 'refused without a reason', answer: refusal(400, { status: 400 }), entry: undefined, error: 'Failed to subscribe to chat' },
    { name: 'unreadable error body', answer: refusal(502, '<html>'), entry: undefined, error: 'Failed to subscribe to chat' },
    { name: 'no answer at all', answer: new TypeError('Failed to fetch'), entry: undefined, error: 'Failed to subscribe to chat' },
  ])('a subscription request that is $name', async ({ answer, entry, error }) => {
    const { connection, sockets, api, errors } = setupConnection();
    connection.setCredentials('token-1', 'me');
    api.auto = (_path, options) => (options.method === 'POST' ? answer : null);
    const cb = () => {};
    const status = vi.fn();
    connection.onChannelStatus('100', status);
    await Promise.all([connection.subscribe('100', cb), Promise.resolve(sockets[0].welcome('s1')), settle()]);
    await settle();
    expect(connection.subscriptions.get('100')).toBe(entry);
    // Only this channel's panel says so; the panels of the others are not touched.
    expect(status).toHaveBeenLastCalledWith(error);
    expect(errors.mock.calls.filter(([e]) => e !== null)).toEqual([]);
    // A refusal is asked again after 3 s.
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(api.posts()).toHaveLength(error === null ? 1 : 2);

    connection.unsubscribe('100', cb);
    // Without a known id there is nothing to name in a DELETE.
    expect(api.deletes()).toEqual([]);
  });

  it('setCredentials disconnects only for a new user; a renewed token keeps the session', async () => {
    const { connection, sockets } = signedIn();
    void connection.subscribe('100', () => {});
    sockets[0].welcome('s1');
    connection.setCredentials('token-1', 'me');
    expect(connection.isConnected).toBe(true);
    connection.setCredentials('token-2', 'me');
    expect(connection.isConnected).toBe(true);
    expect(connection.accessToken).toBe('token-2');
    expect(sockets[0].closed).toBe(false);
    connection.setCredentials('token-1', 'someone-else');
    expect(connection.isConnected).toBe(false);
    expect(sockets[0].closed).toBe(true);
    expect(connection.subscriptions.size).toBe(0);
    expect(connection.userId).toBe('someone-else');
  });

  it('delivers a notification only to its channel, with the fallback colour for an empty one', async () => {
    const { connection, last } = signedIn();
    const a: ChatMessage[] = [];
    const b: ChatMessage[] = [];
    void connection.subscribe('100', (m) => a.push(m));
    void connection.subscribe('200', (m) => b.push(m));
    last().welcome('s1');
    last().send(chatFrame('100', { color: '' }));
    last().send(chatFrame('300'));
    last().send(chatFrame('200', { color: undefined }));
    last().send(chatFrame('200', { color: 'red;background:url(x)' }));
    expect(a.map((m) => m.userColor)).toEqual(['#9146FF']);
    expect(b.map((m) => m.userColor)).toEqual(['#9146FF', '#9146FF']);
  });

  it.each([
    { name: 'a frame that is not JSON', frame: '{"metadata":' },
    { name: 'a frame without metadata', frame: { payload: {} } },
    { name: 'a welcome without a session id', frame: { metadata: { message_type: 'session_welcome' }, payload: { session: { status: 'connected' } } } },
    { name: 'a notification of another subscription type', frame: { ...chatFrame('100'), payload: { ...chatFrame('100').payload, subscription: { type: 'channel.follow' } } } },
    { name: 'a chat notification without its event', frame: { ...chatFrame('100'), payload: { subscription: { type: 'channel.chat.message' } } } },
    { name: 'an unknown message type', frame: { metadata: { message_type: 'session_paused' }, payload: {} } },
  ])('$name changes neither the session nor the panels', async ({ frame }) => {
    const { connection, last, errors, connected } = signedIn();
    const got = vi.fn();
    void connection.subscribe('100', got);
    last().welcome('s1');
    await settle();
    const before = [connection.sessionId, connection.isConnected, Object.fromEntries(connection.subscriptions)];
    errors.mockClear();
    connected.mockClear();
    last().send(frame);
    expect([connection.sessionId, connection.isConnected, Object.fromEntries(connection.subscriptions)]).toEqual(before);
    expect(got).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
    expect(connected).not.toHaveBeenCalled();
  });

  it('a revocation makes that channel unavailable with the reason, retried on a growing schedule, while the others go on', async () => {
    const { connection, last, api, errors } = signedIn();
    const a: ChatMessage[] = [];
    const b: ChatMessage[] = [];
    void connection.subscribe('100', (m) => a.push(m));
    void connection.subscribe('200', (m) => b.push(m));
    const status = vi.fn();
    connection.onChannelStatus('100', status);
    last().welcome('s1', 600);
    await settle();
    const revocation = {
      metadata: { message_id: 'v', message_type: 'revocation', message_timestamp: '2023-07-19T14:56:51.634234626Z', subscription_type: 'channel.chat.message', subscription_version: '1' },
      payload: { subscription: { id: 'sub-100', status: 'user_removed', type: 'channel.chat.message', version: '1', cost: 0, condition: { broadcaster_user_id: '100', user_id: 'me' }, transport: { method: 'websocket', session_id: 's1' }, created_at: '2023-07-19T14:56:51.634234626Z' } },
    };
    last().send(revocation);
    expect(status).toHaveBeenLastCalledWith('this channel is no longer on the service');
    expect(connection.subscriptions.has('100')).toBe(false);
    expect(connection.isConnected).toBe(true);
    last().send(chatFrame('200', { messageId: 'b-1' }));
    expect(b.map((m) => m.id)).toEqual(['b-1']);

    // The service keeps refusing: 3 s, 6 s, 12 s between the attempts, the reason shown each time.
    const refusedPosts = () => api.posts().filter((c) => (c.options.body as { condition: { broadcaster_user_id: string } }).condition.broadcaster_user_id === '100');
    api.auto = (_path, options) => (options.method === 'POST' ? refusal(400, { status: 400, message: 'A user in the condition does not exist' }) : null);
    for (const [failures, posts] of [[0, 2], [1, 3], [2, 4]]) {
      await vi.advanceTimersByTimeAsync(retryDelay(failures) - 1);
      expect(refusedPosts()).toHaveLength(posts - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(refusedPosts()).toHaveLength(posts);
      expect(status).toHaveBeenLastCalledWith('A user in the condition does not exist');
    }
    // Back: the panel is told the chat is available again.
    api.auto = (_path, options) => (options.method === 'POST' ? created('sub-100b') : null);
    await vi.advanceTimersByTimeAsync(retryDelay(3));
    expect(status).toHaveBeenLastCalledWith(null);
    expect(connection.subscriptions.get('100')).toBe('sub-100b');
    expect(errors.mock.calls.filter(([e]) => e !== null)).toEqual([]);
    expect(a).toEqual([]);
  });

  it('a channel whose every subscription is refused does not reconnect in a tight loop', async () => {
    const { connection, sockets, api, last } = signedIn();
    api.auto = (_path, options) =>
      options.method === 'POST' ? refusal(429, { error: 'Too Many Requests', status: 429, message: 'number of websocket transports limit exceeded' }) : null;
    const status = vi.fn();
    connection.onChannelStatus('100', status);
    void connection.subscribe('100', () => {});
    // Each session is closed by the service for want of a subscription ("connection unused").
    for (let session = 1; session <= 4; session++) {
      last().welcome(`s${session}`);
      await settle();
      expect(status).toHaveBeenLastCalledWith('number of websocket transports limit exceeded');
      last().reportClose();
      expect(connection.reconnectTimeout).not.toBeNull();
      await vi.advanceTimersByTimeAsync(retryDelay(session) - 1);
      expect(sockets).toHaveLength(session);
      await vi.advanceTimersByTimeAsync(1);
      expect(sockets).toHaveLength(session + 1);
    }
  });

  it('reads the documented notification into a chat line', () => {
    const { connection, last } = signedIn();
    const got: ChatMessage[] = [];
    void connection.subscribe('100', (m) => got.push(m));
    last().open();
    last().welcome('s1');
    const frame = chatFrame('100', {
      messageId: 'cc106a89-1814-919d-454c-f4f2f970aae7',
      text: 'Hi chat twitchRaid',
      fragments: [
        { type: 'text', text: 'Hi chat ', cheermote: null, emote: null, mention: null },
        { type: 'emote', text: 'twitchRaid', cheermote: null, emote: { id: '62836', emote_set_id: '0', owner_id: '0', format: ['static'] }, mention: null },
      ],
    });
    (frame.payload.event as Record<string, unknown>).badges = [
      { set_id: 'moderator', id: '1', info: '' },
      { set_id: 'subscriber', id: '12', info: '16' },
    ];
    last().send(frame);
    expect(got).toEqual([
      {
        id: 'cc106a89-1814-919d-454c-f4f2f970aae7',
        userId: '4145994',
        userName: 'viptwitch',
        userDisplayName: 'viptwitch',
        userColor: '#FC0000',
        fragments: [
          { type: 'text', text: 'Hi chat ' },
          { type: 'emote', text: 'twitchRaid', emoteId: '62836' },
        ],
        timestamp: new Date('2023-11-06T18:11:47.492Z'),
        badges: [
          { setId: 'moderator', id: '1' },
          { setId: 'subscriber', id: '12' },
        ],
        broadcasterId: '100',
      },
    ]);
    expect(console.log).toHaveBeenCalledWith('EventSub WebSocket connected');
  });

  describe('sendMessage', () => {
    it.each([
      { name: 'is accepted', answer: { data: [{ message_id: 'x', is_sent: true, drop_reason: null }] }, error: null },
      {
        name: 'is refused with a reason',
        answer: refusal(422, { status: 422, message: 'message is too large' }),
        error: 'message is too large',
      },
      { name: 'is refused without a reason', answer: refusal(500, { status: 500 }), error: 'Failed to send message' },
      {
        name: 'is dropped by the service',
        answer: { data: [{ message_id: '', is_sent: false, drop_reason: { code: 'automod_held', message: 'Your message has been held for review by Automod.' } }] },
        error: 'Your message has been held for review by Automod.',
      },
      { name: 'cannot be sent', answer: new TypeError('Failed to fetch'), error: 'Failed to fetch' },
    ])('a line that $name', async ({ answer, error }) => {
      const { connection, api } = signedIn();
      api.auto = () => answer;
      const result = connection.sendMessage('100', '  hi Kappa  ').then(
        () => null,
        (e: Error) => e.message,
      );
      expect(await result).toBe(error);
      expect(api.calls[0].path).toBe('/chat/messages');
      expect(api.calls[0].options.body).toEqual({ broadcaster_id: '100', sender_id: 'me', message: 'hi Kappa' });
    });

    it('sends nothing for blank text or without credentials', async () => {
      const { connection, api } = setupConnection();
      await connection.sendMessage('100', 'hi');
      connection.setCredentials('t', 'me');
      await connection.sendMessage('100', ' \n\t ');
      expect(api.calls).toHaveLength(0);
    });
  });

  it('watches raids out of a channel on the same socket, hears them, and lets go of them', async () => {
    const { connection, api, last } = signedIn();
    const chatAnswer = api.auto!;
    api.auto = (path, options) =>
      (options.body as { type?: string } | undefined)?.type === 'channel.raid' ? created('sub-raid-100') : chatAnswer(path, options);
    const heard = vi.fn();
    const stop = connection.watchRaids('100', heard);
    void connection.subscribe('100', () => {});
    last().open();
    last().welcome('s1');
    await settle();
    const raidPost = api.posts().find((c) => (c.options.body as { type: string }).type === 'channel.raid');
    expect(raidPost?.options.body).toEqual({
      type: 'channel.raid',
      version: '1',
      condition: { from_broadcaster_user_id: '100' },
      transport: { method: 'websocket', session_id: 's1' },
    });

    const raid = (from: string) => ({
      metadata: { message_id: `r-${from}`, message_type: 'notification', message_timestamp: '2023-07-19T14:56:51Z', subscription_type: 'channel.raid' },
      payload: {
        subscription: { id: 'sub-raid', type: 'channel.raid' },
        event: {
          from_broadcaster_user_id: from, from_broadcaster_user_login: 'a', from_broadcaster_user_name: 'A',
          to_broadcaster_user_id: '300', to_broadcaster_user_login: 'cee', to_broadcaster_user_name: 'Cee', viewers: 12,
        },
      },
    });
    last().send(raid('999'));
    expect(heard).not.toHaveBeenCalled();
    last().send(raid('100'));
    expect(heard).toHaveBeenCalledWith({ fromId: '100', toId: '300', toLogin: 'cee', toName: 'Cee', viewers: 12 });

    stop();
    await settle();
    expect(api.calls.filter((c) => c.options.method === 'DELETE').map((c) => c.options.query)).toEqual([{ id: 'sub-raid-100' }]);
    last().send(raid('100'));
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('asks for a raid subscription once when a listener leaves and comes back while it is being made', async () => {
    const { connection, api, last } = signedIn();
    void connection.subscribe('100', () => {});
    last().open();
    last().welcome('s1');
    await settle();
    const stop = connection.watchRaids('100', () => {});
    stop();
    const again = connection.watchRaids('100', () => {});
    await settle();
    expect(api.posts().filter((c) => (c.options.body as { type: string }).type === 'channel.raid')).toHaveLength(1);
    expect(api.calls.filter((c) => c.options.method === 'DELETE')).toHaveLength(0);
    again();
    await settle();
    expect(api.calls.filter((c) => c.options.method === 'DELETE')).toHaveLength(1);
  });
});
