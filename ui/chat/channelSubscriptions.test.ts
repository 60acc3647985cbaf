import { describe, expect, it, vi } from 'vitest';
import { BANNED_REASON, COMPANION_TYPES } from './channelSubscriptions';
import { KEEPALIVE_GRACE_MS } from './eventSubSocket';
import { RECONNECT_DELAY_MS, retryDelay } from './retryDelay';
import { chatFrame, created, refusal, settle, setupConnection, signedIn, useQuietFakeTimers } from './testing/fakes';
import type { ChatMessage } from './types';

describe('channel subscriptions', () => {
  useQuietFakeTimers();

  it('shares a subscription with a second listener, also while the first request is under way', async () => {
    const { connection, api, last } = setupConnection();
    connection.setUser('me');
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

  it('deletes a subscription whose answer comes after its channel or session is gone', async () => {
    const { connection, sockets, api } = setupConnection();
    connection.setUser('me');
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
    connection.setUser('me');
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
      metadata: {
        message_id: 'v',
        message_type: 'revocation',
        message_timestamp: '2023-07-19T14:56:51.634234626Z',
        subscription_type: 'channel.chat.message',
        subscription_version: '1',
      },
      payload: {
        subscription: {
          id: 'sub-100',
          status: 'user_removed',
          type: 'channel.chat.message',
          version: '1',
          cost: 0,
          condition: { broadcaster_user_id: '100', user_id: 'me' },
          transport: { method: 'websocket', session_id: 's1' },
          created_at: '2023-07-19T14:56:51.634234626Z',
        },
      },
    };
    last().send(revocation);
    expect(status).toHaveBeenLastCalledWith('this channel is no longer on the service');
    expect(connection.subscriptions.has('100')).toBe(false);
    expect(connection.isConnected).toBe(true);
    last().send(chatFrame('200', { messageId: 'b-1' }));
    expect(b.map((m) => m.id)).toEqual(['b-1']);

    // The service keeps refusing: 3 s, 6 s, 12 s between the attempts, the reason shown each time.
    const refusedPosts = () =>
      api.posts().filter((c) => (c.options.body as { condition: { broadcaster_user_id: string } }).condition.broadcaster_user_id === '100');
    api.auto = (_path, options) =>
      options.method === 'POST' ? refusal(400, { status: 400, message: 'A user in the condition does not exist' }) : null;
    for (const [failures, posts] of [
      [0, 2],
      [1, 3],
      [2, 4],
    ]) {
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
      options.method === 'POST'
        ? refusal(429, { error: 'Too Many Requests', status: 429, message: 'number of websocket transports limit exceeded' })
        : null;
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
      metadata: {
        message_id: `r-${from}`,
        message_type: 'notification',
        message_timestamp: '2023-07-19T14:56:51Z',
        subscription_type: 'channel.raid',
      },
      payload: {
        subscription: { id: 'sub-raid', type: 'channel.raid' },
        event: {
          from_broadcaster_user_id: from,
          from_broadcaster_user_login: 'a',
          from_broadcaster_user_name: 'A',
          to_broadcaster_user_id: '300',
          to_broadcaster_user_login: 'cee',
          to_broadcaster_user_name: 'Cee',
          viewers: 12,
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

  const revocationOf = (id: string, type: string, status: string) => ({
    metadata: {
      message_id: `v-${id}`,
      message_type: 'revocation',
      message_timestamp: '2023-07-19T14:56:51.634234626Z',
      subscription_type: type,
      subscription_version: '1',
    },
    payload: {
      subscription: {
        id,
        status,
        type,
        version: '1',
        cost: 0,
        condition: { broadcaster_user_id: '100', user_id: 'me' },
        transport: { method: 'websocket', session_id: 's1' },
        created_at: '2023-07-19T14:56:51.634234626Z',
      },
    },
  });
  const sessionOf = (c: { options: { body?: unknown } }) => (c.options.body as { transport: { session_id: string } }).transport.session_id;

  it('makes the moderation and notice subscriptions beside a chat, and deletes what a given-up session held before the next one subscribes', async () => {
    const { connection, last, api } = signedIn();
    void connection.subscribe('100', () => {});
    last().welcome('s1', 10);
    await settle();
    const companions = api.companionPosts();
    expect(companions.map((c) => (c.options.body as { type: string }).type).sort()).toEqual([...COMPANION_TYPES].sort());
    expect(
      companions.every(
        (c) => JSON.stringify((c.options.body as { condition: unknown }).condition) === '{"broadcaster_user_id":"100","user_id":"me"}',
      ),
    ).toBe(true);
    companions.forEach((c, i) => c.resolve(created(`c-${i}`)));
    await settle();

    // The link goes silent: the page gives it up, though the service may still hold it open.
    await vi.advanceTimersByTimeAsync(10_000 + KEEPALIVE_GRACE_MS);
    expect(connection.isConnected).toBe(false);
    expect(api.deletes().sort()).toEqual(['c-0', 'c-1', 'c-2', 'c-3', 'sub-100']);
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    last().welcome('s2', 10);
    await settle();
    const firstOnS2 = api.calls.findIndex((c) => c.options.method === 'POST' && sessionOf(c) === 's2');
    const lastDelete = api.calls.map((c) => c.options.method).lastIndexOf('DELETE');
    expect(firstOnS2).toBeGreaterThan(lastDelete);
    expect(connection.subscriptions.get('100')).toBe('sub-100');
  });

  it('a ban is told once, whichever of the chat subscriptions it revokes first, and is not asked about again until the chat is opened again', async () => {
    const { connection, last, api } = signedIn();
    const reader = () => {};
    void connection.subscribe('100', reader);
    const status = vi.fn();
    connection.onChannelStatus('100', status);
    last().welcome('s1', 600);
    await settle();
    api.companionPosts().forEach((c, i) => c.resolve(created(`c-${i}`)));
    await settle();
    last().send(revocationOf('c-0', 'channel.chat.message_delete', 'chat_user_banned'));
    last().send(revocationOf('sub-100', 'channel.chat.message', 'chat_user_banned'));
    for (let i = 1; i < 4; i++) last().send(revocationOf(`c-${i}`, COMPANION_TYPES[i], 'chat_user_banned'));
    expect(status.mock.calls.map(([reason]) => reason)).toEqual([null, BANNED_REASON]);

    const asked = () =>
      api.posts().filter((c) => (c.options.body as { condition: { broadcaster_user_id?: string } }).condition.broadcaster_user_id === '100').length;
    const before = asked();
    last().reportClose();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    last().welcome('s2', 600);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(asked()).toBe(before);

    // Closing the tile and opening it again asks once more.
    connection.unsubscribe('100', reader);
    void connection.subscribe('100', reader);
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    last().welcome('s3', 600);
    await settle();
    expect(asked()).toBe(before + 1);
  });
});
