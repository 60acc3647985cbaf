// The road a user takes, in the real window against the simulator: sign in through the
// browser, open five channels, rearrange them, chat, watch the download badge, sign out,
// quit, start again. Screenshots of the main states land in artifacts/desktop/.
import { type Dirent, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, elementId, forgetStoredTokens, keyringHolds, mainWindowId, removeDirectory, type Session, socketExists, stopAll, waitFor, xdotool } from './harness';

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

async function click(session: Session, css: string): Promise<void> {
  const id = await find(session, css);
  await session.command('POST', `/element/${id}/click`, {});
}

async function type(session: Session, css: string, text: string): Promise<void> {
  const id = await find(session, css);
  await session.command('POST', `/element/${id}/value`, { text });
}

/** Waits until a script run in the page returns something truthy, and returns it. */
function until<T>(session: Session, script: string, what: string, timeoutMs = 15_000): Promise<T> {
  return waitFor(() => session.execute<T>(script), what, timeoutMs);
}

async function screenshot(session: Session, name: string): Promise<void> {
  const png = await session.command<string>('GET', '/screenshot');
  writeFileSync(path.join(ARTIFACTS, `${name}.png`), Buffer.from(png, 'base64'));
}

const buttonWithText = (text: string) =>
  `return [...document.querySelectorAll('button')].find((b) => b.textContent.includes(${JSON.stringify(text)})) ?? null`;

async function clickButton(session: Session, text: string): Promise<void> {
  const id = await find(session, `//button[contains(., ${JSON.stringify(text)})]`, 15_000, 'xpath');
  await session.command('POST', `/element/${id}/click`, {});
}

const isSignedIn = (session: Session) => session.execute<boolean>(`${buttonWithText('Logout').replace('return ', 'return !!(')})`);
const isSignedOut = (session: Session) =>
  session.execute<boolean>(`${buttonWithText('Login with Twitch').replace('return ', 'return !!(')})`);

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
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await session.command('DELETE', '/actions');
}

/** Presses the drag handle of one tile and lets go over the centre of another, in small steps. */
async function dragTile(session: Session, from: string, to: string): Promise<void> {
  // Taken once the tiles have stopped moving (a panel closing or a tile joining moves them for a while).
  const where = () =>
    session.execute<Array<{ x: number; y: number }>>(
      `const centre = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; };
     return [centre(document.querySelector('[data-testid="stream-tile"][data-channel="${from}"] [title="Drag to swap position"]')),
             centre(document.querySelector('[data-testid="stream-tile"][data-channel="${to}"]'))];`,
    );
  let seen = JSON.stringify(await where());
  const [start, end] = await waitFor(async () => {
    await new Promise((r) => setTimeout(r, 300));
    const now = await where();
    const same = JSON.stringify(now) === seen;
    seen = JSON.stringify(now);
    return same ? now : null;
  }, 'the tiles to stand still');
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
          // The other tiles make room while a tile is dragged (200 ms transitions, slower on a busy
          // machine) and the target is judged against where they are: once they have settled, a
          // last small move has the target judged again before the tile is let go.
          { type: 'pause', duration: 1000 },
          { type: 'pointerMove', duration: 50, origin: 'viewport', x: end.x + 1, y: end.y },
          { type: 'pointerMove', duration: 50, origin: 'viewport', x: end.x, y: end.y },
          { type: 'pause', duration: 300 },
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
      () => existsSync(opened) && readFileSync(opened, 'utf8').split('\n').find((u) => u.includes('/activate')),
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
    const distinct = live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login)));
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
    await until(s, `${VISUAL_ORDER.replace('return ', 'return JSON.stringify(')}) === ${JSON.stringify(JSON.stringify([c, b, a, d, e]))}`, 'the swap').catch(
      async (error: Error) => {
        throw new Error(`${error.message}: the tiles stand ${JSON.stringify(await s.execute(VISUAL_ORDER))}, expected ${JSON.stringify([c, b, a, d, e])}`);
      },
    );

    // The View menu's "Fold or Show All Chats" by its shortcut: every chat folds, and shows again
    // (the page does not also take the key: that would fold and unfold at once).
    await s.execute(`window.menuCommands = []; addEventListener('quorvista:menu', (e) => menuCommands.push(e.detail))`);
    const win = mainWindowId();
    xdotool('windowfocus', win);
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

    // Quit, start again: still signed out, and nothing was asked of the service.
    await s.close();
    session = undefined;
    await sim.control.clearRequests();
    session = await driver.session();
    const again = session;
    await until(again, buttonWithText('Login with Twitch'), 'the sign-in screen after a restart');
    await new Promise((r) => setTimeout(r, 1500));
    expect(await isSignedIn(again)).toBe(false);
    expect(await sim.control.requests({ host: 'api' })).toEqual([]);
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
    const s = session;
    const live = (await sim.control.channels(true)) as SimChannel[];
    const channel = live.find((c) => !live.some((o) => o !== c && o.login.startsWith(c.login)))!;
    await openFromSearch(s, channel);
    const list = `[data-testid="stream-tile"][data-channel="${channel.login}"] [data-testid="chat-messages"]`;
    await sim.control.setChatRate(100, channel.id);
    try {
      await until(s, `return document.querySelectorAll('${list} [data-message-id]').length >= 100`, 'a full chat', 30_000);
      // Past the 500 kept lines, so lines also leave the top while the user reads.
      await new Promise((r) => setTimeout(r, 5000));

      // Real wheel turns from the X server over the list, as a mouse gives them.
      const [x, y, innerHeight] = await s.execute<number[]>(
        `const r = document.querySelector('${list}').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, innerHeight]`,
      );
      const win = mainWindowId();
      // The page sits below the window's menu bar.
      const height = Number(/Geometry: \d+x(\d+)/.exec(xdotool('getwindowgeometry', win))?.[1]);
      xdotool('mousemove', '--window', win, String(Math.round(x)), String(Math.round(y + height - innerHeight)));
      // What the list has seen of the wheel: on a busy machine the turns reach the page late, and
      // the glide they start may stall and go on.
      // And what changed in the list meanwhile: lines put in or taken out, lines changing height.
      await s.execute(`const list = document.querySelector('${list}');
        window.qvWheel = { turns: 0, lastScroll: performance.now(), scrolls: 0, changes: 0 };
        list.addEventListener('wheel', () => qvWheel.turns++, { passive: true });
        list.addEventListener('scroll', () => { qvWheel.lastScroll = performance.now(); qvWheel.scrolls++; }, { passive: true });
        new MutationObserver(() => qvWheel.changes++).observe(list, { childList: true, subtree: true });
        let first = true;
        new ResizeObserver(() => { if (!first) qvWheel.changes++; first = false; }).observe(list.querySelector('[data-message-id]').parentElement);`);
      for (let i = 0; i < 3; i++) xdotool('click', '4');

      const topLine = `const list = document.querySelector('${list}'); const box = list.getBoundingClientRect();
        const line = [...list.querySelectorAll('[data-message-id]')].find((l) => l.getBoundingClientRect().bottom > box.top + 1);
        return line.dataset.messageId + ' ' + Math.round(line.getBoundingClientRect().top - box.top)`;
      await until(s, buttonWithText('Scroll to bottom'), '"Scroll to bottom"');
      // The wheel is done once the list has had a turn and no scroll for a while (the engine may
      // merge turns that arrive together into one; while the user reads, the list itself moves
      // the view only when lines above change height).
      await until(s, 'return qvWheel.turns >= 1 && performance.now() - qvWheel.lastScroll > 800', 'the view to stop after the wheel', 30_000).catch(
        async (error: Error) => {
          throw new Error(`${error.message}: the list saw ${JSON.stringify(await s.execute('return qvWheel'))}`);
        },
      );
      // The line being read stays put for 1.6 s while 100 lines a second arrive. A glide stalled on a
      // busy machine may still move the view after that pause: a move with nothing changed in the
      // list is the user's scroll, and the watch starts again (a few times at most). A move with
      // lines changed is the list's, and fails.
      const watch = async () => {
        await s.execute('qvWheel.scrolls = 0; qvWheel.changes = 0');
        const held = await s.execute<string>(topLine);
        for (let i = 0; i < 4; i++) {
          await new Promise((r) => setTimeout(r, 400));
          const now = await s.execute<string>(topLine);
          if (now === held) continue;
          const seen = await s.execute<{ scrolls: number; changes: number }>('return qvWheel');
          if (seen.changes === 0 && seen.scrolls > 0) return false;
          expect(now).toBe(held);
        }
        return true;
      };
      let stood = false;
      for (let round = 0; round < 5 && !stood; round++) stood = await watch();
      expect(stood, 'the view stood still through one watch').toBe(true);
      expect(await s.execute(buttonWithText('Scroll to bottom'))).not.toBeNull();
      await screenshot(s, '7-chat-held');
    } finally {
      await sim.control.setChatRate(0, channel.id);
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
      const distinct = live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login)));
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
