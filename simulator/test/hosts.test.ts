import { describe, expect, it, vi } from 'vitest';
import { testMedia } from '../src/media.js';
import { simulatorFixture } from './helpers.js';

const fx = simulatorFixture();

async function image(url: string) {
  const r = await fetch(url);
  const body = Buffer.from(await r.arrayBuffer());
  return { status: r.status, type: r.headers.get('content-type'), body };
}

function pngSize(b: Buffer) {
  expect(b.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

describe('image CDN', () => {
  it('serves every emote of the answers at every scale and theme, at the template path', async () => {
    const global = (await fx.api.get('/chat/emotes/global')).body;
    const animated = global.data.find((e: any) => e.format.includes('animated'));
    const still = global.data.find((e: any) => !e.format.includes('animated'));
    const fill = (e: any, format: string, theme: string, scale: string) =>
      global.template.replace('{{id}}', e.id).replace('{{format}}', format).replace('{{theme_mode}}', theme).replace('{{scale}}', scale);
    const cases: [any, string, string, string, string, number][] = [
      [still, 'static', 'light', '1.0', 'image/png', 28],
      [still, 'static', 'dark', '3.0', 'image/png', 112],
      [still, 'default', 'dark', '2.0', 'image/png', 56],
      [animated, 'animated', 'dark', '2.0', 'image/gif', 56],
      [animated, 'default', 'light', '1.0', 'image/gif', 28],
    ];
    for (const [e, format, theme, scale, type, px] of cases) {
      const r = await image(fill(e, format, theme, scale));
      expect([r.status, r.type]).toEqual([200, type]);
      if (type === 'image/png') expect(pngSize(r.body)).toEqual([px, px]);
      else {
        expect(r.body.subarray(0, 6).toString()).toBe('GIF89a');
        expect([r.body.readUInt16LE(6), r.body.readUInt16LE(8)]).toEqual([px, px]);
        expect(r.body.at(-1)).toBe(0x3b);
      }
    }
    expect((await image(fill(still, 'animated', 'dark', '1.0'))).status).toBe(404);
    expect((await image(fill({ id: '999999999' }, 'static', 'dark', '1.0'))).status).toBe(404);
    expect((await image(global.data[0].images.url_1x)).status).toBe(200);
  });

  it('serves profile pictures, the default picture and stream previews', async () => {
    const users = (await fx.api.get('/users')).body.data;
    expect(pngSize((await image(users[0].profile_image_url)).body)).toEqual([300, 300]);
    const def = await image(`${fx.sim.urls.cdn}/user-default-pictures-uv/ebe4cd89-b4f4-4cd9-adac-2f30151b4209-profile_image-70x70.png`);
    expect(pngSize(def.body)).toEqual([70, 70]);
    const stream = (await fx.api.get('/streams?first=1')).body.data[0];
    const preview = await image(stream.thumbnail_url.replace('{width}', '320').replace('{height}', '180'));
    expect(pngSize(preview.body)).toEqual([320, 180]);
  });
});

describe('player host', () => {
  it('serves the embed script defining Twitch.Player', async () => {
    const r = await fetch(fx.sim.urls.playerScript);
    expect(r.headers.get('content-type')).toContain('javascript');
    const js = await r.text();
    expect(js).toContain('window.Twitch.Player=Player');
    for (const m of ['setMuted', 'getMuted', 'destroy', 'addEventListener']) expect(js).toContain(`Player.prototype.${m}=`);
  });

  it('in hostile mode, runs its escapes first and keeps their reports', async () => {
    await fx.sim.control.setPlayerConfig({ hostile: true });
    const js = await (await fetch(fx.sim.urls.playerScript)).text();
    expect(js.indexOf('Hostile mode')).toBeGreaterThanOrEqual(0);
    expect(js.indexOf('Hostile mode')).toBeLessThan(js.indexOf('window.Twitch.Player=Player'));
    const report = { attempt: 'bridge of the top page', outcome: 'blocked', detail: 'SecurityError', where: 'http://localhost:1421/' };
    expect((await fetch(`${fx.sim.urls.player}/escapes?report=${encodeURIComponent(JSON.stringify(report))}`)).status).toBe(204);
    expect((await fetch(`${fx.sim.urls.player}/escapes?report=nonsense`)).status).toBe(204);
    expect(await fx.sim.control.escapes()).toEqual([report]);
    const download = await fetch(`${fx.sim.urls.player}/escapes/download`);
    expect(download.headers.get('content-disposition')).toMatch(/^attachment/);
    await fx.sim.control.setPlayerConfig({ hostile: false });
    expect(await (await fetch(fx.sim.urls.playerScript)).text()).not.toContain('Hostile mode');
  });

  it.each([
    ['parent=localhost', 200, 'frame-ancestors http://localhost:* https://localhost:*'],
    ['parent=localhost&parent=example.com', 200, 'frame-ancestors http://localhost:* https://localhost:* http://example.com:* https://example.com:*'],
    ['parent=127.0.0.1', 400, null],
    ['parent=%3Cscript%3E', 400, null],
    ['', 200, "frame-ancestors 'none'"],
  ])('the frame for %s answers %i with its frame-ancestors policy', async (parents, status, csp) => {
    const login = (await fx.sim.control.channels(true))[0].login;
    const r = await fetch(`${fx.sim.urls.player}/?channel=${login}&${parents}`);
    expect(r.status).toBe(status);
    expect(r.headers.get('content-security-policy')).toBe(csp);
    if (status === 400) expect(await r.text()).toBe('parent query string value contains invalid domain name');
  });

  it('counts constructions per channel', async () => {
    const login = (await fx.sim.control.channels(true))[1].login;
    await fetch(`${fx.sim.urls.player}/?channel=${login}&parent=localhost`);
    await fetch(`${fx.sim.urls.player}/?channel=${login}&parent=localhost`);
    await fetch(`${fx.sim.urls.player}/destroyed?channel=${login}`, { method: 'POST' });
    expect((await fx.sim.control.players())[login]).toEqual({ constructed: 2, destroyed: 1 });
  });

  it('answers a playing player the test stream segment by segment, looping, and counts what it sent', async () => {
    const media = testMedia();
    const before = (await fx.sim.control.playerFeed()).sent;
    const live = (await fx.sim.control.channels(true))[0].login;
    const init = await fetch(`${fx.sim.urls.player}/media/init.mp4`);
    expect(init.headers.get('content-type')).toBe('video/mp4');
    // An init piece starts with its file type box; a segment with its fragment's boxes.
    expect(
      Buffer.from(await init.arrayBuffer())
        .subarray(4, 8)
        .toString(),
    ).toBe('ftyp');
    const count = media.segments.length;
    const segment = async (seq: number) =>
      Buffer.from(await (await fetch(`${fx.sim.urls.player}/feed?channel=${live}&frame=f1&seq=${seq}`)).arrayBuffer());
    const first = await segment(0);
    expect(['styp', 'moof']).toContain(first.subarray(4, 8).toString());
    expect((await segment(count)).equals(first)).toBe(true);
    expect((await segment(1)).equals(first)).toBe(false);
    expect((await fx.sim.control.playerFeed()).open).toBe(1);
    // A feed that asks for no next segment counts as stopped a few seconds later.
    await vi.waitFor(async () => expect((await fx.sim.control.playerFeed()).open).toBe(0), { timeout: 10_000 });
    const { sent, rate } = await fx.sim.control.playerFeed();
    expect(rate).toBe(media.bytesPerSecond);
    expect(sent - before).toBe(media.init.length + 2 * first.length + media.segments[1].bytes.length);
    // A stream that has ended has no next segment.
    const offline = (await fx.sim.control.channels(false))[0].login;
    expect((await fetch(`${fx.sim.urls.player}/feed?channel=${offline}`)).status).toBe(204);
    // A frame that is not playing asks with HEAD: the same answer, no bytes, not an open feed.
    expect((await fetch(`${fx.sim.urls.player}/feed?channel=${live}&frame=idle`, { method: 'HEAD' })).status).toBe(200);
    expect((await fetch(`${fx.sim.urls.player}/feed?channel=${offline}&frame=idle`, { method: 'HEAD' })).status).toBe(204);
    expect(await fx.sim.control.playerFeed()).toMatchObject({ open: 0, sent });
  });

  it("takes the players' modes and refuses values it does not know", async () => {
    await expect(fx.sim.control.setPlayerConfig({ endsWith: 'gone' as never })).rejects.toThrow(/endsWith/);
    await expect(fx.sim.control.setPlayerConfig({ lookupLagSeconds: -1 })).rejects.toThrow(/lookupLagSeconds/);
    expect(await fx.sim.control.setPlayerConfig({ endsWith: 'ended', lookupLagSeconds: 90 })).toEqual({
      refuseUnmute: false,
      endsWith: 'ended',
      lookupLagSeconds: 90,
      hostile: false,
    });
    expect(await fx.sim.control.setPlayerConfig({ endsWith: 'offline', lookupLagSeconds: 0 })).toMatchObject({
      endsWith: 'offline',
      lookupLagSeconds: 0,
    });
  });

  it('reports the latest live frame of a channel and forgets a frame once it is unloaded', async () => {
    const login = (await fx.sim.control.channels(true))[2].login;
    const report = (frame: string, state: Record<string, unknown>) =>
      fetch(`${fx.sim.urls.player}/report`, { method: 'POST', body: JSON.stringify({ frame, login, ...state }) });
    expect((await report('a', { width: 320, height: 180, playing: false, muted: true, visible: true })).status).toBe(204);
    expect((await report('b', { width: 640, height: 360, playing: true, muted: false, visible: true })).status).toBe(204);
    expect((await fx.sim.control.players())[login]).toMatchObject({ width: 640, height: 360, playing: true, muted: false });
    await fetch(`${fx.sim.urls.player}/destroyed?channel=${login}&frame=b`, { method: 'POST' });
    expect((await fx.sim.control.players())[login]).toMatchObject({ width: 320, height: 180, playing: false, muted: true });
    expect((await fetch(`${fx.sim.urls.player}/report`, { method: 'POST', body: '{"frame":1}' })).status).toBe(400);
  });
});

describe('faults and the request log', () => {
  it.each([
    [{ mode: 'status', status: 503 }, (r: Response) => expect(r.status).toBe(503)],
    [
      { mode: 'garbage' },
      async (r: Response) => {
        expect(r.status).toBe(200);
        await expect(r.json()).rejects.toThrow();
      },
    ],
  ] as const)('the next call fails as told: %j', async (fault, check) => {
    await fx.sim.control.addFault({ host: 'api', path: '/helix/streams', ...fault });
    const headers = { Authorization: `Bearer ${fx.api.token.access_token}`, 'Client-Id': fx.sim.clientId };
    await check(await fetch(`${fx.sim.urls.api}/streams`, { headers }));
    expect((await fetch(`${fx.sim.urls.api}/streams`, { headers })).status).toBe(200);
  });

  it('a hanging call never answers', async () => {
    await fx.sim.control.addFault({ host: 'api', path: '/helix/users', mode: 'hang' });
    const ctl = new AbortController();
    const pending = fetch(`${fx.sim.urls.api}/users`, { signal: ctl.signal, headers: { 'Client-Id': fx.sim.clientId } });
    const raced = await Promise.race([pending.then(() => 'answered'), new Promise((r) => setTimeout(() => r('hung'), 300))]);
    ctl.abort();
    await pending.catch(() => {});
    expect(raced).toBe('hung');
  });

  it('an EventSub upgrade can be refused', async () => {
    await fx.sim.control.addFault({ host: 'eventsub', path: '/ws', status: 503 });
    const { default: WebSocket } = await import('ws');
    const ws = new WebSocket(fx.sim.urls.eventsub);
    const err = await new Promise<Error>((r) => ws.on('error', r));
    expect(err.message).toContain('503');
  });

  it('a delayed call is answered as usual, after calls sent later', async () => {
    await fx.sim.control.addFault({ host: 'api', path: '/helix/users', mode: 'delay', seconds: 0.5 });
    const headers = { Authorization: `Bearer ${fx.api.token.access_token}`, 'Client-Id': fx.sim.clientId };
    await fx.sim.control.clearRequests();
    const order: string[] = [];
    const late = fetch(`${fx.sim.urls.api}/users`, { headers }).then(async (r) => {
      order.push('delayed');
      return r;
    });
    await expect.poll(() => fx.sim.control.requests({ path: '/helix/users' }).then((l) => l.length)).toBe(1);
    const prompt = await fetch(`${fx.sim.urls.api}/users`, { headers });
    order.push('prompt');
    const answer = await late;
    expect(order).toEqual(['prompt', 'delayed']);
    expect(answer.status).toBe(200);
    expect((await answer.json()).data[0].id).toBe(fx.api.token.user_id);
    expect(prompt.status).toBe(200);
  });

  describe('outages', () => {
    const users = () =>
      fetch(`${fx.sim.urls.api}/users`, {
        headers: { Authorization: `Bearer ${fx.api.token.access_token}`, 'Client-Id': fx.sim.clientId },
      });

    it.each([
      ['refuse', async () => expect(users()).rejects.toThrow()],
      [
        '503',
        async () => {
          const r = await users();
          expect(r.status).toBe(503);
          expect(await r.json()).toMatchObject({ error: 'Service Unavailable', status: 503 });
        },
      ],
      [
        '429',
        async () => {
          const r = await users();
          expect(r.status).toBe(429);
          expect(r.headers.get('ratelimit-remaining')).toBe('0');
        },
      ],
    ] as const)('%s: the host fails every request until the outage is over, then answers again', async (mode, check) => {
      await fx.sim.control.startOutage({ host: 'api', mode, seconds: 0.6 });
      await check();
      await check();
      // Other hosts are not affected.
      expect((await fetch(`${fx.sim.urls.cdn}/user-default-pictures-uv/x.png`)).status).not.toBe(503);
      await expect.poll(async () => (await users().catch(() => null))?.status ?? 0, { timeout: 5000, interval: 100 }).toBe(200);
      expect(await fx.sim.control.outages()).toEqual([]);
    });

    it('an EventSub outage refuses the upgrade; ending outages restores it', async () => {
      await fx.sim.control.startOutage({ host: 'eventsub', mode: '503', seconds: 600 });
      const { default: WebSocket } = await import('ws');
      const refused = new WebSocket(fx.sim.urls.eventsub);
      expect((await new Promise<Error>((r) => refused.on('error', r))).message).toContain('503');
      await fx.sim.control.endOutages();
      const ws = new WebSocket(fx.sim.urls.eventsub);
      const frame = await new Promise<string>((r) => ws.once('message', (d) => r(String(d))));
      expect(JSON.parse(frame).metadata.message_type).toBe('session_welcome');
      ws.close();
    });
  });

  it('logs header names and query keys but never a token value', async () => {
    await fx.sim.control.clearRequests();
    await fx.api.get(`/users?id=${fx.api.token.user_id}`);
    await fetch(`${fx.sim.urls.identity}/oauth2/validate`, { headers: { Authorization: `OAuth ${fx.api.token.access_token}` } });
    const log = await fx.sim.control.requests();
    expect(log.map((e) => [e.host, e.method, e.path, e.status])).toEqual([
      ['api', 'GET', '/helix/users', 200],
      ['identity', 'GET', '/oauth2/validate', 200],
    ]);
    expect(log[0].query).toEqual({ id: [fx.api.token.user_id] });
    expect(log[0].headers).toEqual(expect.arrayContaining(['authorization', 'client-id']));
    expect(JSON.stringify(log)).not.toContain(fx.api.token.access_token);
  });

  it('a channel going offline leaves the streams answer and the followed list', async () => {
    const [first] = (await fx.api.get(`/streams/followed?user_id=${fx.api.token.user_id}&first=1`)).body.data;
    await fx.sim.control.setChannel(first.user_id, { is_live: false });
    expect((await fx.api.get(`/streams?user_id=${first.user_id}`)).body.data).toEqual([]);
    const [next] = (await fx.api.get(`/streams/followed?user_id=${fx.api.token.user_id}&first=1`)).body.data;
    expect(next.user_id).not.toBe(first.user_id);
    await fx.sim.control.setChannel(first.user_id, { is_live: true, viewer_count: 5 });
    expect((await fx.api.get(`/streams?user_id=${first.user_id}`)).body.data[0].viewer_count).toBe(5);
  });
});
