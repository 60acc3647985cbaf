import { colorFromLogin } from './chatMessage';
import { describe, expect, it, vi } from 'vitest';
import { chatFrame, EVENTSUB_URL, setupConnection, settle, signedIn, useQuietFakeTimers } from './testing/fakes';
import { RECONNECT_DELAY_MS } from './retryDelay';
import type { ChatMessage } from './types';

describe('ChatConnection', () => {
  useQuietFakeTimers();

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
    expect(api.posts().map((c) => c.userId)).toEqual(['me', 'me']);
    expect(Object.fromEntries(connection.subscriptions)).toEqual({ '100': 'sub-100', '200': 'sub-200' });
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

  it('setUser disconnects only for a new user; the same user again keeps the session', async () => {
    const { connection, sockets } = signedIn();
    void connection.subscribe('100', () => {});
    sockets[0].welcome('s1');
    connection.setUser('me');
    expect(connection.isConnected).toBe(true);
    expect(sockets[0].closed).toBe(false);
    connection.setUser('someone-else');
    expect(connection.isConnected).toBe(false);
    expect(sockets[0].closed).toBe(true);
    expect(connection.subscriptions.size).toBe(0);
    expect(connection.userId).toBe('someone-else');
  });

  it('delivers a notification only to its channel, with a colour from the login for an empty or unsafe one', async () => {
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
    // The sender's own readable colour, the same for each of their lines.
    const own = colorFromLogin('viptwitch');
    expect(a.map((m) => m.userColor)).toEqual([own]);
    expect(b.map((m) => m.userColor)).toEqual([own, own]);
  });

  it.each([
    { name: 'a frame that is not JSON', frame: '{"metadata":' },
    { name: 'a frame without metadata', frame: { payload: {} } },
    {
      name: 'a welcome without a session id',
      frame: { metadata: { message_type: 'session_welcome' }, payload: { session: { status: 'connected' } } },
    },
    {
      name: 'a notification of another subscription type',
      frame: { ...chatFrame('100'), payload: { ...chatFrame('100').payload, subscription: { type: 'channel.follow' } } },
    },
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
        {
          type: 'emote',
          text: 'twitchRaid',
          cheermote: null,
          emote: { id: '62836', emote_set_id: '0', owner_id: '0', format: ['static'] },
          mention: null,
        },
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

  it('sends nothing without credentials, and nothing for blank text', async () => {
    const { connection, api } = setupConnection();
    await connection.sendMessage('100', 'hi');
    connection.setUser('me');
    await connection.sendMessage('100', ' \n\t ');
    expect(api.calls).toHaveLength(0);
  });
});
