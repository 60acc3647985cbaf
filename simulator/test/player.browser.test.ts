// The player stand-in in a real browser (Debian's chromium through playwright-core): the parent
// check, the events and the mute state. Skipped where no chromium is installed.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { RunningSimulator } from '../src/index.js';
import { start } from './helpers.js';

const CHROMIUM = '/usr/bin/chromium';
const available = existsSync(CHROMIUM);

let sim: RunningSimulator;
let page: http.Server;
let pageUrl: string;
let browser: any;

beforeAll(async () => {
  if (!available) return;
  sim = await start();
  page = http.createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><body><div id="p" style="width:480px;height:320px"></div>
<script src="${sim.urls.playerScript}"></script></body>`);
  });
  await new Promise<void>((r) => page.listen(0, '127.0.0.1', r));
  pageUrl = `http://localhost:${(page.address() as AddressInfo).port}/`;
  const { chromium } = await import('playwright-core');
  browser = await chromium.launch({ executablePath: CHROMIUM });
}, 30_000);

afterAll(async () => {
  await browser?.close();
  page?.close();
  await sim?.stop();
});

async function open(parent: string[], channel: string) {
  const tab = await browser.newPage();
  await tab.goto(pageUrl);
  await tab.evaluate(
    ({ parent, channel }: { parent: string[]; channel: string }) => {
      const w = window as any;
      w.events = [];
      w.player = new w.Twitch.Player('p', { channel, parent, muted: true, autoplay: true, width: '100%', height: '100%' });
      for (const e of ['ready', 'play', 'playing', 'pause', 'online', 'offline', 'ended', 'playbackBlocked'])
        w.player.addEventListener(e, () => w.events.push(e));
    },
    { parent, channel },
  );
  return tab;
}

describe.skipIf(!available)('player stand-in in a browser', () => {
  it('plays when the page host is a parent: ready, starts muted, unmutes only on request', async () => {
    const login = (await sim.control.channels(true))[0].login;
    const tab = await open(['localhost'], login);
    await tab.waitForFunction(() => (window as any).events.includes('playing'));
    expect(await tab.evaluate(() => (window as any).events)).toEqual(['ready', 'online', 'play', 'playing']);
    expect(await tab.evaluate(() => (window as any).player.getMuted())).toBe(true);
    await tab.evaluate(() => (window as any).player.setMuted(false));
    await tab.waitForFunction(() => (window as any).player.getMuted() === false);
    await tab.evaluate(() => (window as any).player.setMuted(true));
    expect(await tab.evaluate(() => (window as any).player.getMuted())).toBe(true);
    await tab.evaluate(() => (window as any).player.destroy());
    expect(await tab.evaluate(() => document.querySelectorAll('iframe').length)).toBe(0);
    await tab.close();
  }, 20_000);

  it('plays the test stream in a <video> fed by a MediaSource: pictures advance, muted until asked', async () => {
    const login = (await sim.control.channels(true))[4].login;
    const tab = await open(['localhost'], login);
    await tab.waitForFunction(() => (window as any).events.includes('playing'));
    const frame = tab.frames().find((f: any) => f.url().includes(`channel=${login}`));
    const probe = () =>
      frame.evaluate(() => {
        const v = document.querySelector('video')!;
        return {
          frames: v.getVideoPlaybackQuality().totalVideoFrames,
          time: v.currentTime,
          muted: v.muted,
          paused: v.paused,
          source: (window as any).playerMediaSource instanceof MediaSource && v.src.startsWith('blob:'),
        };
      });
    const first = await probe();
    expect(first).toMatchObject({ muted: true, paused: false, source: true });
    await vi.waitFor(async () => expect((await probe()).frames).toBeGreaterThan(first.frames + 25), { timeout: 20_000 });
    await tab.evaluate(() => (window as any).player.setMuted(false));
    await vi.waitFor(async () => expect(await probe()).toMatchObject({ muted: false, paused: false }), { timeout: 10_000 });
    await tab.close();
  }, 40_000);

  it('a player told to end as pause + ended says nothing when the stream returns, and plays when asked', async () => {
    await sim.control.setPlayerConfig({ endsWith: 'ended' });
    const login = (await sim.control.channels(true))[6].login;
    const tab = await open(['localhost'], login);
    const events = () => tab.evaluate(() => (window as any).events);
    try {
      await tab.waitForFunction(() => (window as any).events.includes('playing'));
      const seen = (await events()).length;
      await sim.control.setChannel(login, { is_live: false });
      await vi.waitFor(async () => expect((await events()).slice(seen)).toEqual(['pause', 'ended']), { timeout: 10_000 });
      expect(await tab.evaluate(() => (window as any).player.getEnded())).toBe(true);
      await sim.control.setChannel(login, { is_live: true });
      // It notices by itself (a probe every two seconds) but says nothing: the page has to ask.
      await vi.waitFor(
        async () => {
          await tab.evaluate(() => (window as any).player.play());
          expect((await events()).slice(seen + 2)).toEqual(['play', 'playing']);
        },
        { timeout: 15_000, interval: 1000 },
      );
      expect(await tab.evaluate(() => (window as any).player.getEnded())).toBe(false);
    } finally {
      await sim.control.setPlayerConfig({ endsWith: 'offline' });
      await sim.control.setChannel(login, { is_live: true });
      await tab.close();
    }
  }, 60_000);

  it('downloads its test feed while playing, and stops when paused or destroyed', async () => {
    const feed = () => sim.control.playerFeed();
    const login = (await sim.control.channels(true))[3].login;
    const tab = await open(['localhost'], login);
    await tab.waitForFunction(() => (window as any).events.includes('playing'));
    await vi.waitFor(async () => expect((await feed()).open).toBe(1), { timeout: 10_000 });
    const sent = (await feed()).sent;
    await vi.waitFor(async () => expect((await feed()).sent).toBeGreaterThan(sent), { timeout: 10_000 });

    await tab.evaluate(() => (window as any).player.pause());
    await vi.waitFor(async () => expect((await feed()).open).toBe(0), { timeout: 10_000 });
    await tab.evaluate(() => (window as any).player.play());
    await vi.waitFor(async () => expect((await feed()).open).toBe(1), { timeout: 10_000 });
    await tab.evaluate(() => (window as any).player.destroy());
    await vi.waitFor(async () => expect((await feed()).open).toBe(0), { timeout: 10_000 });
    await tab.close();
  }, 40_000);

  it('stops and says offline when the stream it plays ends, and plays again once the channel is live again', async () => {
    const feed = () => sim.control.playerFeed();
    const login = (await sim.control.channels(true))[5].login;
    const tab = await open(['localhost'], login);
    const eventsSince = (n: number) => tab.evaluate((k: number) => (window as any).events.slice(k), n);
    await tab.waitForFunction(() => (window as any).events.includes('playing'));
    await vi.waitFor(async () => expect((await feed()).open).toBe(1), { timeout: 10_000 });

    let seen = (await eventsSince(0)).length;
    await sim.control.setChannel(login, { is_live: false });
    await vi.waitFor(async () => expect(await eventsSince(seen)).toEqual(['pause', 'offline']), { timeout: 10_000 });
    await vi.waitFor(async () => expect((await feed()).open).toBe(0), { timeout: 10_000 });
    expect(await tab.evaluate(() => (window as any).player.isPaused())).toBe(true);

    seen += 2;
    await sim.control.setChannel(login, { is_live: true });
    await vi.waitFor(async () => expect(await eventsSince(seen)).toEqual(['online', 'play', 'playing']), { timeout: 15_000 });
    expect(await tab.evaluate(() => (window as any).player.isPaused())).toBe(false);
    await vi.waitFor(async () => expect((await feed()).open).toBe(1), { timeout: 10_000 });
    await tab.close();
  }, 60_000);

  it('a player of an offline channel says online and starts when the channel goes live, and notices it end while paused', async () => {
    const login = (await sim.control.channels(false)).find((c) => c.login !== 'quorvista_demo')!.login;
    const tab = await open(['localhost'], login);
    const events = () => tab.evaluate(() => (window as any).events);
    await vi.waitFor(async () => expect(await events()).toEqual(['ready', 'offline']), { timeout: 10_000 });
    try {
      await sim.control.setChannel(login, { is_live: true });
      await vi.waitFor(async () => expect(await events()).toEqual(['ready', 'offline', 'online', 'play', 'playing']), { timeout: 15_000 });
      await tab.evaluate(() => (window as any).player.pause());
      await sim.control.setChannel(login, { is_live: false });
      await vi.waitFor(async () => expect((await events()).slice(5)).toEqual(['pause', 'offline']), { timeout: 15_000 });
    } finally {
      await sim.control.setChannel(login, { is_live: false });
      await tab.close();
    }
  }, 60_000);

  it('refuses to play when the page host is not a parent', async () => {
    const login = (await sim.control.channels(true))[1].login;
    const tab = await open(['example.com'], login);
    await new Promise((r) => setTimeout(r, 1000));
    expect(await tab.evaluate(() => (window as any).events)).toEqual([]);
    await tab.close();
  }, 20_000);

  it('an unmute the browser would block keeps the player muted and says so', async () => {
    await sim.control.setPlayerConfig({ refuseUnmute: true });
    const login = (await sim.control.channels(true))[2].login;
    const tab = await open(['localhost'], login);
    await tab.waitForFunction(() => (window as any).events.includes('ready'));
    await tab.evaluate(() => (window as any).player.setMuted(false));
    await tab.waitForFunction(() => (window as any).events.includes('playbackBlocked'));
    expect(await tab.evaluate(() => (window as any).player.getMuted())).toBe(true);
    await sim.control.setPlayerConfig({ refuseUnmute: false });
    await tab.close();
  }, 20_000);
});
