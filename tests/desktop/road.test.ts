// The road a user takes, in the real window against the simulator: sign in through the
// browser, open five channels, rearrange them, chat, watch the download badge, sign out,
// quit, start again. Screenshots of the main states land in artifacts/desktop/.
import { type Dirent, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator, searchDistinct } from '../../simulator/src/index.ts';
import {
  Driver,
  elementId,
  focusWindow,
  forgetStoredTokens,
  keyringHolds,
  mainWindowId,
  removeDirectory,
  type Session,
  socketExists,
  stopAll,
  waitFor,
  windowScreenshot,
  xdotool,
} from './harness';

const ARTIFACTS = path.resolve(__dirname, '../../artifacts/desktop');
type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

// ---- WebDriver steps on top of the harness's session ----

async function find(session: Session, css: string, timeoutMs = 15_000, using = 'css selector'): Promise<string> {
  return waitFor(
    async () => {
      const ref = await session.command('POST', '/element', { using, value: css });
      const id = elementId(ref);
      if (typeof id !== 'string') throw new Error(`unexpected element reference ${JSON.stringify(ref)}`);
      return id;
    },
    css,
    timeoutMs,
  );
}

/** Clicks an element; found again when the page drew it anew between finding and clicking it. */
async function click(session: Session, css: string): Promise<void> {
  await waitFor(async () => {
    const id = await find(session, css);
    try {
      await session.command('POST', `/element/${id}/click`, {});
      return true;
    } catch (error) {
      if (String(error).includes('stale element reference')) return false;
      throw error;
    }
  }, `a click on ${css}`);
}

async function type(session: Session, css: string, text: string): Promise<void> {
  const id = await find(session, css);
  await session.command('POST', `/element/${id}/value`, { text });
}

/** Waits until a script run in the page returns something truthy, and returns it. */
function until<T>(session: Session, script: string, what: string, timeoutMs = 15_000): Promise<T> {
  return waitFor(() => session.execute<T>(script), what, timeoutMs);
}

/**
 * The window as the X server shows it. (WebDriver's screenshot asks the page to paint: drawn without
 * compositing, as on a machine without a GPU, a still page never answers it.)
 */
async function screenshot(_session: Session, name: string): Promise<void> {
  const win = await waitFor(() => mainWindowId(), 'the main window');
  writeFileSync(path.join(ARTIFACTS, `${name}.png`), windowScreenshot(win));
}

const buttonWithText = (text: string) =>
  `return [...document.querySelectorAll('button')].find((b) => b.textContent.includes(${JSON.stringify(text)})) ?? null`;

async function clickButton(session: Session, text: string): Promise<void> {
  const id = await find(session, `//button[contains(., ${JSON.stringify(text)})]`, 15_000, 'xpath');
  await session.command('POST', `/element/${id}/click`, {});
}

const isSignedIn = (session: Session) => session.execute<boolean>(`${buttonWithText('Logout').replace('return ', 'return !!(')})`);
const isSignedOut = (session: Session) => session.execute<boolean>(`${buttonWithText('Login with Twitch').replace('return ', 'return !!(')})`);

/** Channel logins in the order the grid shows them. */
const VISUAL_ORDER = `return [...document.querySelectorAll('[data-testid="stream-tile"]')]
  .map((e) => { const r = e.getBoundingClientRect(); return { login: e.dataset.channel, x: Math.round(r.left), y: Math.round(r.top) }; })
  .sort((a, b) => a.y - b.y || a.x - b.x).map((t) => t.login)`;

async function openFromSearch(session: Session, channel: SimChannel): Promise<void> {
  await click(session, 'header input[type="text"]');
  await type(session, 'header input[type="text"]', channel.login);
  await click(session, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
  await find(session, `[data-testid="stream-tile"][data-channel="${channel.login}"]`);
}

/** One key pressed in the session's own window (a WebDriver key value: 'f', '\uE00C' for Escape). */
async function press(session: Session, key: string): Promise<void> {
  await session.command('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ],
      },
    ],
  });
  await session.command('DELETE', '/actions');
}

/**
 * Presses the drag handle of one tile, moves it so that the tile's centre comes over the other
 * tile's centre, and lets go: one actions call, so that nothing between press and release depends
 * on when the next command arrives. The grid places the tile at the droppable whose centre is
 * closest to the dragged tile's centre, which is not where the handle is.
 */
async function dragTile(session: Session, from: string, to: string): Promise<void> {
  // Taken once no transition runs (a panel closing or a tile joining moves the tiles for a while).
  // Animations that never end (a live dot's pulse, a spinner) are not movement.
  await until(
    session,
    'return document.getAnimations().every((a) => a.effect?.getComputedTiming().endTime === Infinity)',
    'the tiles to stand still',
  ).catch(async (error: Error) => {
    const running = await session.execute(
      'return document.getAnimations().map((a) => a.constructor.name + " " + (a.animationName ?? a.transitionProperty ?? ""))',
    );
    throw new Error(`${error.message}: running ${JSON.stringify(running)}`);
  });
  const [handle, fromCentre, toCentre] = await session.execute<Array<{ x: number; y: number }>>(
    `const centre = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
     const tile = (login) => document.querySelector('[data-testid="stream-tile"][data-channel="' + login + '"]');
     return [centre(tile(${JSON.stringify(from)}).querySelector('[title="Drag to swap position"]')), centre(tile(${JSON.stringify(from)})), centre(tile(${JSON.stringify(to)}))];`,
  );
  const start = { x: Math.round(handle.x), y: Math.round(handle.y) };
  const end = { x: Math.round(handle.x + toCentre.x - fromCentre.x), y: Math.round(handle.y + toCentre.y - fromCentre.y) };
  const steps = 10;
  const moves = Array.from({ length: steps }, (_, i) => ({
    type: 'pointerMove',
    duration: 30,
    origin: 'viewport',
    x: Math.round(start.x + ((end.x - start.x) * (i + 1)) / steps),
    y: Math.round(start.y + ((end.y - start.y) * (i + 1)) / steps),
  }));
  await session.command('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: 'viewport', x: start.x, y: start.y },
          { type: 'pointerDown', button: 0 },
          ...moves,
          // A hand comes to rest over the target: the last moves stay on it.
          { type: 'pointerMove', duration: 50, origin: 'viewport', x: end.x + 1, y: end.y },
          { type: 'pointerMove', duration: 50, origin: 'viewport', x: end.x, y: end.y },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await session.command('DELETE', '/actions');
}

/** Everything stored under a directory, read as UTF-8 and as UTF-16 (how the engine may keep its storage's text). */
function storedText(dir: string): string {
  if (!existsSync(dir)) return '';
  return (readdirSync(dir, { recursive: true, withFileTypes: true }) as Dirent[])
    .filter((entry) => entry.isFile())
    .map((entry) => readFileSync(path.join(entry.parentPath, entry.name)))
    .map((bytes) => bytes.toString('utf8') + bytes.toString('utf16le') + bytes.subarray(1).toString('utf16le'))
    .join('\n');
}

describe('the road a user takes', () => {
  let sim: Simulator;
  let driver: Driver;
  let session: Session | undefined;

  beforeAll(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    // The UI is built for the simulator's fixed ports (run.sh holds the port lock).
    sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 5, deviceInterval: 1 });
    // The road starts signed out, whatever an earlier file of the suite left in the keyring.
    forgetStoredTokens();
    driver = await Driver.start();
  });

  afterAll(async () => {
    await session?.close();
    await driver?.stop();
    await stopAll();
    await sim?.stop();
  });

  it('signs in, watches five channels with chat, and signs out for good', async () => {
    session = await driver.session();
    const s = session;

    // Sign-in screen → Login → the host opens the verification page in the browser.
    await until(s, buttonWithText('Login with Twitch'), 'the sign-in screen');
    await screenshot(s, '1-sign-in');
    await clickButton(s, 'Login with Twitch');
    const code = await until<string>(s, `return document.querySelector('[data-testid="user-code"]')?.textContent ?? ''`, 'the code');
    const opened = process.env.QV_OPENED_URLS!;
    const verification = await waitFor(
      () =>
        existsSync(opened) &&
        readFileSync(opened, 'utf8')
          .split('\n')
          .find((u) => u.includes('/activate')),
      'the verification page to be opened',
    );
    expect(new URL(verification as string).hostname).toBe('127.0.0.1');
    await screenshot(s, '2-code');

    // Approve on the service → main layout.
    await sim.control.approve(code.trim());
    await waitFor(() => isSignedIn(s), 'the main layout', 20_000);
    expect(keyringHolds('twitch_access_token')).toBe(true);

    // Four channels from the search box, a fifth from the followed panel.
    const live = (await sim.control.channels(true)) as SimChannel[];
    const distinct = searchDistinct(live);
    const four = distinct.slice(0, 4);
    for (const channel of four) await openFromSearch(s, channel);
    await click(s, 'button[title="Live Followed Channels"]');
    await click(s, '[data-testid="followed-entry"]:not([disabled])');
    await until(s, `return document.querySelectorAll('[data-testid="stream-tile"]').length === 5`, 'five tiles');
    const logins = await s.execute<string[]>(VISUAL_ORDER);
    expect(logins.slice(0, 4)).toEqual(four.map((c) => c.login));
    await screenshot(s, '3-five-streams');

    // Drag the first tile onto the third: they swap places.
    const [a, b, c, d, e] = logins;
    await dragTile(s, a, c);
    await until(
      s,
      `${VISUAL_ORDER.replace('return ', 'return JSON.stringify(')}) === ${JSON.stringify(JSON.stringify([c, b, a, d, e]))}`,
      'the swap',
    ).catch(async (error: Error) => {
      throw new Error(
        `${error.message}: the tiles stand ${JSON.stringify(await s.execute(VISUAL_ORDER))}, expected ${JSON.stringify([c, b, a, d, e])}`,
      );
    });

    // The View menu's "Fold or Show All Chats" by its shortcut: every chat folds, and shows again
    // (the page does not also take the key: that would fold and unfold at once).
    await s.execute(`window.menuCommands = []; addEventListener('quorvista:menu', (e) => menuCommands.push(e.detail))`);
    await focusWindow(mainWindowId(), 'the main window');
    xdotool('key', '--clearmodifiers', 'ctrl+shift+c');
    await until(s, `return document.querySelectorAll('[data-testid="stream-tile"][data-chat-folded]').length === 5`, 'every chat folded');
    expect(await s.execute<string[]>('return menuCommands')).toEqual(['toggle-all-chats']);
    xdotool('key', '--clearmodifiers', 'ctrl+shift+c');
    await until(s, `return document.querySelectorAll('[data-testid="stream-tile"][data-chat-folded]').length === 0`, 'every chat shown again');

    // Chat arrives, and a sent line comes back from the service once.
    const tile = `[data-testid="stream-tile"][data-channel="${a}"]`;
    await until(s, `return document.querySelector('${tile} [data-testid="chat-messages"]')?.textContent.length > 0`, 'chat lines');
    const line = `hello from the road ${Date.now()}`;
    await until(s, `return !document.querySelector('${tile} input[placeholder="Message"]').disabled`, 'the chat input');
    await type(s, `${tile} input[placeholder="Message"]`, `${line}\uE007`);
    await until(
      s,
      `return document.querySelector('${tile} [data-testid="chat-messages"]').textContent.split(${JSON.stringify(line)}).length === 2`,
      'the sent line',
    );

    // The chat socket drops once: the window connects again by itself, subscribes the tile's chat on
    // the new session, and lines arrive again.
    const connected = async () => (await sim.control.sessions()).filter((x) => x.status === 'connected');
    const dropped = await waitFor(async () => (await connected())[0], 'a chat session');
    await sim.control.dropSocket(dropped.id);
    const renewed = await waitFor(async () => (await connected()).find((x) => x.id !== dropped.id), 'a new chat session', 30_000);
    const aId = live.find((ch) => ch.login === a)!.id;
    await waitFor(
      async () =>
        (await sim.control.subscriptionLog()).some(
          (e) => e.action === 'create' && e.http_status === 202 && e.session_id === renewed!.id && e.condition?.broadcaster_user_id === aId,
        ),
      "the first tile's chat subscribed on the new session",
      30_000,
    );
    const afterDrop = `back after the drop ${Date.now()}`;
    await sim.control.injectChat({ broadcaster_id: aId, text: afterDrop });
    await until(
      s,
      `return document.querySelector('${tile} [data-testid="chat-messages"]').textContent.split(${JSON.stringify(afterDrop)}).length === 2`,
      'a line after the drop',
    );

    // The download badge shows a rate above zero.
    const rate = await until<string>(
      s,
      `const t = document.querySelector('[data-testid="network-indicator"]')?.textContent ?? ''; return t && t !== '0 B/s' ? t : ''`,
      'a download rate',
      10_000,
    );
    expect(rate).toMatch(/^\d+(\.\d)? (B|KB|MB)\/s$/);
    await screenshot(s, '4-chat-and-badge');

    // Logout → the sign-in screen, tokens gone from the keyring.
    await clickButton(s, 'Logout');
    await waitFor(() => isSignedOut(s), 'the sign-in screen after logout');
    expect(keyringHolds('twitch_access_token')).toBe(false);
    expect(keyringHolds('twitch_refresh_token')).toBe(false);
    await screenshot(s, '5-signed-out');
    // Signing out deletes the chat's subscriptions, five per channel: all of them are gone before the
    // app quits, so none of those requests is counted as one of the next start's
    // (The ones of the socket dropped earlier are the service's to keep, as disconnected.)
    await waitFor(
      async () => (await sim.control.subscriptions()).every((sub) => sub.status !== 'enabled'),
      'every subscription deleted after logout',
      30_000,
    );

    // Quit, start again: still signed out, and nothing was asked of the service.
    await s.close();
    session = undefined;
    await sim.control.clearRequests();
    session = await driver.session();
    const again = session;
    await until(again, buttonWithText('Login with Twitch'), 'the sign-in screen after a restart');
    // The host answers token commands one at a time in order: once this read is answered, so is the
    // one the page made at start, and it found nothing to sign in with.
    expect(await again.invoke('read_tokens')).toEqual({ ok: true, value: { twitch_access_token: null, twitch_refresh_token: null } });
    expect(await isSignedIn(again)).toBe(false);
    // (Deletions of the quit app's chat subscriptions, with their preflights, may still arrive: this app
    // holds no token to make any.)
    const asked = (await sim.control.requests({ host: 'api' })) as Array<{ method: string; path: string }>;
    expect(asked.filter((r) => !(['DELETE', 'OPTIONS'].includes(r.method) && r.path === '/helix/eventsub/subscriptions'))).toEqual([]);
  }, 300_000);

  it('signs in by itself at start when the keyring holds a valid token', async () => {
    await session?.close();
    session = await driver.session();
    const minted = (await sim.control.mintToken()) as { access_token: string; refresh_token: string };
    for (const [name, value] of [
      ['twitch_access_token', minted.access_token],
      ['twitch_refresh_token', minted.refresh_token],
    ]) {
      expect(await session.invoke('write_token', { name, value })).toEqual({ ok: true, value: null });
    }
    await session.close();
    session = await driver.session();
    const s = session;
    await waitFor(() => isSignedIn(s), 'the main layout without a click', 20_000);
    await screenshot(s, '6-restored');
  }, 120_000);

  it('holds a busy chat still under the wheel of a user who scrolls up', async () => {
    const s = session!;
    const live = (await sim.control.channels(true)) as SimChannel[];
    const distinct = searchDistinct(live);
    // The chat read, and a neighbour whose lines, arriving on the same socket at the same rate, show
    // how many lines came in while the read one was held.
    const [channel, neighbour] = distinct;
    for (const c of [channel, neighbour]) {
      if (!(await s.execute<boolean>(`return !!document.querySelector('[data-testid="stream-tile"][data-channel="${c.login}"]')`))) {
        await openFromSearch(s, c);
      }
    }
    const listOf = (c: SimChannel) => `[data-testid="stream-tile"][data-channel="${c.login}"] [data-testid="chat-messages"]`;
    const list = listOf(channel);
    // Lines put into each list (the read one's while it follows, the neighbour's all along), and every
    // change of the read list: lines in or out, lines changing height.
    await s.execute(`window.qvLines = { read: 0, added: 0, changes: 0 };
      const count = (nodes) => [...nodes].filter((n) => n.nodeType === 1 && (n.matches('[data-message-id]') || n.querySelector('[data-message-id]'))).length;
      const read = document.querySelector('${list}');
      new MutationObserver((records) => records.forEach((r) => { qvLines.read += count(r.addedNodes); qvLines.changes++; }))
        .observe(read, { childList: true, subtree: true });
      let first = true;
      new ResizeObserver(() => { if (!first) qvLines.changes++; first = false; }).observe(read.querySelector('[data-message-id]').parentElement);
      new MutationObserver((records) => records.forEach((r) => { qvLines.added += count(r.addedNodes); }))
        .observe(document.querySelector('${listOf(neighbour)}'), { childList: true, subtree: true });`);
    await sim.control.setChatRate(100, channel.id);
    await sim.control.setChatRate(100, neighbour.id);
    try {
      // Past the 500 kept lines, so lines also leave the top while the user reads.
      await until(s, 'return qvLines.read > 600', 'more lines than the chat keeps', 60_000);

      // Real wheel turns from the X server over the list, as a mouse gives them. (Under automation the
      // window scrolls without gliding, so a turn has moved the view once the page has it.)
      const [x, y, innerHeight] = await s.execute<number[]>(
        `const r = document.querySelector('${list}').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, innerHeight]`,
      );
      const win = mainWindowId();
      // The page sits below the window's menu bar.
      const height = Number(/Geometry: \d+x(\d+)/.exec(xdotool('getwindowgeometry', win))?.[1]);
      xdotool('mousemove', '--window', win, String(Math.round(x)), String(Math.round(y + height - innerHeight)));
      await s.execute(`window.qvTurns = 0; document.querySelector('${list}').addEventListener('wheel', () => qvTurns++, { passive: true });`);
      for (let i = 0; i < 3; i++) xdotool('click', '4');
      await until(s, buttonWithText('Scroll to bottom'), '"Scroll to bottom"');

      const topLine = `const list = document.querySelector('${list}'); const box = list.getBoundingClientRect();
        const line = [...list.querySelectorAll('[data-message-id]')].find((l) => l.getBoundingClientRect().bottom > box.top + 1);
        return line.dataset.messageId + ' ' + Math.round(line.getBoundingClientRect().top - box.top)`;
      // The line being read stays put while 60 more lines arrive beside it (about 12 s of this channel's chat). A move during the watch
      // with a turn of the wheel reaching the page (the engine may hand them over late), or with
      // nothing changed in the list (the engine still scrolling for a turn), is the user's own scroll:
      // the watch starts again, a few times at most. A move with the list changed is the list's, and
      // fails.
      const watch = async () => {
        const [held, turns, added, changes] = await s.execute<[string, number, number, number]>(
          `return [(() => { ${topLine} })(), qvTurns, qvLines.added, qvLines.changes]`,
        );
        await until(s, `return qvLines.added >= ${added + 60}`, '60 more lines beside the read chat', 30_000);
        const [now, turnsNow, changesNow] = await s.execute<[string, number, number]>(`return [(() => { ${topLine} })(), qvTurns, qvLines.changes]`);
        if (now !== held && (turnsNow !== turns || changesNow === changes)) return false;
        expect(now, `the line being read (the list changed ${changesNow - changes} times meanwhile)`).toBe(held);
        return true;
      };
      let stood = false;
      for (let round = 0; round < 4 && !stood; round++) stood = await watch();
      expect(stood, 'the view stood still through one watch').toBe(true);
      // Only the read chat holds: the neighbour, never scrolled, still follows (lines deleted in a busy
      // chat, or the grid changing, move its view without the user).
      const holds = (c: SimChannel) =>
        s.execute<boolean>(
          `return [...document.querySelectorAll('[data-testid="stream-tile"][data-channel="${c.login}"] button')].some((b) => b.textContent.includes('Scroll to bottom'))`,
        );
      expect(await holds(channel)).toBe(true);
      expect(await holds(neighbour), 'the neighbour still follows').toBe(false);
      await screenshot(s, '7-chat-held');
    } finally {
      await sim.control.setChatRate(0, channel.id);
      await sim.control.setChatRate(0, neighbour.id);
    }
  }, 120_000);

  it('brings back the open streams, the audible and the focused one after a restart, from its own data directory, past damaged entries', async () => {
    // The app keeps the page's storage under $XDG_DATA_HOME/quorvista (caches under $XDG_CACHE_HOME):
    // here a directory of this test's own, handed to the app through the driver's environment.
    const own = mkdtempSync(path.join(tmpdir(), 'qv-road-restart-'));
    const dataDir = path.join(own, 'data', 'quorvista');
    const cacheDir = path.join(own, 'cache', 'quorvista');
    // The suite's app quits first: a second instance would only hand over to it.
    await session?.close();
    session = undefined;
    await waitFor(() => !socketExists(), 'the previous app to quit', 30_000);
    const ownDriver = await Driver.start({ XDG_DATA_HOME: path.join(own, 'data'), XDG_CACHE_HOME: path.join(own, 'cache') });
    let s: Session | undefined;
    const startApp = async (what: string) => {
      if (s) {
        await s.close();
        await waitFor(() => !socketExists(), 'the app to quit', 30_000);
      }
      s = await ownDriver.session();
      const now = s;
      await waitFor(() => isSignedIn(now), `the main layout ${what}`, 20_000);
      return now;
    };
    try {
      let app = await startApp('(signed in by the keyring)');
      const live = (await sim.control.channels(true)) as SimChannel[];
      const distinct = searchDistinct(live);
      const three = distinct.slice(4, 7);
      for (const channel of three) await openFromSearch(app, channel);
      const logins = await app.execute<string[]>(VISUAL_ORDER);
      expect(logins).toHaveLength(3);
      // The second made audible, then focused (F acts on the audible stream).
      const second = `[data-testid="stream-tile"][data-channel="${logins[1]}"]`;
      await click(app, `${second} [data-testid="tile-info-bar"]`);
      await until(app, `return !!document.querySelector('${second}[data-active]')`, 'the second stream audible');
      const focusedLogin = `const id = document.querySelector('[data-testid="stream-grid"]').dataset.focused;
        return id ? document.querySelector('[data-stream-id="' + id + '"] [data-testid="stream-tile"]').dataset.channel : ''`;
      await press(app, 'f');
      expect(await until<string>(app, focusedLogin, 'the focus')).toBe(logins[1]);
      // The audible and focused stream are saved in our directory (the page's storage reaches the
      // disk a moment after a change).
      const focusedId = three.find((c) => c.login === logins[1])!.id;
      await waitFor(
        () => storedText(dataDir).includes(`"activeChannelId":"${focusedId}","focusedChannelId":"${focusedId}"`),
        'the audible and focused stream saved under our XDG_DATA_HOME',
      );
      // Damaged entries among the good ones (a null, wrong types): each costs only itself.
      await app.execute(`const key = Object.keys(localStorage).find((k) => k.startsWith('quorvista.session.'));
        const saved = JSON.parse(localStorage.getItem(key));
        saved.streams.splice(1, 0, null, { channel: 'damaged entry' }, { channel: { id: 7 }, position: 'x' });
        localStorage.setItem(key, JSON.stringify(saved));`);
      await waitFor(() => storedText(dataDir).includes('damaged entry'), 'the damaged session on disk');

      app = await startApp('after a restart');
      expect(await until<string>(app, focusedLogin, 'the focus back')).toBe(logins[1]);
      expect(await app.execute<boolean>(`return !!document.querySelector('${second}[data-active]')`)).toBe(true);
      await screenshot(app, '8-streams-back');
      // Out of focus, the grid as it was.
      await press(app, '\uE00C');
      await until(
        app,
        `${VISUAL_ORDER.replace('return ', 'return JSON.stringify(')}) === ${JSON.stringify(JSON.stringify(logins))}`,
        'the same streams in the same places',
      );
      expect(existsSync(cacheDir)).toBe(true);

      // Without that directory the next start has nothing to bring back: that is where it was kept.
      await s?.close();
      s = undefined;
      await waitFor(() => !socketExists(), 'the app to quit', 30_000);
      await removeDirectory(dataDir);
      app = await startApp('after the storage was removed');
      // A saved session comes back as the grid first shows.
      await until(app, `return !!document.querySelector('[data-testid="stream-grid"]')`, 'the grid');
      expect(await app.execute<number>(`return document.querySelectorAll('[data-testid="stream-tile"]').length`)).toBe(0);
    } finally {
      // Signed out for the other suites (the keyring is shared by the whole run).
      const last = s;
      if (last && (await isSignedIn(last).catch(() => false))) {
        await clickButton(last, 'Logout');
        await waitFor(() => isSignedOut(last), 'the sign-in screen after logout');
      }
      await last?.close();
      await waitFor(() => !socketExists(), 'the app to quit', 30_000).catch(() => undefined);
      await ownDriver.stop();
      await removeDirectory(own);
    }
    expect(existsSync(own)).toBe(false);
  }, 180_000);
});
