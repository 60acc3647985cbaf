import { describe, expect, it, vi } from 'vitest';
import { KEEPALIVE_GRACE_MS } from './eventSubSocket';
import { RECONNECT_DELAY_MS, retryDelay } from './retryDelay';
import { chatFrame, EVENTSUB_URL, settle, signedIn, useQuietFakeTimers } from './testing/fakes';

describe('EventSub socket', () => {
  useQuietFakeTimers();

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
    expect(onS2.map((c) => (c.options.body as { condition: { broadcaster_user_id: string } }).condition.broadcaster_user_id).sort()).toEqual([
      '100',
      '200',
    ]);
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

    connection.setUser('someone-else'); // disconnects; the old socket has not reported yet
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
    expect(api.posts().at(-1)?.userId).toBe('someone-else');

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

  const reconnectFrame = (url: string) => ({
    metadata: { message_id: 'r', message_type: 'session_reconnect', message_timestamp: '' },
    payload: { session: { id: 's1', status: 'reconnecting', keepalive_timeout_seconds: null, reconnect_url: url, connected_at: '' } },
  });

  it("never follows a reconnect address of another scheme than the EventSub address's own", async () => {
    const { connection, sockets } = signedIn();
    void connection.subscribe('100', () => {});
    sockets[0].welcome('s1');
    await settle();
    for (const refused of ['wss://cell-a.example/ws', 'http://127.0.0.1:17106/ws', 'not an address', '']) {
      sockets[0].send(reconnectFrame(refused));
      expect(sockets, refused).toHaveLength(1);
    }
    expect(console.error).toHaveBeenCalledWith('EventSub reconnect address refused');
  });

  it.each([
    { name: 'after the new socket is welcomed', oldClosesFirst: false },
    { name: 'before the new socket is welcomed (no gap: the session goes on in the new socket)', oldClosesFirst: true },
  ])('moves to the reconnect address when the old socket closes $name, without losing a line or subscribing again', async ({ oldClosesFirst }) => {
    const { connection, sockets, api, connected } = signedIn();
    const got: string[] = [];
    void connection.subscribe('100', (m) => got.push(m.id));
    sockets[0].welcome('s1');
    await settle();
    connected.mockClear();

    // Another host (another cell of the service) is followed as given.
    const cell = 'ws://127.0.0.1:17106/ws?reconnect=abc';
    sockets[0].send(reconnectFrame(cell));
    expect(sockets).toHaveLength(2);
    expect(sockets[1].url).toBe(cell);
    sockets[0].send(chatFrame('100', { messageId: 'old-1' }));
    if (oldClosesFirst) {
      sockets[0].reportClose();
      expect(connection.isConnected).toBe(true);
      sockets[1].welcome('s1');
    } else {
      sockets[1].welcome('s1');
      // The old socket delivered until the welcome; it is closed here, and its close is expected.
      expect(sockets[0].closed).toBe(true);
      sockets[0].reportClose();
    }
    sockets[1].send(chatFrame('100', { messageId: 'new-1' }));
    await settle();

    expect(got).toEqual(['old-1', 'new-1']);
    expect(api.posts()).toHaveLength(1);
    expect(connection.subscriptions.get('100')).toBe('sub-100');
    expect(connection.isConnected).toBe(true);
    expect(connection.ws).toBe(sockets[1]);
    expect(connection.reconnectTimeout).toBeNull();
    expect(connected).not.toHaveBeenCalled();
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
});
