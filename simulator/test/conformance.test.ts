import { describe, expect, it } from 'vitest';
import { Client, chatSub, form, helix, simulatorFixture } from './helpers.js';
import {
  CHANNEL_EMOTE,
  CHAT_EVENT,
  GLOBAL_EMOTE,
  HELIX_ERROR,
  IDENTITY_ERROR,
  SEARCH_CHANNEL,
  STREAM,
  SUBSCRIPTION,
  USER,
  USER_EMOTE,
  expectShape,
} from './shape.js';
import type { Shape } from './shape.js';

const fx = simulatorFixture();

const TEMPLATE = /\/emoticons\/v2\/\{\{id\}\}\/\{\{format\}\}\/\{\{theme_mode\}\}\/\{\{scale\}\}$/;

describe('Helix answers have the service shapes', () => {
  const cases: [string, () => string, Shape, ((b: any) => void)?][] = [
    ['own user', () => '/users', { data: [USER] }, (b) => expect(b.data).toHaveLength(1)],
    ['users by repeated id', () => `/users?id=${fx.me}&id=nope`, { data: [USER] }, (b) => expect(b.data.map((u: any) => u.id)).toEqual([fx.me])],
    [
      'channel search',
      () => '/search/channels?query=a&first=10&live_only=true',
      { data: [SEARCH_CHANNEL], pagination: 'object' },
      (b) => {
        expect(b.data.length).toBeLessThanOrEqual(10);
        expect(b.data.every((c: any) => c.is_live && c.started_at !== '' && c.tag_ids.length === 0)).toBe(true);
      },
    ],
    ['streams of a user', () => '/streams?user_id=x', { data: [STREAM], pagination: 'object' }, (b) => expect(b.data).toEqual([])],
    [
      'followed streams',
      () => `/streams/followed?user_id=${fx.me}`,
      { data: [STREAM], pagination: { cursor: 'string' } },
      (b) => expect(b.data).toHaveLength(100),
    ],
    ['followers of a channel', () => `/channels/followers?broadcaster_id=${fx.me}`, { total: 'integer', data: 'array', pagination: 'object' }],
    ['global emotes', () => '/chat/emotes/global', { data: [GLOBAL_EMOTE], template: 'string' }, (b) => expect(b.template).toMatch(TEMPLATE)],
    [
      'channel emotes',
      () => `/chat/emotes?broadcaster_id=${fx.me}`,
      { data: [CHANNEL_EMOTE], template: 'string' },
      (b) => expect(b.data.length).toBeGreaterThan(0),
    ],
    [
      'user emotes',
      () => `/chat/emotes/user?user_id=${fx.me}`,
      { data: [USER_EMOTE], template: 'string', pagination: 'object' },
      (b) => {
        expect(b.data.some((e: any) => 'images' in e || 'tier' in e)).toBe(false);
        expect(new Set(b.data.map((e: any) => e.emote_type))).toEqual(
          new Set([
            'none',
            'bitstier',
            'follower',
            'subscriptions',
            'channelpoints',
            'rewards',
            'hypetrain',
            'prime',
            'turbo',
            'smilies',
            'globals',
            'owl2019',
            'twofactor',
            'limitedtime',
          ]),
        );
      },
    ],
  ];
  it.each(cases)('%s', async (_name, path, shape, extra) => {
    const r = await fx.api.get(path());
    expect(r.status).toBe(200);
    expect(r.headers.get('ratelimit-limit')).toBe('800');
    expect(Number(r.headers.get('ratelimit-remaining'))).toBeGreaterThanOrEqual(0);
    expect(Number(r.headers.get('ratelimit-reset'))).toBeGreaterThan(Date.now() / 1000 - 1);
    expectShape(r.body, shape);
    extra?.(r.body);
  });

  it('search of an offline channel has is_live false and an empty started_at, and a picture as thumbnail', async () => {
    const offline = (await fx.sim.control.channels(false)).find((c) => c.login !== 'quorvista_demo')!;
    const r = await fx.api.get(`/search/channels?query=${offline.login}`);
    const hit = r.body.data.find((c: any) => c.id === offline.id);
    expect(hit).toMatchObject({ is_live: false, started_at: '' });
    expect(hit.thumbnail_url).toMatch(/profile_image-300x300\.png$/);
    expect(r.body.pagination).toEqual({});
  });

  it('followed streams page 100/100/50 by cursor, each sorted by viewers, ending with pagination {}', async () => {
    const sizes: number[] = [];
    let cursor: string | undefined;
    do {
      const r = await fx.api.get(`/streams/followed?user_id=${fx.me}&first=100${cursor ? `&after=${cursor}` : ''}`);
      sizes.push(r.body.data.length);
      const v = r.body.data.map((s: any) => s.viewer_count);
      expect(v).toEqual([...v].sort((a: number, b: number) => b - a));
      cursor = r.body.pagination.cursor;
      if (!cursor) expect(r.body.pagination).toEqual({});
    } while (cursor);
    expect(sizes).toEqual([100, 100, 50]);
  });

  it('a stream thumbnail keeps the literal {width}x{height}', async () => {
    const r = await fx.api.get('/streams?first=1');
    expect(r.body.data[0].thumbnail_url).toContain('-{width}x{height}.jpg');
    expect(r.body.data[0].type).toBe('live');
  });
});

describe('Helix refusals carry the error body', () => {
  const cases: [string, () => Promise<{ status: number; body: any }>, number][] = [
    [
      'no token',
      () =>
        fetch(`${fx.sim.urls.api}/users`, { headers: { 'Client-Id': fx.sim.clientId } }).then(async (r) => ({
          status: r.status,
          body: await r.json(),
        })),
      401,
    ],
    [
      'wrong client id',
      () =>
        fetch(`${fx.sim.urls.api}/users`, { headers: { 'Client-Id': 'x'.repeat(30), Authorization: `Bearer ${fx.api.token.access_token}` } }).then(
          async (r) => ({ status: r.status, body: await r.json() }),
        ),
      401,
    ],
    [
      'unknown token',
      () =>
        fetch(`${fx.sim.urls.api}/users`, { headers: { 'Client-Id': fx.sim.clientId, Authorization: 'Bearer abc' } }).then(async (r) => ({
          status: r.status,
          body: await r.json(),
        })),
      401,
    ],
    ['search without query', () => fx.api.get('/search/channels'), 400],
    ['first over 100', () => fx.api.get('/streams?first=101'), 400],
    ['bad stream type', () => fx.api.get('/streams?type=vod'), 400],
    ['followed streams of another user', () => fx.api.get('/streams/followed?user_id=1'), 401],
    ['user emotes of another user', () => fx.api.get('/chat/emotes/user?user_id=1'), 401],
    ['channel emotes without broadcaster', () => fx.api.get('/chat/emotes'), 400],
    ['more than 100 ids', () => fx.api.get(`/users?${Array.from({ length: 101 }, (_, i) => `id=${i}`).join('&')}`), 400],
    ['delete without id', () => fx.api.del('/eventsub/subscriptions'), 400],
    ['delete of an unknown subscription', () => fx.api.del('/eventsub/subscriptions?id=nope'), 404],
    ['message over 500 characters', () => fx.api.post('/chat/messages', { broadcaster_id: fx.me, sender_id: fx.me, message: 'x'.repeat(501) }), 422],
    ['message as somebody else', () => fx.api.post('/chat/messages', { broadcaster_id: fx.me, sender_id: '1', message: 'hi' }), 401],
    [
      'for_source_only with a user token',
      () => fx.api.post('/chat/messages', { broadcaster_id: fx.me, sender_id: fx.me, message: 'hi', for_source_only: true }),
      400,
    ],
  ];
  it.each(cases)('%s', async (_n, call, status) => {
    const r = await call();
    expect(r.status).toBe(status);
    expectShape(r.body, HELIX_ERROR);
    expect(r.body.status).toBe(status);
  });

  it('a token without a scope is refused where the scope is needed', async () => {
    const weak = await helix(fx.sim, await fx.sim.control.mintToken({ scopes: [] }));
    expect((await weak.get(`/streams/followed?user_id=${fx.me}`)).status).toBe(401);
    expect((await weak.get('/users')).status).toBe(200);
  });

  it('followers: total for anyone, the list only for the broadcaster with the moderator scope', async () => {
    const other = (await fx.sim.control.channels(true))[0];
    const r = await fx.api.get(`/channels/followers?broadcaster_id=${other.id}`);
    expect(r.body).toEqual({ total: other.follower_total, data: [], pagination: {} });
    const mod = await helix(fx.sim, await fx.sim.control.mintToken({ scopes: ['moderator:read:followers'] }));
    const own = await mod.get(`/channels/followers?broadcaster_id=${fx.me}&first=5`);
    expect(own.body.data).toHaveLength(5);
    expectShape(own.body.data, [{ user_id: 'string', user_name: 'string', user_login: 'string', followed_at: 'string' }]);
  });
});

describe('CORS', () => {
  it('answers the preflight of an authorised fetch and exposes the rate-limit headers', async () => {
    const pre = await fetch(`${fx.sim.urls.api}/users`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'http://localhost:1420',
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'authorization,client-id',
      },
    });
    expect(pre.status).toBe(204);
    expect(pre.headers.get('access-control-allow-origin')).toBe('*');
    expect(pre.headers.get('access-control-allow-headers')).toBe('Authorization, Client-Id, Content-Type');
    expect(pre.headers.get('access-control-allow-methods')).toContain('DELETE');
    const r = await fx.api.get('/users');
    expect(r.headers.get('access-control-expose-headers')).toContain('Ratelimit-Remaining');
  });
});

describe('identity answers', () => {
  it('device, token and validate bodies', async () => {
    const dev = await form(`${fx.sim.urls.identity}/oauth2/device`, { client_id: fx.sim.clientId, scopes: 'user:read:chat user:write:chat' });
    expectShape(dev.body, { device_code: 'string', expires_in: 'integer', interval: 'integer', user_code: 'string', verification_uri: 'string' });
    expect(dev.body.verification_uri).toContain(`device-code=${dev.body.user_code}`);
    const pending = await form(`${fx.sim.urls.identity}/oauth2/token`, {
      client_id: fx.sim.clientId,
      device_code: dev.body.device_code,
      grant_type: 'urn:ietf:params:oauth:grant-type:device_code',
    });
    expect(pending).toEqual({ status: 400, body: { status: 400, message: 'authorization_pending' } });
    const v = await fetch(`${fx.sim.urls.identity}/oauth2/validate`, { headers: { Authorization: `OAuth ${fx.api.token.access_token}` } });
    expectShape(await v.json(), { client_id: 'string', login: 'string', scopes: ['string'], user_id: 'string', expires_in: 'integer' });
    const bad = await fetch(`${fx.sim.urls.identity}/oauth2/validate`, { headers: { Authorization: 'OAuth nope' } });
    expect(bad.status).toBe(401);
    expectShape(await bad.json(), IDENTITY_ERROR);
  });
});

describe('EventSub frames', () => {
  it('welcome, subscription answer and notification have the service shapes', async () => {
    const c = new Client(fx.sim.urls.eventsub);
    try {
      const sid = await c.welcome();
      expectShape(c.frames[0], {
        metadata: { message_id: 'string', message_type: 'string', message_timestamp: 'string' },
        payload: { session: { id: 'string', status: 'string', connected_at: 'string', keepalive_timeout_seconds: 'integer', reconnect_url: 'null' } },
      });
      expect(c.frames[0].metadata.message_timestamp).toMatch(/\.\d{9}Z$/);
      const live = (await fx.sim.control.channels(true))[3];
      const r = await fx.api.post('/eventsub/subscriptions', chatSub(live.id, fx.me, sid));
      expect(r.status).toBe(202);
      expectShape(r.body, { data: [SUBSCRIPTION], total: 'integer', total_cost: 'integer', max_total_cost: 'integer' });
      expect(r.body.data[0].status).toBe('enabled');
      expect(r.body.max_total_cost).toBe(10);
      await fx.sim.control.injectChat({ broadcaster_id: live.id, text: 'hello SimSmile' });
      await c.until(() => c.of('notification').length > 0);
      const n = c.of('notification')[0];
      expectShape(n, {
        metadata: {
          message_id: 'string',
          message_type: 'string',
          message_timestamp: 'string',
          subscription_type: 'string',
          subscription_version: 'string',
        },
        payload: {
          subscription: {
            id: 'string',
            status: 'string',
            type: 'string',
            version: 'string',
            cost: 'integer',
            condition: 'object',
            transport: { method: 'string', session_id: 'string' },
            created_at: 'string',
          },
          event: CHAT_EVENT,
        },
      });
      expect(n.payload.event.message.fragments.map((f: any) => f.type)).toEqual(['text', 'emote']);
      expectShape(n.payload.event.message.fragments[1].emote, { id: 'string', emote_set_id: 'string', owner_id: 'string', format: ['string'] });
      const list = await fx.api.get('/eventsub/subscriptions');
      expectShape(list.body, { data: [SUBSCRIPTION], total: 'integer', total_cost: 'integer', max_total_cost: 'integer', pagination: 'object' });
    } finally {
      c.close();
    }
  });
});
