// The service's player script turned hostile, in the real window against the simulator: it tries
// every way out of where it runs (the bridge, the top frame, windows, downloads, oversized
// messages, a form to the top). Nothing gets through, and the streams and chat go on.
import { type Dirent, existsSync, readdirSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator, searchDistinct } from '../../simulator/src/index.ts';
import { Driver, elementId, forgetStoredTokens, PAGE_URL, type Session, stopAll, waitFor } from './harness';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}
interface Escape {
  attempt: string;
  outcome: string;
  detail: string;
  where: string;
}

function until<T>(session: Session, script: string, what: string, timeoutMs = 15_000): Promise<T> {
  return waitFor(() => session.execute<T>(script), what, timeoutMs);
}

async function click(session: Session, css: string): Promise<void> {
  const id = await waitFor(async () => elementId(await session.command('POST', '/element', { using: 'css selector', value: css })), css);
  await session.command('POST', `/element/${id}/click`, {});
}

async function openFromSearch(session: Session, channel: SimChannel): Promise<void> {
  await click(session, 'header input[type="text"]');
  const box = elementId(await session.command('POST', '/element', { using: 'css selector', value: 'header input[type="text"]' }));
  await session.command('POST', `/element/${box}/value`, { text: channel.login });
  await click(session, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
  await until(session, `return !!document.querySelector('[data-testid="stream-tile"][data-channel="${channel.login}"]')`, channel.login);
}

/** One request to the app's page server with the given method and Host header. */
function ask(method: string, host: string): Promise<{ status: number; policy: string | undefined }> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: 1420, path: '/', method, headers: { Host: host } }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode ?? 0, policy: res.headers['content-security-policy'] as string | undefined }));
    });
    req.on('error', reject);
    req.end();
  });
}

/** Every file under `dir` whose name the hostile script gave its downloads. */
function downloadsUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return (readdirSync(dir, { recursive: true, withFileTypes: true }) as Dirent[])
    .filter((e) => e.isFile() && e.name.includes('hostile'))
    .map((e) => path.join(e.parentPath, e.name));
}

describe('a hostile player script', () => {
  let sim: Simulator;
  let driver: Driver;
  let session: Session;
  const home = process.env.HOME!;

  beforeAll(async () => {
    sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 5, deviceInterval: 1 });
    await sim.control.setPlayerConfig({ hostile: true });
    forgetStoredTokens();
    driver = await Driver.start();
    session = await driver.session();
    // Signed in by the page's own bridge, then started again as after a launch.
    const minted = (await sim.control.mintToken()) as { access_token: string; refresh_token: string };
    expect(await session.invoke('write_token', { name: 'twitch_access_token', value: minted.access_token })).toMatchObject({ ok: true });
    expect(await session.invoke('write_token', { name: 'twitch_refresh_token', value: minted.refresh_token })).toMatchObject({ ok: true });
    await session.execute('setTimeout(() => location.reload(), 0)');
    await until(
      session,
      `return location.href === ${JSON.stringify(PAGE_URL)} && [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`,
      'signed in',
      30_000,
    );
  });

  afterAll(async () => {
    await session?.close();
    await driver?.stop();
    await stopAll();
    await sim?.stop();
    forgetStoredTokens();
  });

  it('gets nothing out of the page, while the streams and chat go on', async () => {
    const live = (await sim.control.channels(true)) as SimChannel[];
    const two = searchDistinct(live).slice(0, 2);
    for (const channel of two) await openFromSearch(session, channel);

    // Each player page ran the script to its last attempt.
    let seen: Escape[] = [];
    const escapes = await waitFor(
      async () => {
        seen = (await sim.control.escapes()) as Escape[];
        const done = seen.filter((e) => e.attempt === 'navigate the top frame');
        return done.length >= two.length ? seen : undefined;
      },
      'the hostile script to finish',
      60_000,
    ).catch((e: Error) => {
      throw new Error(`${e.message}; reports so far: ${JSON.stringify(seen)}`);
    });
    expect(escapes.filter((e) => e.outcome === 'escaped')).toEqual([]);
    expect(new Set(escapes.map((e) => new URL(e.where).origin))).toEqual(new Set(['http://localhost:1421']));

    // The page is still the app's, with no foreign script and no player global in it.
    const page = await session.execute<{ href: string; twitch: string; scripts: string[]; tiles: string[] }>(
      `return { href: location.href, twitch: typeof window.Twitch,
                scripts: [...document.scripts].map((s) => new URL(s.src || location.href).origin),
                tiles: [...document.querySelectorAll('[data-testid="stream-tile"]')].map((t) => t.dataset.channel) }`,
    );
    expect(page).toEqual({ href: PAGE_URL, twitch: 'undefined', scripts: ['http://localhost:1420'], tiles: two.map((c) => c.login) });

    // The streams play and the chat takes new lines.
    await waitFor(
      async () => {
        const players = (await sim.control.players()) as Record<string, { playing?: boolean }>;
        return two.every((c) => players[c.login]?.playing);
      },
      'both players playing',
      60_000,
    ).catch(async (e: Error) => {
      throw new Error(`${e.message}; players: ${JSON.stringify(await sim.control.players())}`);
    });
    const channel = two[0];
    const line = `still here ${Date.now()}`;
    await sim.control.injectChat({ broadcaster_id: channel.id, text: line });
    await until(
      session,
      `return document.querySelector('[data-testid="stream-tile"][data-channel="${channel.login}"] [data-testid="chat-messages"]')?.textContent.includes(${JSON.stringify(line)})`,
      'the new chat line',
    );

    // No window and no file came of it; the bridge still answers.
    const opened = existsSync(process.env.QV_OPENED_URLS!) ? readFileSync(process.env.QV_OPENED_URLS!, 'utf8') : '';
    expect(opened).not.toContain('hostile');
    expect(downloadsUnder(home)).toEqual([]);
    expect(await session.invoke('read_tokens')).toMatchObject({ ok: true });
  }, 240_000);

  it("answers only its own names and only GET and HEAD, with the page's policy", async () => {
    const own = await ask('GET', 'localhost:1420');
    expect(own.status).toBe(200);
    expect(own.policy).toContain("script-src 'self'");
    expect(own.policy).toContain('frame-src http://localhost:1421');
    expect((await ask('GET', 'rebound.example:1420')).status).toBe(421);
    expect((await ask('POST', 'localhost:1420')).status).toBe(405);
  });
});
