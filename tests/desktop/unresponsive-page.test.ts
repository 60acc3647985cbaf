// A page that stops answering (its web process deadlocked, or in an endless loop) does not leave a
// frozen window: once input has gone unanswered for the grace period, the window ends the page's web
// process and loads the page again, and the streams come back in their tiles.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator, searchDistinct } from '../../simulator/src/index.ts';
import {
  childrenOf,
  Driver,
  focusWindow,
  forgetStoredTokens,
  mainWindowId,
  type Session,
  stopAll,
  waitFor,
  webProcessesUnder,
  xdotool,
} from './harness';
import { openFromSearch, signIn, until } from './steps';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

/** The grace period of this app: short, so the test does not wait the default 12 s. */
const GRACE_MS = 2000;

const tileShown = (channel: SimChannel) => `return !!document.querySelector('[data-testid="stream-tile"][data-channel="${channel.login}"] iframe')`;

describe('a page that stops answering', () => {
  let sim: Simulator;
  let driver: Driver;
  let session: Session | undefined;
  let channels: SimChannel[];

  /** Every tile's player plays, one of them with sound. */
  async function playing(): Promise<boolean> {
    const players = await sim.control.players();
    const ours = channels.map((c) => players[c.login]);
    return ours.every((p) => p?.playing) && ours.filter((p) => p?.muted === false).length === 1;
  }

  /** How many player frames of each tile's channel were made so far. */
  async function framesMade(): Promise<number[]> {
    const players = await sim.control.players();
    return channels.map((c) => Number(players[c.login]?.constructed ?? 0));
  }

  beforeAll(async () => {
    sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0, deviceInterval: 1 });
    forgetStoredTokens();
    driver = await Driver.start({ QUORVISTA_UNRESPONSIVE_GRACE_MS: String(GRACE_MS), G_MESSAGES_DEBUG: 'QuorVista' });
    session = await driver.session();
    const s = session;
    await signIn(s, (code) => sim.control.approve(code));
    await s.setRect({ width: 1600, height: 1000 });
    const live = (await sim.control.channels(true)) as SimChannel[];
    channels = searchDistinct(live).slice(0, 2);
    for (const channel of channels) {
      await openFromSearch(s, channel);
      await until(s, tileShown(channel), `the tile of ${channel.login}`, 30_000);
    }
    await waitFor(playing, 'both players playing, one with sound', 60_000);
    // Sign-in, two tiles and their players, each step waited for: on a busy machine that takes
    // longer than the suite's minute for a hook.
  }, 240_000);

  afterAll(async () => {
    await session?.close().catch(() => {});
    // The driver forgets its session when the page's web process ends, and leaves its app running,
    // which the next file's app would take for the first instance: the app (the driver's child,
    // started by this test) is ended and gone first.
    const apps = driver ? childrenOf(driver.pid) : [];
    for (const pid of apps) process.kill(pid, 'SIGTERM');
    await waitFor(() => apps.every((pid) => !existsSync(`/proc/${pid}`)), 'the app to quit', 30_000);
    await driver?.stop();
    await stopAll();
    await sim?.stop();
  });

  it('is ended once input goes unanswered for the grace period, and comes back with its streams', async () => {
    const s = session!;
    const win = mainWindowId();
    const before = webProcessesUnder(driver.pid);
    expect(before.length).toBeGreaterThan(0);
    const made = await framesMade();
    await s.execute(`setTimeout(() => { for (;;) {} }, 100); return true;`);

    // The engine tells that the page stopped answering when input waits for it (a few seconds):
    // a key the app does nothing with (Shift) and the pointer moved over the page, again and again
    // until the page is ended.
    await focusWindow(win, 'the app window');
    let moves = 0;
    await waitFor(
      () => {
        xdotool('key', 'shift');
        xdotool('mousemove', '--window', win, String(400 + (moves++ % 2) * 10), '300');
        return driver.output().includes("page's web process ended: the web engine stopped answering");
      },
      'the page ended for not answering',
      60_000,
    ).catch((e) => {
      throw new Error(`${e.message}; output: ${driver.output().slice(-3000)}`);
    });
    expect(driver.output()).toContain(`did not answer for ${GRACE_MS} ms`);
    await waitFor(() => webProcessesUnder(driver.pid).some((pid) => !before.includes(pid)), 'a new web process for the page', 30_000);

    // The page again, signed in, with the same streams in their tiles: their players are made anew
    // and play. (The driver has lost its session with the old process: the simulator tells.)
    await waitFor(
      async () => (await framesMade()).every((n, i) => n > made[i]) && (await playing()),
      'both players made again and playing, one with sound',
      60_000,
    );
  }, 240_000);
});
