import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Client, chatSub, simulatorFixture } from './helpers.js';

// The service's own time: a session has its full 10 s to be subscribed, however busy the machine.
const fx = simulatorFixture();
let live: string[];
const clients: Client[] = [];

beforeAll(async () => {
  live = (await fx.sim.control.channels(true)).map((c) => c.id);
  await fx.sim.control.setChatRate(0);
});
afterEach(async () => {
  for (const c of clients.splice(0)) c.close();
  await fx.reset();
  await fx.sim.control.setChatRate(0);
});

const MODERATION = ['channel.chat.message_delete', 'channel.chat.clear_user_messages', 'channel.chat.clear', 'channel.chat.notification'];
const sub = (type: string, broadcaster: string, sid: string) => ({ ...chatSub(broadcaster, fx.me, sid), type });
const raidSub = (from: string, sid: string) => ({
  type: 'channel.raid',
  version: '1',
  condition: { from_broadcaster_user_id: from },
  transport: { method: 'websocket', session_id: sid },
});

async function session(): Promise<{ c: Client; sid: string }> {
  const c = new Client(fx.sim.urls.eventsub);
  clients.push(c);
  return { c, sid: await c.welcome() };
}

describe('chat event types', () => {
  it('subscribes every chat type at no cost and delivers each control call only to its own type, in the documented shape', async () => {
    const channel = live[3];
    const { c, sid } = await session();
    for (const type of ['channel.chat.message', ...MODERATION]) {
      const r = await fx.api.post('/eventsub/subscriptions', sub(type, channel, sid));
      expect(r.status).toBe(202);
      expect(r.body).toMatchObject({
        data: [{ type, cost: 0, condition: { broadcaster_user_id: channel, user_id: fx.me } }],
        total_cost: 0,
        max_total_cost: 10,
      });
    }
    const sent = await fx.sim.control.injectChat({ broadcaster_id: channel, text: 'to be removed', chatter_user_id: live[5] });
    await fx.sim.control.deleteChatMessage(channel, sent.message_id);
    await fx.sim.control.clearChatUser(channel, live[5]);
    await fx.sim.control.clearChat(channel);
    await c.until(() => c.of('notification').length === 4);
    const [, del, clearUser, clear] = c.of('notification');
    const head = { broadcaster_user_id: channel, broadcaster_user_login: expect.any(String), broadcaster_user_name: expect.any(String) };
    const target = { target_user_id: live[5], target_user_login: expect.any(String), target_user_name: expect.any(String) };
    expect(del.metadata.subscription_type).toBe('channel.chat.message_delete');
    expect(del.payload.event).toEqual({ ...head, ...target, message_id: sent.message_id });
    expect(clearUser.metadata.subscription_type).toBe('channel.chat.clear_user_messages');
    expect(clearUser.payload.event).toEqual({ ...head, ...target });
    expect(clear.metadata.subscription_type).toBe('channel.chat.clear');
    expect(clear.payload.event).toEqual(head);
    await expect(fx.sim.control.deleteChatMessage(channel, 'no-such-message')).rejects.toThrow(/unknown message_id/);
  });

  it.each([
    ['sub', 'subscribed at Tier 1.', ''],
    ['resub', "They've subscribed for", 'still here'],
    ['sub_gift', 'gifted a Tier 1 sub to', ''],
    ['community_sub_gift', 'is gifting', ''],
    ['raid', 'raiders from', ''],
    ['announcement', '', 'listen up'],
    ['charity_donation', 'Donated USD', ''],
  ])('sends a %s notice with its own object and every other one null', async (type, system, text) => {
    const channel = live[4];
    const { c, sid } = await session();
    expect((await fx.api.post('/eventsub/subscriptions', sub('channel.chat.notification', channel, sid))).status).toBe(202);
    await fx.sim.control.sendNotice({ broadcaster_id: channel, notice_type: type, text, announcement_color: 'GREEN' });
    await c.until(() => c.of('notification').length === 1);
    const event = c.of('notification')[0].payload.event;
    expect(event).toMatchObject({ notice_type: type, broadcaster_user_id: channel, chatter_is_anonymous: false, message: { text } });
    expect(event.system_message).toContain(system);
    expect(event[type]).toBeTypeOf('object');
    expect(event[type]).not.toBeNull();
    for (const other of ['sub', 'resub', 'sub_gift', 'raid', 'announcement', 'shared_chat_sub']) if (other !== type) expect(event[other]).toBeNull();
    if (type === 'announcement') expect(event.announcement).toEqual({ color: 'GREEN' });
  });

  it('the generator mixes deletions, timeouts and notices into a busy chat', async () => {
    const channel = live[6];
    const { c, sid } = await session();
    for (const type of ['channel.chat.message', ...MODERATION]) await fx.api.post('/eventsub/subscriptions', sub(type, channel, sid));
    await fx.sim.control.setChatRate(200, channel);
    const kinds = () => new Set(c.of('notification').map((f) => f.metadata.subscription_type));
    await c.until(
      () => ['channel.chat.message_delete', 'channel.chat.clear_user_messages', 'channel.chat.notification'].every((t) => kinds().has(t)),
      20_000,
    );
    expect(kinds().has('channel.chat.clear')).toBe(false);
  }, 30_000);
});

describe('cost and refusals', () => {
  it('counts a raid watch as 1, refuses past max_total_cost, and frees the cost when a watch is deleted or its socket closes', async () => {
    const a = await session();
    const ids: string[] = [];
    for (let i = 0; i < 10; i++) {
      const r = await fx.api.post('/eventsub/subscriptions', raidSub(live[10 + i], a.sid));
      expect(r.status).toBe(202);
      expect(r.body).toMatchObject({ data: [{ cost: 1 }], total_cost: i + 1, max_total_cost: 10 });
      ids.push(r.body.data[0].id);
    }
    const over = await fx.api.post('/eventsub/subscriptions', raidSub(live[20], a.sid));
    expect(over.status).toBe(429);
    // Chat read as the token's own user costs nothing and still goes.
    expect((await fx.api.post('/eventsub/subscriptions', chatSub(live[20], fx.me, a.sid))).status).toBe(202);
    expect((await fx.api.get('/eventsub/subscriptions')).body).toMatchObject({ total_cost: 10, max_total_cost: 10 });
    expect((await fx.api.del(`/eventsub/subscriptions?id=${ids[0]}`)).status).toBe(204);
    expect((await fx.api.post('/eventsub/subscriptions', raidSub(live[20], a.sid))).status).toBe(202);
    a.c.close();
    await a.c.until(() => a.c.closed !== null);
    const b = await session();
    await expect.poll(async () => (await fx.sim.control.subscriptionCost(fx.me)).total_cost).toBe(0);
    expect((await fx.api.post('/eventsub/subscriptions', raidSub(live[10], b.sid))).status).toBe(202);
    expect(await fx.sim.control.subscriptionCost(fx.me)).toEqual({ total_cost: 1, peak_total_cost: 10, max_total_cost: 10 });
  });

  it("a ban revokes the reader's chat subscriptions in that channel with chat_user_banned and refuses new ones until lifted", async () => {
    const channel = live[7];
    const { c, sid } = await session();
    for (const type of ['channel.chat.message', 'channel.chat.clear']) await fx.api.post('/eventsub/subscriptions', sub(type, channel, sid));
    await fx.api.post('/eventsub/subscriptions', chatSub(live[8], fx.me, sid));
    expect((await fx.sim.control.banFromChat(channel, fx.me)).revoked).toBe(2);
    await c.until(() => c.of('revocation').length === 2);
    expect(c.of('revocation').map((f) => [f.payload.subscription.status, f.payload.subscription.condition.broadcaster_user_id])).toEqual([
      ['chat_user_banned', channel],
      ['chat_user_banned', channel],
    ]);
    expect((await fx.api.post('/eventsub/subscriptions', chatSub(channel, fx.me, sid))).status).toBe(403);
    await fx.sim.control.unbanFromChat(channel, fx.me);
    expect((await fx.api.post('/eventsub/subscriptions', chatSub(channel, fx.me, sid))).status).toBe(202);
  });
});

describe('chat badges', () => {
  it('lists global and channel badge sets with images the CDN serves', async () => {
    const global = await fx.api.get('/chat/badges/global');
    expect(global.status).toBe(200);
    const moderator = global.body.data.find((s: { set_id: string }) => s.set_id === 'moderator');
    expect(moderator.versions[0]).toMatchObject({ id: '1', title: 'Moderator', image_url_1x: expect.stringMatching(/\/badges\/v1\/.+\/1$/) });
    const channel = await fx.api.get(`/chat/badges?broadcaster_id=${live[0]}`);
    expect(channel.body.data.find((s: { set_id: string }) => s.set_id === 'subscriber').versions.map((v: { id: string }) => v.id)).toEqual([
      '0',
      '3',
      '6',
      '12',
    ]);
    expect((await fx.api.get('/chat/badges')).status).toBe(400);
    const image = await fetch(moderator.versions[0].image_url_2x);
    expect([image.status, image.headers.get('content-type')]).toEqual([200, 'image/png']);
  });
});
