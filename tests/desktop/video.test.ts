// Real video in the real window: every tile's player frame holds a <video> fed by a MediaSource
// with the stand-in's H.264 + AAC stream, the engine says it can play that, decodes pictures, and
// exactly one tile plays with its sound on. Run with four and with nine streams open.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator } from '../../simulator/src/index.ts';
import { appSession } from './appSession';
import { elementId, type Session, waitFor } from './harness';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
const TYPE = 'video/mp4; codecs="avc1.42E01E,mp4a.40.2"';

/** What a frame holding a <video> says of it; null in a frame without one. */
const PROBE = `const v = document.querySelector('video');
if (!v) return null;
const q = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : null;
const source = window.playerMediaSource;
return {
  href: location.href,
  canPlay: typeof MediaSource === 'function' && MediaSource.isTypeSupported(${JSON.stringify(TYPE)}),
  mediaSource: typeof MediaSource === 'function' && source instanceof MediaSource && source.readyState === 'open' && v.src.startsWith('blob:'),
  frames: q ? q.totalVideoFrames : (v.webkitDecodedFrameCount ?? -1),
  audioBytes: v.webkitAudioDecodedByteCount ?? -1,
  muted: v.muted,
  paused: v.paused,
  time: v.currentTime,
};`;

interface Probe {
  href: string;
  canPlay: boolean;
  mediaSource: boolean;
  frames: number;
  audioBytes: number;
  muted: boolean;
  paused: boolean;
  time: number;
}

const ref = (id: string) => ({ 'element-6066-11e4-a52e-4f735466cecf': id });

/**
 * Probes the player frame of every tile: from the top page into the tile's frame and on down
 * through nested frames until one holds a <video>. Returns one probe per tile, in the tiles' order.
 */
async function probeTiles(s: Session): Promise<Array<Probe | null>> {
  await s.command('POST', '/frame', { id: null });
  const tiles = await s.command<unknown[]>('POST', '/elements', { using: 'css selector', value: '[data-testid="stream-tile"]' });
  const out: Array<Probe | null> = [];
  for (let i = 0; i < tiles.length; i++) {
    await s.command('POST', '/frame', { id: null });
    const tile = elementId((await s.command<unknown[]>('POST', '/elements', { using: 'css selector', value: '[data-testid="stream-tile"]' }))[i])!;
    const frame = elementId(await s.command('POST', `/element/${tile}/element`, { using: 'css selector', value: 'iframe' }).catch(() => null));
    out.push(frame ? await probeDown(s, frame, 0) : null);
  }
  await s.command('POST', '/frame', { id: null });
  return out;
}

async function probeDown(s: Session, frame: string, depth: number): Promise<Probe | null> {
  await s.command('POST', '/frame', { id: ref(frame) });
  const here = await s.execute<Probe | null>(PROBE);
  if (here || depth > 2) return here;
  for (const inner of await s.command<unknown[]>('POST', '/elements', { using: 'css selector', value: 'iframe' })) {
    const found = await probeDown(s, elementId(inner)!, depth + 1);
    if (found) return found;
    await s.command('POST', '/frame/parent', {});
  }
  return null;
}

describe('video in the player frames', () => {
  let sim: Simulator;
  beforeAll(async () => {
    sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
  });
  afterAll(async () => {
    await sim?.stop();
  });
  const app = appSession();

  for (const count of [4, 9]) {
    it(`${count} streams: each decodes H.264 + AAC from a MediaSource, one plays with sound`, async () => {
      const s = app();
      const minted = await sim.control.mintToken();
      for (const [name, value] of [
        ['twitch_access_token', minted.access_token],
        ['twitch_refresh_token', minted.refresh_token],
      ]) {
        expect(await s.invoke('write_token', { name, value })).toEqual({ ok: true, value: null });
      }
      // Room for nine players of the service's minimum size with their chats, as on a 1080p screen.
      await s.setRect({ width: 1920, height: 1080 });
      const live = (await sim.control.channels(true)).slice(0, count);
      // The open streams as the app keeps them for the next start, the second one audible.
      const saved = {
        streams: live.map((c, position) => ({
          channel: {
            id: c.id,
            broadcaster_login: c.login,
            display_name: c.display_name,
            thumbnail_url: '',
            is_live: true,
            game_name: c.game_name,
            title: c.title,
          },
          position,
        })),
        activeChannelId: live[1].id,
        focusedChannelId: null,
        followedOpen: false,
      };
      await s.execute('localStorage.setItem(arguments[0], arguments[1]); location.reload()', [
        `quorvista.session.${minted.user_id}`,
        JSON.stringify(saved),
      ]);

      expect(
        await waitFor(
          () => s.execute<boolean>(`return typeof MediaSource === 'function' && MediaSource.isTypeSupported(${JSON.stringify(TYPE)})`),
          'the page to load',
        ),
      ).toBe(true);
      let first: Array<Probe | null> = [];
      await waitFor(
        async () => {
          first = await probeTiles(s);
          return first.length === count && first.every((p) => p && p.frames > 0);
        },
        `${count} player frames decoding pictures`,
        120_000,
      ).catch((e: Error) => {
        throw new Error(`${e.message}; the frames said: ${JSON.stringify(first)}`);
      });
      for (const p of first) {
        expect(p).toMatchObject({ canPlay: true, mediaSource: true, paused: false });
      }
      // Pictures keep coming in every frame, and the audible one decodes its sound.
      let later: Array<Probe | null> = [];
      await waitFor(
        async () => {
          later = await probeTiles(s);
          return later.every((p, i) => p && p.frames > first[i]!.frames && p.time > first[i]!.time);
        },
        'more pictures in every frame',
        60_000,
      ).catch((e: Error) => {
        throw new Error(`${e.message}; before: ${JSON.stringify(first)}; after: ${JSON.stringify(later)}`);
      });
      console.log(`${count} streams: decoded pictures per frame ${first.map((p, i) => `${p!.frames}->${later[i]!.frames}`).join(', ')}`);
      const audible = later.filter((p) => p && !p.muted && !p.paused);
      expect(audible.map((p) => new URL(p!.href).searchParams.get('channel'))).toEqual([live[1].login]);
      const sound = first.find((p) => p!.href === audible[0]!.href)!;
      if (audible[0]!.audioBytes >= 0) expect(audible[0]!.audioBytes).toBeGreaterThan(sound.audioBytes);
    }, 300_000);
  }
});
