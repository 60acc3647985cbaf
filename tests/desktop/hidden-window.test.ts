// The window out of sight, in the real window: minimized (a window manager takes a minimized window
// off the screen; this display has none, so the test unmaps it as one would) and fully covered by
// another window. Either way the page is told it is hidden, its chats take lines in without drawing
// them, the audible player plays on with its sound, and when the window shows again every line taken
// in meanwhile is there and every player plays. (The engine itself suspends silent media in a hidden
// page and resumes it when the page shows: the muted players wait meanwhile.)
import { spawn } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator, searchDistinct } from '../../simulator/src/index.ts';
import { Driver, forgetStoredTokens, mainWindowId, type Session, stopAll, waitFor, xdotool } from './harness';
import { openFromSearch, signIn, until } from './steps';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

// Every chat notification the page's sockets take in, by message id: what the page has, drawn or not.
const TAKEN_IN_PROBE = `
if (!window.__qvTakenIn) {
  window.__qvTakenIn = new Set();
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      this.addEventListener('message', (e) => {
        try {
          const frame = JSON.parse(e.data);
          const id = frame.payload?.event?.message_id;
          if (frame.metadata?.message_type === 'notification' && id) window.__qvTakenIn.add(id);
        } catch {}
      });
    }
  };
}
return true;`;

/** Ways the window goes out of sight; each answers how to bring it back. */
const HIDINGS: Array<[string, (win: string) => Promise<() => Promise<void>>]> = [
  [
    'minimized',
    async (win) => {
      xdotool('windowunmap', '--sync', win);
      return async () => void xdotool('windowmap', '--sync', win);
    },
  ],
  [
    'fully covered by another window',
    async () => {
      const cover = spawn('xmessage', ['-geometry', '1800x1200+0+0', 'covering the app'], { stdio: 'ignore' });
      const gone = new Promise((done) => cover.once('exit', done));
      return async () => {
        cover.kill('SIGTERM');
        await gone;
      };
    },
  ],
];

describe('the window out of sight', () => {
  let sim: Simulator;
  let driver: Driver;
  let session: Session | undefined;
  let channels: SimChannel[];
  let win: string;

  beforeAll(async () => {
    sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0, deviceInterval: 1 });
    forgetStoredTokens();
    driver = await Driver.start();
    session = await driver.session();
    const s = session;
    await s.execute(TAKEN_IN_PROBE);
    await signIn(s, (code) => sim.control.approve(code));
    await s.setRect({ width: 1600, height: 1000 });

    const live = (await sim.control.channels(true)) as SimChannel[];
    channels = searchDistinct(live).slice(0, 2);
    for (const channel of channels) {
      await openFromSearch(s, channel);
      await until(
        s,
        `return !document.querySelector('[data-channel="${channel.login}"] input[placeholder="Message"]')?.disabled`,
        `the chat of ${channel.login}`,
        30_000,
      );
    }
    await waitFor(async () => {
      const subs = (await sim.control.subscriptions()) as Array<{ type: string; status: string; condition: { broadcaster_user_id?: string } }>;
      return channels.every((c) =>
        subs.some((x) => x.type === 'channel.chat.message' && x.status === 'enabled' && x.condition.broadcaster_user_id === c.id),
      );
    }, 'both chats subscribed');
    await waitFor(() => playing(1), 'both players playing, one with sound', 60_000);
    win = mainWindowId();
    // Sign-in, two tiles and their players, each step waited for: on a busy machine that takes
    // longer than the suite's minute for a hook.
  }, 240_000);

  afterAll(async () => {
    await session?.close();
    await driver?.stop();
    await stopAll();
    await sim?.stop();
  });

  /** Whether each tile's player plays, and with sound or not. */
  const players = async () => {
    const all = await sim.control.players();
    return channels.map((c) => ({ playing: all[c.login]?.playing, muted: all[c.login]?.muted }));
  };

  /** Both players play and `audible` of them with sound. */
  async function playing(audible: number): Promise<boolean> {
    const players = await sim.control.players();
    const ours = channels.map((c) => players[c.login]);
    return ours.every((p) => p?.playing) && ours.filter((p) => p?.muted === false).length === audible;
  }

  const drawn = (id: string) => session!.execute<boolean>(`return !!document.querySelector('[data-message-id="${id}"]')`);
  const say = async (channel: SimChannel, text: string) =>
    (
      await sim.control.injectChat({
        broadcaster_id: channel.id,
        text,
        chatter_user_id: channels[channels.length - 1 - channels.indexOf(channel)].id,
      })
    ).message_id;

  it.each(HIDINGS)('%s: the chats keep their lines without drawing them, the audible player plays on, and all shows again', async (_, hide) => {
    const s = session!;
    const [first, second] = channels;
    const before = await say(first, 'a line before');
    await waitFor(() => drawn(before), 'the line before, drawn');

    let meanwhile: string[] = [];
    const show = await hide(win);
    try {
      await until(s, `return document.visibilityState === 'hidden'`, 'the page told it is hidden');
      const feed = (await sim.control.playerFeed()).sent;
      meanwhile = [await say(first, 'hidden one'), await say(second, 'hidden two'), await say(first, 'hidden three')];
      await until(s, `return ${JSON.stringify(meanwhile)}.every((id) => window.__qvTakenIn.has(id))`, 'the lines taken in');
      // Long past the chats' next batch (100 ms), none of them is drawn.
      await s.executeAsync('setTimeout(arguments[0], 500)');
      expect(await Promise.all(meanwhile.map(drawn))).toEqual([false, false, false]);
      // The audible player goes on fetching its stream, and plays with its sound.
      await waitFor(
        async () => (await sim.control.playerFeed()).sent - feed > 1024 ** 2,
        'the audible player playing on (1 MB more of its stream)',
        60_000,
      );
      expect((await players())[0]).toEqual({ playing: true, muted: false });
    } finally {
      await show();
    }
    await until(s, `return document.visibilityState === 'visible'`, 'the page told it shows');
    await waitFor(async () => (await Promise.all(meanwhile.map(drawn))).every(Boolean), 'the lines taken in while hidden, drawn');
    // In the order they came, after the line before.
    const order = await s.execute<string[]>(
      `return [...document.querySelectorAll('[data-channel="${first.login}"] [data-message-id]')].map((e) => e.getAttribute('data-message-id'))`,
    );
    expect(order.slice(-3)).toEqual([before, meanwhile[0], meanwhile[2]]);
    await waitFor(() => playing(1), 'both players playing again, one with sound', 30_000);
  });
});
