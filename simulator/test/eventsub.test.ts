import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { Client, chatSub, helix, simulatorFixture } from './helpers.js';

// timeScale 0.05: the 10 s windows are 500 ms, the 30 s reconnect grace 1.5 s.
const fx = simulatorFixture({ timeScale: 0.05 });
let live: string[];
const clients: Client[] = [];

beforeAll(async () => {
  live = (await fx.sim.control.channels(true)).map((c) => c.id);
});
afterEach(async () => {
  for (const c of clients.splice(0)) c.close();
  await fx.sim.control.setChatRate(0);
});

/** A socket to the home listener with `query`, or to a full address (a reconnect_url). */
function connect(query = ''): Client {
  const c = new Client(query.startsWith('ws') ? query : fx.sim.urls.eventsub + query);
  clients.push(c);
  return c;
}

async function subscribed(query = '', channels = [live[0]]) {
  const c = connect(query);
  const sid = await c.welcome();
  for (const ch of channels) expect((await fx.api.post('/eventsub/subscriptions', chatSub(ch, fx.me, sid))).status).toBe(202);
  return { c, sid };
}

const types = (c: Client) => c.frames.map((f) => f.metadata.message_type);

describe('socket rules', () => {
  it('sends the welcome first and closes 4003 when nothing is subscribed in time', async () => {
    const c = connect();
    await c.until(() => c.closed !== null);
    expect(types(c)[0]).toBe('session_welcome');
    expect(c.closed).toEqual({ code: 4003, reason: 'connection unused' });
  });

  it('closes 4001 on any data frame from the client and disables its subscriptions', async () => {
    const { c, sid } = await subscribed();
    c.ws.send('hello');
    await c.until(() => c.closed !== null);
    expect(c.closed!.code).toBe(4001);
    const subs = await fx.sim.control.subscriptions();
    expect(subs.find((s) => (s.transport as any).session_id === sid)).toMatchObject({ status: 'websocket_received_inbound_traffic' });
  });

  it.each([
    ['5', 10],
    ['10', 10],
    ['700', 600],
  ])('clamps keepalive_timeout_seconds=%s to %i', async (q, want) => {
    const c = connect(`?keepalive_timeout_seconds=${q}`);
    await c.welcome();
    expect(c.frames[0].payload.session.keepalive_timeout_seconds).toBe(want);
  });

  it('sends keepalives only after a full period of silence', async () => {
    const { c } = await subscribed();
    const t0 = Date.now();
    await c.until(() => c.of('session_keepalive').length >= 2, 3000);
    expect(Date.now() - t0).toBeGreaterThanOrEqual(900);
    // With chat flowing faster than the period, no keepalive is sent.
    await fx.sim.control.setChatRate(40);
    await c.until(() => c.of('notification').length > 0);
    const before = c.of('session_keepalive').length;
    await new Promise((r) => setTimeout(r, 1200));
    expect(c.of('session_keepalive').length).toBe(before);
  });

  it('a stalled socket sends nothing at all, not even keepalives', async () => {
    const { c, sid } = await subscribed();
    await fx.sim.control.stallSocket(sid);
    const n = c.frames.length;
    await fx.sim.control.injectChat({ broadcaster_id: live[0], text: 'lost' });
    await new Promise((r) => setTimeout(r, 1200));
    expect(c.frames.length).toBe(n);
    expect(c.closed).toBeNull();
  });

  it('reconnect sends the client to the other cell with its subscriptions; the old socket is closed at the new welcome', async () => {
    const { c, sid } = await subscribed('', [live[0], live[1]]);
    const { reconnect_url } = await fx.sim.control.sendReconnect(sid);
    expect(reconnect_url.startsWith(`${fx.sim.urls.eventsubCell}?`)).toBe(true);
    expect(fx.sim.urls.eventsubCell).not.toBe(fx.sim.urls.eventsub);
    await c.until(() => c.of('session_reconnect').length === 1);
    expect(c.of('session_reconnect')[0].payload.session).toMatchObject({
      id: sid,
      status: 'reconnecting',
      keepalive_timeout_seconds: null,
      reconnect_url,
    });
    // The old socket keeps delivering until the new one is welcomed.
    await fx.sim.control.injectChat({ broadcaster_id: live[0], text: 'still old' });
    await c.until(() => c.of('notification').length === 1);
    const d = connect(reconnect_url);
    expect(await d.welcome()).toBe(sid);
    await c.until(() => c.closed !== null);
    expect(c.closed!.code).toBe(4004);
    await fx.sim.control.injectChat({ broadcaster_id: live[1], text: 'on the new socket' });
    await d.until(() => d.of('notification').length === 1);
    expect(d.of('notification')[0].payload.event.message.text).toBe('on the new socket');
    expect(c.of('notification')).toHaveLength(1);
    expect((await fx.sim.control.sessions()).find((s) => s.id === sid)).toMatchObject({ status: 'connected', listener: 'cell' });

    // From the cell the next move goes back to the home listener.
    const back = await fx.sim.control.sendReconnect(sid);
    expect(back.reconnect_url.startsWith(`${fx.sim.urls.eventsub}?`)).toBe(true);
    const e = connect(back.reconnect_url);
    expect(await e.welcome()).toBe(sid);
    await d.until(() => d.closed !== null);
    expect(e.closed).toBeNull();
    const log = await fx.sim.control.subscriptionLog();
    expect(log.filter((x) => x.session_id === sid && x.action === 'disable')).toEqual([]);
  });

  it('a reconnect ticket is good only on the listener its URL names', async () => {
    const { c, sid } = await subscribed();
    const { reconnect_url } = await fx.sim.control.sendReconnect(sid);
    const wrong = connect(reconnect_url.replace(fx.sim.urls.eventsubCell, fx.sim.urls.eventsub));
    await wrong.until(() => wrong.closed !== null);
    expect(wrong.closed!.code).toBe(4007);
    expect(c.closed).toBeNull();
    const same = await fx.sim.control.sendReconnect(sid, 'same');
    expect(same.reconnect_url.startsWith(`${fx.sim.urls.eventsub}?`)).toBe(true);
  });

  it('closes 4002 when the client does not answer pings', async () => {
    const { default: WebSocket } = await import('ws');
    const ws = new WebSocket(fx.sim.urls.eventsub, { autoPong: false });
    const frames: any[] = [];
    ws.on('message', (d) => frames.push(JSON.parse(String(d))));
    const closed = new Promise<number>((r) => ws.on('close', (code) => r(code)));
    await new Promise((r) => ws.once('message', r));
    expect((await fx.api.post('/eventsub/subscriptions', chatSub(live[0], fx.me, frames[0].payload.session.id))).status).toBe(202);
    expect(await closed).toBe(4002);
  });

  it('resends a notification unchanged on request (at-least-once delivery)', async () => {
    const { c, sid } = await subscribed();
    await fx.sim.control.injectChat({ broadcaster_id: live[0], text: 'twice' });
    await c.until(() => c.of('notification').length === 1);
    await fx.sim.control.resendLast(sid);
    await c.until(() => c.of('notification').length === 2);
    const [a, b] = c.of('notification');
    expect(b).toEqual(a);
  });

  it('a reconnect URL that is not valid closes 4007', async () => {
    const c = connect('?reconnect=forged');
    await c.until(() => c.closed !== null);
    expect(c.closed!.code).toBe(4007);
  });

  it('without a reconnect the old socket closes 4004 after the grace time and its subscriptions end', async () => {
    const { c, sid } = await subscribed();
    await fx.sim.control.sendReconnect(sid);
    await c.until(() => c.closed !== null, 3000);
    expect(c.closed!.code).toBe(4004);
    const subs = await fx.sim.control.subscriptions();
    expect(subs.find((s) => (s.transport as any).session_id === sid)!.status).toBe('websocket_failed_to_reconnect');
  });

  it('a channel revoked with user_removed cannot be subscribed again', async () => {
    const user = live[11];
    const api2 = await helix(fx.sim, await fx.sim.control.mintToken({ userId: user }));
    const c = connect();
    const sid = await c.welcome();
    const r = await api2.post('/eventsub/subscriptions', chatSub(live[12], user, sid));
    await fx.sim.control.revoke(r.body.data[0].id, 'user_removed');
    await c.until(() => c.of('revocation').length === 1);
    expect(c.of('revocation')[0].payload.subscription.status).toBe('user_removed');
    expect((await api2.post('/eventsub/subscriptions', chatSub(live[12], user, sid))).status).toBe(400);
    expect((await api2.post('/eventsub/subscriptions', chatSub(live[13], user, sid))).status).toBe(202);
  });

  it('a revoked subscription gets one revocation frame and then nothing', async () => {
    const { c, sid } = await subscribed();
    const [sub] = (await fx.sim.control.sessions()).find((s) => s.id === sid)!.subscriptions;
    await fx.sim.control.revoke(sub);
    await c.until(() => c.of('revocation').length === 1);
    expect(c.of('revocation')[0].payload.subscription).toMatchObject({ id: sub, status: 'authorization_revoked' });
    expect(c.of('revocation')[0].payload.event).toBeUndefined();
    expect((await fx.sim.control.injectChat({ broadcaster_id: live[0], text: 'x' })).delivered).toBe(0);
  });

  it('a dropped socket ends its subscriptions: a new session gets nothing of the old one', async () => {
    const { c, sid } = await subscribed();
    await fx.sim.control.dropSocket(sid);
    await c.until(() => c.closed !== null);
    expect(c.closed!.code).toBe(1006);
    expect((await fx.sim.control.injectChat({ broadcaster_id: live[0], text: 'x' })).delivered).toBe(0);
    expect((await fx.api.post('/eventsub/subscriptions', chatSub(live[0], fx.me, sid))).status).toBe(400);
  });
});

describe('subscription rules', () => {
  it('refuses a duplicate on the same session with 409, and refuses bad requests', async () => {
    const { sid } = await subscribed();
    const dup = await fx.api.post('/eventsub/subscriptions', chatSub(live[0], fx.me, sid));
    expect(dup.status).toBe(409);
    expect(dup.body.message).toContain('already exists');
    const cases: [unknown, number][] = [
      [chatSub(live[1], live[6], sid), 403],
      [chatSub(live[1], '1', sid), 400],
      [chatSub(live[1], fx.me, 'nope'), 400],
      [{ ...chatSub(live[1], fx.me, sid), version: '2' }, 400],
      [{ ...chatSub(live[1], fx.me, sid), transport: { method: 'webhook', callback: 'https://x' } }, 400],
      [{ ...chatSub(live[1], fx.me, sid), condition: { user_id: fx.me } }, 400],
    ];
    for (const [body, status] of cases) expect((await fx.api.post('/eventsub/subscriptions', body)).status, JSON.stringify(body)).toBe(status);
    const noScope = await helix(fx.sim, await fx.sim.control.mintToken({ scopes: ['user:read:follows'] }));
    const c2 = connect();
    expect((await noScope.post('/eventsub/subscriptions', chatSub(live[1], fx.me, await c2.welcome()))).status).toBe(403);
  });

  it("another user cannot subscribe on somebody else's session", async () => {
    const { sid } = await subscribed();
    const other = await helix(fx.sim, await fx.sim.control.mintToken({ userId: live[5] }));
    expect((await other.post('/eventsub/subscriptions', chatSub(live[1], live[5], sid))).status).toBe(400);
  });

  it('a fourth socket with subscriptions is refused with 429', async () => {
    const user = live[7];
    const api2 = await helix(fx.sim, await fx.sim.control.mintToken({ userId: user }));
    for (let i = 0; i < 3; i++) {
      const c = connect();
      expect((await api2.post('/eventsub/subscriptions', chatSub(live[i], user, await c.welcome()))).status).toBe(202);
    }
    const c = connect();
    const r = await api2.post('/eventsub/subscriptions', chatSub(live[3], user, await c.welcome()));
    expect(r.status).toBe(429);
    expect(r.body.message).toBe('number of websocket transports limit exceeded');
  });

  it('refuses a 21st chat join within 10 s with 429, for that user only', async () => {
    const user = live[20];
    const api2 = await helix(fx.sim, await fx.sim.control.mintToken({ userId: user }));
    // The longest welcome window, so the session is not closed as unused between a leave and the
    // next join however slowly the machine goes; and the clock held still, so all 21 joins fall in
    // one 10 s window.
    const c = connect('?keepalive_timeout_seconds=600');
    const sid = await c.welcome();
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      // Joining and leaving counts: the limit is on joins, not on rooms held.
      for (let i = 0; i < 20; i++) {
        const r = await api2.post('/eventsub/subscriptions', chatSub(live[30 + (i % 2)], user, sid));
        expect(r.status).toBe(202);
        expect((await api2.del(`/eventsub/subscriptions?id=${r.body.data[0].id}`)).status).toBe(204);
      }
      const r = await api2.post('/eventsub/subscriptions', chatSub(live[32], user, sid));
      expect(r.status).toBe(429);
      expect(r.body).toMatchObject({ error: 'Too Many Requests', status: 429, message: 'chat join rate limit exceeded' });
    } finally {
      vi.useRealTimers();
    }
    const other = await helix(fx.sim, await fx.sim.control.mintToken({ userId: live[21] }));
    const c2 = connect();
    expect((await other.post('/eventsub/subscriptions', chatSub(live[32], live[21], await c2.welcome()))).status).toBe(202);
  });

  it.each([
    ['two filters at once', '?status=enabled&type=channel.chat.message'],
    ['a cursor that is not one', '?after=nope'],
    ['a cursor before the start', `?after=${Buffer.from('-5').toString('base64url')}`],
  ])('listing refuses %s with 400', async (_name, query) => {
    const r = await fx.api.get(`/eventsub/subscriptions${query}`);
    expect(r.status).toBe(400);
    expect(r.body.status).toBe(400);
  });

  it('DELETE stops the notifications and is logged', async () => {
    const { c, sid } = await subscribed();
    const [sub] = (await fx.sim.control.sessions()).find((s) => s.id === sid)!.subscriptions;
    expect((await fx.api.del(`/eventsub/subscriptions?id=${sub}`)).status).toBe(204);
    expect((await fx.sim.control.injectChat({ broadcaster_id: live[0], text: 'x' })).delivered).toBe(0);
    expect(c.of('notification')).toHaveLength(0);
    const log = await fx.sim.control.subscriptionLog();
    expect(log.filter((e) => e.subscription_id === sub).map((e) => [e.action, e.http_status])).toEqual([
      ['create', 202],
      ['delete', 204],
    ]);
  });
});

describe('raids', () => {
  const raidSub = (from: string, sid: string) => ({
    type: 'channel.raid',
    version: '1',
    condition: { from_broadcaster_user_id: from },
    transport: { method: 'websocket', session_id: sid },
  });

  it("a raid ends the channel's stream and reaches, on the same socket as its chat, the sessions watching raids out of it", async () => {
    const from = live[40];
    const to = live[41];
    const { c, sid } = await subscribed('', [from]);
    expect((await fx.api.post('/eventsub/subscriptions', raidSub(from, sid))).status).toBe(202);
    expect((await fx.api.post('/eventsub/subscriptions', raidSub(from, sid))).status).toBe(409);
    expect((await fx.api.post('/eventsub/subscriptions', { ...raidSub(from, sid), condition: {} })).status).toBe(400);

    const answer = await fx.sim.control.raid(from, to, 123);
    expect(answer.delivered).toBe(1);
    await c.until(() => c.of('notification').length === 1);
    const [note] = c.of('notification');
    expect(note.metadata.subscription_type).toBe('channel.raid');
    expect(note.payload.subscription.condition.from_broadcaster_user_id).toBe(from);
    expect(note.payload.event).toMatchObject({ from_broadcaster_user_id: from, to_broadcaster_user_id: to, viewers: 123 });
    expect(typeof note.payload.event.to_broadcaster_user_name).toBe('string');
    expect((await fx.sim.control.channel(from)).is_live).toBe(false);
    // Nobody watches raids out of the other channel.
    expect((await fx.sim.control.raid(live[42], from)).delivered).toBe(0);
    await fx.sim.control.setChannel(from, { is_live: true });
    await fx.sim.control.setChannel(live[42], { is_live: true });
  });
});

describe('chat', () => {
  it('a sent message comes back to every session subscribed to the channel, with emote and mention fragments', async () => {
    const a = await subscribed('', [live[2]]);
    const otherUser = live[9];
    const api2 = await helix(fx.sim, await fx.sim.control.mintToken({ userId: otherUser }));
    const b = connect();
    const sidB = await b.welcome();
    expect((await api2.post('/eventsub/subscriptions', chatSub(live[2], otherUser, sidB))).status).toBe(202);
    const mention = (await fx.sim.control.channel(live[4])).login;
    const r = await fx.api.post('/chat/messages', { broadcaster_id: live[2], sender_id: fx.me, message: `hi SimSmile @${mention}` });
    expect(r.body).toEqual({ data: [{ message_id: expect.any(String), is_sent: true, drop_reason: null }] });
    for (const c of [a.c, b]) {
      await c.until(() => c.of('notification').length === 1);
      const ev = c.of('notification')[0].payload.event;
      expect(ev.message_id).toBe(r.body.data[0].message_id);
      expect(ev.chatter_user_id).toBe(fx.me);
      expect(ev.message.fragments.map((f: any) => f.type)).toEqual(['text', 'emote', 'text', 'mention']);
      expect(ev.message.fragments.map((f: any) => f.text).join('')).toBe(ev.message.text);
    }
  });

  it('a message the service holds back is answered 200 with is_sent false and never delivered', async () => {
    const { c } = await subscribed('', [live[3]]);
    const r = await fx.api.post('/chat/messages', { broadcaster_id: live[3], sender_id: fx.me, message: 'simbadword' });
    expect(r.status).toBe(200);
    expect(r.body.data[0]).toMatchObject({ message_id: '', is_sent: false, drop_reason: { code: 'automod_held' } });
    await new Promise((res) => setTimeout(res, 100));
    expect(c.of('notification')).toHaveLength(0);
  });

  it('the generator is seeded and its messages are well-formed: fragments rebuild the text, colours may be empty', async () => {
    const { c } = await subscribed('', [live[0]]);
    await fx.sim.control.setChatRate(400, live[0]);
    await c.until(() => c.of('notification').length >= 300, 5000);
    await fx.sim.control.setChatRate(0, live[0]);
    const events = c.of('notification').map((n) => n.payload.event);
    for (const ev of events) {
      expect(ev.message.fragments.map((f: any) => f.text).join('')).toBe(ev.message.text);
      expect(ev.color).toMatch(/^(#[0-9A-F]{6})?$/);
    }
    const kinds = new Set(events.flatMap((e) => e.message.fragments.map((f: any) => f.type)));
    expect([...kinds].sort()).toEqual(['cheermote', 'emote', 'mention', 'text']);
    expect(events.some((e) => e.color === '')).toBe(true);
    expect(events.some((e) => e.reply !== null)).toBe(true);
    expect(events.some((e) => !('source_broadcaster_user_id' in e))).toBe(true);
    expect(events.some((e) => typeof e.source_broadcaster_user_id === 'string')).toBe(true);
    expect(new Set(events.map((e) => e.message_id)).size).toBe(events.length);
  });
});
