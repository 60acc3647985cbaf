import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { appSession } from './appSession';
import { elementId, PAGE_URL, waitFor } from './harness';

const REFUSED = { code: 'not_allowed', message: 'Bridge call refused: only the application page may call the host' };

// A page of another origin (127.0.0.1 on a free port), for the top frame to be sent to.
const FOREIGN_PAGE = '<!doctype html><p>not ours';

// Run in a frame of another origin (the player page, as the players are): what it can see of
// the bridge and what a call of its own gets.
const FROM_A_FRAME = `const done = arguments[0];
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvista;
  const seen = { hasBridge: typeof window.__QUORVISTA__ !== 'undefined', hasHandler: !!handler };
  const call = handler
    ? handler.postMessage(JSON.stringify({ key: 'guessed', name: 'write_token',
        args: { name: 'twitch_access_token', value: 'from-a-frame' } }))
    : Promise.reject(new Error('no handler'));
  const error = (e) => { try { return JSON.parse(e.message); } catch { return e && e.message; } };
  call.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: error(e) }))
      .then((result) => done({ ...seen, result }));`;

describe('page-to-host bridge', () => {
  let foreign: Server;
  let foreignUrl: string;
  // Pages the foreign server has answered in full, by path.
  const answered: string[] = [];
  beforeAll(async () => {
    foreign = createServer((req, res) => {
      res.on('finish', () => answered.push(req.url ?? ''));
      res.writeHead(200, { 'content-type': 'text/html' }).end(FOREIGN_PAGE);
    });
    await new Promise<void>((r) => foreign.listen(0, '127.0.0.1', r));
    foreignUrl = `http://127.0.0.1:${(foreign.address() as { port: number }).port}/`;
  });
  afterAll(() => {
    foreign?.close();
  });
  const app = appSession();

  it('answers a host command with its JSON result', async () => {
    const res = await app().invoke('get_all_network_stats', { ignored: true });
    expect(res).toMatchObject({ ok: true });
    expect(Array.isArray((res as { value: unknown }).value)).toBe(true);
  });

  it("rejects with the host's error code and its message unchanged", async () => {
    const cases: [string, unknown, string, string][] = [
      ['no_such_command', {}, 'not_found', 'Command no_such_command not found'],
      ['plugin:other|thing', {}, 'not_allowed', 'Command plugin:other|thing not allowed by ACL'],
      ['plugin:opener|open_url', {}, 'invalid_argument', 'open_url needs the string argument url'],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'not_allowed', 'Not allowed to open url file:///etc/passwd'],
      [
        'plugin:opener|open_url',
        { url: 'javascript:alert(1)', with: 'firefox' },
        'not_allowed',
        'Not allowed to open url javascript:alert(1) with firefox',
      ],
      // `with` names an installed application, never a program.
      [
        'plugin:opener|open_url',
        { url: 'https://example.com/', with: 'no-such-browser-qv' },
        'not_allowed',
        'Not allowed to open url https://example.com/ with no-such-browser-qv',
      ],
      [
        'plugin:opener|open_url',
        { url: 'https://example.com/', with: '/bin/touch' },
        'not_allowed',
        'Not allowed to open url https://example.com/ with /bin/touch',
      ],
    ];
    for (const [name, args, code, message] of cases) {
      expect(await app().invoke(name, args)).toEqual({ ok: false, error: { code, message } });
    }
  });

  it('refuses a call without the page key, and still serves the next one', async () => {
    const raw = await app().executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.quorvista.postMessage(JSON.stringify({ key: 'guessed', name: 'read_tokens' }))
         .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: JSON.parse(e.message) }));`,
    );
    expect(raw).toEqual({ ok: false, error: REFUSED });
    expect(await app().invoke('read_tokens')).toMatchObject({ ok: true });
  });

  it('keeps the bridge frozen', async () => {
    const after = await app().execute(
      `try { window.__QUORVISTA__.invoke = () => 'x'; } catch {}
       try { window.__QUORVISTA__ = {}; } catch {}
       return typeof window.__QUORVISTA__.invoke === 'function' && Object.isFrozen(window.__QUORVISTA__)
         && window.__QUORVISTA__.invoke.toString() !== "() => 'x'";`,
    );
    expect(after).toBe(true);
  });

  it('refuses calls from a cross-origin frame, which never sees the bridge', async () => {
    await app().enterPlayerPage('foreign');
    const report = await app()
      .executeAsync<any>(FROM_A_FRAME)
      .finally(() => app().leaveFrame());
    await app().execute(`document.getElementById('foreign').remove()`);
    expect(report).toEqual({ hasBridge: false, hasHandler: true, result: { ok: false, error: REFUSED } });
    const tokens = await app().invoke('read_tokens');
    expect(tokens).toMatchObject({ ok: true });
    expect((tokens as any).value.twitch_access_token).not.toBe('from-a-frame');
  });

  it('keeps the top frame on the page and opens no new windows', async () => {
    const opened = await app().execute(`return window.open(${JSON.stringify(foreignUrl)}) === null`);
    expect(opened).toBe(true);
    // The foreign page is fetched and answered, and its answer refused as the top frame's.
    await app().execute(`location.href = ${JSON.stringify(`${foreignUrl}top`)}`);
    await waitFor(() => answered.includes('/top'), 'the foreign page to be answered');
    await waitFor(async () => (await app().execute('return document.readyState')) === 'complete', 'the page to be complete');
    expect(await app().execute('return location.href')).toBe(PAGE_URL);
  });

  it('opens https links in the browser, by command and by a target=_blank click', async () => {
    expect(await app().invoke('plugin:opener|open_url', { url: 'https://example.com/device?code=1' })).toEqual({ ok: true, value: null });
    // The suite's browser by the name of its desktop entry.
    expect(await app().invoke('plugin:opener|open_url', { url: 'https://example.com/with-app', with: 'Recording browser' })).toEqual({
      ok: true,
      value: null,
    });
    await app().execute(
      `const a = document.createElement('a');
       a.href = 'https://example.com/linked'; a.target = '_blank'; a.textContent = 'x';
       document.body.appendChild(a); a.click(); a.remove();`,
    );
    const opened = () => {
      try {
        return readFileSync(process.env.QV_OPENED_URLS!, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    };
    const mine = ['https://example.com/device?code=1', 'https://example.com/with-app', 'https://example.com/linked'];
    await waitFor(() => mine.every((u) => opened().includes(u)), 'the browser script').catch((e) => {
      throw new Error(`${e.message}; opened so far: ${JSON.stringify(opened())}`);
    });
  });
});

describe('links out of the player frames', () => {
  const app = appSession();
  const opened = () => {
    try {
      return readFileSync(process.env.QV_OPENED_URLS!, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };

  it('hands a clicked https link of the service to the browser, and refuses any other new window', async () => {
    const links = ['https://evil.example/from-a-player', 'http://www.twitch.tv/plain-http', 'https://www.twitch.tv/from-a-player'];
    await app().enterPlayerPage('player');
    try {
      await app().execute(
        `arguments[0].forEach((href, i) => {
           const a = document.createElement('a');
           a.href = href; a.target = '_blank'; a.id = 'link' + i; a.textContent = 'watch ' + i;
           a.style = 'position:fixed;left:0;top:' + (i * 40) + 'px;width:300px;height:30px;z-index:99;display:block;background:#fff';
           document.body.appendChild(a);
         });`,
        [links],
      );
      for (let i = 0; i < links.length; i++) {
        const link = elementId(await app().command('POST', '/element', { using: 'css selector', value: `#link${i}` }));
        await app().command('POST', `/element/${link}/click`, {});
      }
    } finally {
      await app().leaveFrame();
    }
    // The last one clicked is the one handed out: once it arrives, the others had their turn.
    await waitFor(() => opened().includes(links[2]), 'the service link in the browser');
    expect(opened().filter((u) => u.includes('plain-http') || u.includes('evil.example'))).toEqual([]);
    expect(await app().execute('return location.href')).toBe(PAGE_URL);
  });
});

describe('when another program holds the page port', () => {
  let squatter: Server;
  // Listening before the app starts (hooks run in the order they are registered).
  beforeAll(async () => {
    squatter = createServer((_, res) => res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><p>not ours'));
    await new Promise<void>((r) => squatter.listen(1420, 'localhost', r));
  });
  afterAll(() => {
    squatter?.close();
  });
  const app = appSession({ waitForPage: false });

  it('neither shows that page nor gives it a way into the host', async () => {
    // The app has found the port taken and given up its page.
    await waitFor(() => app.output().includes('Unable to spawn server: Address already in use'), 'the start-up failure on standard error');
    const view = await app().execute<{ href: string; text: string; bridge: boolean }>(
      `return { href: location.href, text: document.body ? document.body.textContent : '',
                bridge: !!window.__QUORVISTA__ }`,
    );
    expect(view.href).not.toBe(PAGE_URL);
    expect(view.text).not.toContain('not ours');
    if (view.bridge) expect(await app().invoke('read_tokens')).toEqual({ ok: false, error: REFUSED });
  });
});
