// The download badge in the real window follows what the app really downloads: a playing
// stand-in player fetches a steady test feed from the simulator, which counts what it sent, and
// the badge's total, settled before the stream opens and after it closes, grows by that much
// (the app's own page server traffic is not counted).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator } from '../../simulator/src/index.ts';
import { appSession } from './appSession';
import { elementId, type Session, waitFor } from './harness';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface Stats {
  bytes_in: number;
  bytes_out: number;
  process_name: string;
}

const BADGE = `document.querySelector('[data-testid="network-indicator"]')`;
const UNITS: Record<string, number> = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 };

/** "Total: 1.5 MB" or "12.3 KB/s" back to bytes. */
function bytesOf(text: string): number {
  const m = /([\d.]+) (B|KB|MB|GB)/.exec(text);
  if (!m) throw new Error(`not a byte figure: "${text}"`);
  return Number(m[1]) * UNITS[m[2]];
}

async function badge(s: Session): Promise<{ rate: string; total: string }> {
  return s.execute(`const b = ${BADGE}; return b ? { rate: b.textContent, total: b.title } : null`);
}

/** Waits for the badge's next sample (its total changes) and reads it with the feed's count. */
async function nextSample(s: Session, sim: Simulator, after: string) {
  const seen = await waitFor(
    async () => {
      const b = await badge(s);
      return b && b.total !== after ? b : null;
    },
    'the next sample of the badge',
    20_000,
  );
  const { sent } = await sim.control.playerFeed();
  return { ...seen, sent, at: Date.now() };
}

async function click(s: Session, css: string): Promise<void> {
  const id = await waitFor(async () => elementId(await s.command('POST', '/element', { using: 'css selector', value: css })), css);
  await s.command('POST', `/element/${id}/click`, {});
}

describe('the download badge', () => {
  let sim: Simulator;
  beforeAll(async () => {
    // The UI is built for the simulator's fixed ports (run.sh holds the port lock).
    sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
  });
  afterAll(async () => {
    await sim?.stop();
  });
  const app = appSession();

  it('answers with the counters of the app and its web engine, named "name.pid"', async () => {
    // Something downloaded from elsewhere than the app's own page server, so that there is a count.
    await app().executeAsync(`const done = arguments[0]; fetch('${sim.urls.api}/', { mode: 'no-cors' }).then(() => done(), () => done())`);
    const res = await app().invoke('get_all_network_stats');
    expect(res.ok).toBe(true);
    const list = (res as { value: Stats[] }).value;
    expect(list.length, 'processes with a count').toBeGreaterThan(0);
    for (const s of list) {
      expect(Object.keys(s)).toEqual(['bytes_in', 'bytes_out', 'process_name']);
      expect(s.process_name).toMatch(/^.+\.\d+$/);
      expect(s.bytes_in + s.bytes_out).toBeGreaterThan(0);
    }
  });

  it('shows the rate of a playing stream and its growing total, then drops when it is closed', async () => {
    const s = app();
    // Signed in with a token from the service, then the page again: the main layout and its badge.
    const minted = await sim.control.mintToken();
    for (const [name, value] of [
      ['twitch_access_token', minted.access_token],
      ['twitch_refresh_token', minted.refresh_token],
    ]) {
      expect(await s.invoke('write_token', { name, value })).toEqual({ ok: true, value: null });
    }
    await s.execute('location.reload()');
    // Generous: on a loaded machine the start-up (keyring, token check, first layout) can be slow.
    // A failure says what the window showed instead.
    await waitFor(() => badge(s), 'the main layout with the badge', 60_000).catch(async (e: Error) => {
      const shown = await s.execute<string>('return document.body ? document.body.innerText.slice(0, 300) : "(no body)"').catch(() => '(unreadable)');
      throw new Error(`${e.message}; the window showed: ${JSON.stringify(shown)}`);
    });

    // The badge's total before the stream opens, taken while nothing downloads (its rate is nil).
    const idle = await waitFor(
      async () => {
        const b = await badge(s);
        return b && bytesOf(b.rate) === 0 ? b : null;
      },
      'the badge at rest',
      30_000,
    );
    const sentBefore = (await sim.control.playerFeed()).sent;

    const channel = (await sim.control.channels(true))[0];
    await click(s, 'header input[type="text"]');
    const input = elementId(await s.command('POST', '/element', { using: 'css selector', value: 'header input[type="text"]' }));
    await s.command('POST', `/element/${input}/value`, { text: channel.login });
    await click(s, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
    await waitFor(async () => (await sim.control.playerFeed()).open === 1, 'the player to fetch its feed', 20_000);

    // The rate it shows while the stream plays is the feed's, as the simulator delivered it between
    // two of the badge's samples.
    let first = await nextSample(s, sim, (await badge(s)).total);
    first = await nextSample(s, sim, first.total);
    await waitFor(async () => (await sim.control.playerFeed()).sent - first.sent >= 3 * 1024 ** 2, '3 MB of feed', 60_000);
    const last = await nextSample(s, sim, (await badge(s)).total);
    const delivered = (last.sent - first.sent) / ((last.at - first.at) / 1000);
    // The stream comes in segments of about two seconds, so one two-second sample may hold two of
    // them or none: the sample shows the stream flowing; the settled totals below check the bytes.
    expect(delivered).toBeGreaterThan(0);
    expect(bytesOf(last.rate)).toBeGreaterThan(0);

    // Closing the stream ends the download: the rate falls to a trickle, and the total, settled,
    // has grown by what the simulator sent in all (counted in bytes; the tooltip rounds to 0.1 MB).
    await click(s, `[data-testid="stream-tile"] [title="Remove stream"]`);
    await waitFor(async () => (await sim.control.playerFeed()).open === 0, 'the feed to stop', 20_000);
    const sent = (await sim.control.playerFeed()).sent - sentBefore;
    const after = await waitFor(
      async () => {
        const b = await badge(s);
        return bytesOf(b.rate) < delivered / 20 ? b : null;
      },
      'the rate to fall',
      20_000,
    );
    expect(sent).toBeGreaterThanOrEqual(3 * 1024 ** 2);
    const shown = bytesOf(after!.total) - bytesOf(idle!.total);
    expect(shown / sent).toBeGreaterThan(0.85);
    expect(shown / sent).toBeLessThan(1.2);
  }, 180_000);
});
