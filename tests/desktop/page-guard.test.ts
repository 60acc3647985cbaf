// The window shows QuorVista's own page and nothing else: not the page of a
// program that holds one of the loopback addresses, not what a frame of
// another origin sends the top frame to.
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { appSession } from './appSession';
import { Driver, elementId, PAGE_URL, type Session, waitFor } from './harness';

describe('a program listening on [::1]:1420', () => {
  let squatter: Server;
  let requests = 0;
  let driver: Driver | undefined;
  let session: Session | undefined;
  beforeAll(async () => {
    squatter = createServer((_, res) => {
      requests += 1;
      res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><p>not ours');
    });
    await new Promise<void>((r) => squatter.listen({ port: 1420, host: '::1', ipv6Only: true }, r));
    driver = await Driver.start();
    session = await driver.session({ waitForPage: false });
  });
  afterAll(async () => {
    await session?.close();
    await driver?.stop();
    squatter?.close();
  });

  it('keeps the app from starting its page at all, and says why', async () => {
    await waitFor(() => driver!.output().includes('Unable to spawn server: Address already in use'), 'the start-up failure on standard error');
    const view = await session!.execute<{ href: string; text: string; bridge: boolean }>(
      `return { href: location.href, text: document.body ? document.body.textContent : '',
                bridge: !!window.__QUORVISTA__ }`,
    );
    expect(view).toEqual({ href: 'about:blank', text: '', bridge: false });
    expect(requests).toBe(0);
  });
});

// In a frame of another origin (the player page, as the players are): a button
// whose click sends the top frame to `to`.
const BUTTON = `const to = arguments[0];
  const button = document.createElement('button');
  button.style = 'position:fixed;top:0;left:0;width:100%;height:100px;z-index:99';
  button.textContent = 'go';
  document.body.appendChild(button);
  button.addEventListener('click', () => {
    top.location = to === 'blob' ? URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' })) : to;
    // Queued after the navigation has begun: once the page has this, the
    // window has had its say on the navigation.
    parent.postMessage('clicked', '*');
  });`;

describe('a cross-origin frame that navigates the top frame after a click', () => {
  const app = appSession();

  async function clickInFrame(to: string): Promise<void> {
    await app().execute(
      `window.__clicks = 0;
       window.addEventListener('message', (e) => { if (e.data === 'clicked') window.__clicks += 1; });`,
    );
    await app().enterPlayerPage('foreign');
    try {
      await app().execute(BUTTON, [to]);
      const button = elementId(await app().command('POST', '/element', { using: 'css selector', value: 'button' }));
      await app().command('POST', `/element/${button}/click`, {});
    } finally {
      await app().leaveFrame();
    }
    await waitFor(() => app().execute<number>('return window.__clicks'), 'the click inside the frame');
  }

  it.each(['about:blank', 'data:text/html,<p>data</p>', 'blob'])('stays on the page when sent to %s', async (to) => {
    await clickInFrame(to);
    const page = await app().execute<{ href: string; root: boolean }>(
      `const f = document.getElementById('foreign'); if (f) f.remove();
       return { href: location.href, root: !!document.getElementById('root') }`,
    );
    expect(page).toEqual({ href: PAGE_URL, root: true });
    expect(await app().invoke('read_tokens')).toMatchObject({ ok: true });
  });
});
