import { describe, expect, it } from 'vitest';
import { asLookupSees, COLLECTOR_EMOTES, noteLiveChange, type Channel } from '../src/catalogue.js';
import { helix, simulatorFixture } from './helpers.js';

const fx = simulatorFixture();

const ids = (page: { data: { user_id: string }[] }) => page.data.map((s) => s.user_id);

describe('a live service under the pages', () => {
  it('viewer counts drift by themselves', async () => {
    const before = new Map((await fx.sim.control.channels(true)).map((c) => [c.id, c.viewer_count]));
    await expect
      .poll(async () => (await fx.sim.control.channels(true)).filter((c) => c.viewer_count !== before.get(c.id)).length, { timeout: 10_000 })
      .toBeGreaterThan(10);
  });

  it('pages by position in the live order: a move between two pages repeats one channel and skips another', async () => {
    await fx.sim.control.setViewerDrift(0);
    try {
      const first = (await fx.api.get(`/streams/followed?user_id=${fx.me}&first=100`)).body;
      const page1 = ids(first);
      // A channel from the second page becomes the most watched just before the second page is asked for.
      const full = [...page1, ...ids((await fx.api.get(`/streams/followed?user_id=${fx.me}&first=100&after=${first.pagination.cursor}`)).body)];
      const climber = full[150];
      await fx.sim.control.moveViewers(climber, 10_000_000, { beforeNextPage: true });
      const second = (await fx.api.get(`/streams/followed?user_id=${fx.me}&first=100&after=${first.pagination.cursor}`)).body;
      expect(ids(second)[0]).toBe(page1[99]);
      expect(ids(second)).not.toContain(climber);
      expect(page1).not.toContain(climber);
      // Now it leads the list.
      expect(ids((await fx.api.get(`/streams/followed?user_id=${fx.me}&first=1`)).body)).toEqual([climber]);
    } finally {
      await fx.reset();
    }
  });

  it.each([
    [{ viewer_count: 0 }, 400],
    [{ viewer_count: 1.5 }, 400],
  ])('moving viewers refuses %j', async (body, status) => {
    const [c] = await fx.sim.control.channels(true);
    const r = await fetch(`${fx.sim.urls.control}/channels/${c.id}/viewers`, { method: 'POST', body: JSON.stringify(body) });
    expect(r.status).toBe(status);
  });

  it('the emote collector owns several pages of emotes, each page with a cursor to the next', async () => {
    const collector = await fx.sim.control.emoteCollector();
    const own = await helix(fx.sim, await fx.sim.control.mintToken({ userId: collector.id }));
    const sizes: number[] = [];
    const seen = new Set<string>();
    let after = '';
    for (;;) {
      const r = await own.get(`/chat/emotes/user?user_id=${collector.id}${after ? `&after=${after}` : ''}`);
      expect(r.status).toBe(200);
      sizes.push(r.body.data.length);
      for (const e of r.body.data) seen.add(e.id);
      if (!r.body.pagination.cursor) break;
      after = r.body.pagination.cursor;
    }
    expect(sizes).toEqual([100, 100, 100, 100, COLLECTOR_EMOTES - 400]);
    expect(seen.size).toBe(COLLECTOR_EMOTES);
    expect((await own.get('/users')).body.data[0].login).toBe('quorvista_collector');
  });
});

describe('a streams lookup that lags behind the players', () => {
  it.each([
    // [went live (true) or offline, seconds since, lag] → what the lookup says
    [false, 10, 90, true],
    [false, 89, 90, true],
    [false, 90, 90, false],
    [true, 30, 90, false],
    [true, 120, 90, true],
    [false, 1, 0, false],
  ])('went live=%s %i s ago, lag %i s: the lookup says live=%s', (nowLive, ago, lag, seen) => {
    const c = {
      is_live: !nowLive,
      started_at: nowLive ? '' : '2026-01-01T00:00:00Z',
      stream_id: nowLive ? '' : '1',
      viewer_count: nowLive ? 0 : 5,
    } as Channel;
    noteLiveChange(c, 1_000_000);
    Object.assign(c, {
      is_live: nowLive,
      started_at: nowLive ? '2026-01-02T00:00:00Z' : '',
      stream_id: nowLive ? '2' : '',
      viewer_count: nowLive ? 1 : 0,
    });
    const seenAs = asLookupSees(c, lag, 1_000_000 + ago * 1000);
    expect(seenAs.is_live).toBe(seen);
    // Seen as before the change: the stream it had then, whole.
    if (seen !== nowLive) expect(seenAs.stream_id).toBe(nowLive ? '' : '1');
  });

  it('lists a channel that just went offline while the lag lasts, and not once the lag is off', async () => {
    const [c] = await fx.sim.control.channels(true);
    await fx.sim.control.setPlayerConfig({ lookupLagSeconds: 600 });
    try {
      await fx.sim.control.setChannel(c.login, { is_live: false });
      expect(ids((await fx.api.get(`/streams?user_id=${c.id}`)).body)).toEqual([c.id]);
      await fx.sim.control.setPlayerConfig({ lookupLagSeconds: 0 });
      expect(ids((await fx.api.get(`/streams?user_id=${c.id}`)).body)).toEqual([]);
    } finally {
      await fx.reset();
    }
  });
});
