// What the window benchmarks driven over WebKitWebDriver do in the app's page as a user would:
// find and click an element, type into it, sign in, open channels from the search box.
import { elementId, type Session, waitFor } from '../../tests/desktop/harness.ts';
import type { SimChannel } from './chatBench.mts';
import { withFreshApp } from './freshApp.mts';
import type { Simulator } from './pageStack.mts';

/** The element matching `css`, once there is one. */
export async function find(s: Session, css: string, timeoutMs = 15_000): Promise<string> {
  return waitFor(
    async () => {
      const id = elementId(await s.command('POST', '/element', { using: 'css selector', value: css }));
      if (typeof id !== 'string') throw new Error('no element reference');
      return id;
    },
    css,
    timeoutMs,
  );
}

export const click = async (s: Session, css: string) => s.command('POST', `/element/${await find(s, css)}/click`, {});
export const type = async (s: Session, css: string, text: string) => s.command('POST', `/element/${await find(s, css)}/value`, { text });
export const signedIn = (s: Session) =>
  s.execute<boolean>(`return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`);

/**
 * Signs in for the apps started after it: a minted token in the keyring, through the page's own
 * command in an app of its own.
 */
export async function storeSignIn(sim: Simulator): Promise<void> {
  await withFreshApp(async (driver) => {
    const s = await driver.session();
    try {
      const minted = await sim.control.mintToken();
      for (const [name, value] of [
        ['twitch_access_token', minted.access_token],
        ['twitch_refresh_token', minted.refresh_token],
      ]) {
        const done = await s.invoke('write_token', { name, value });
        if (!done.ok) throw new Error(`write_token ${name}: ${JSON.stringify(done.error)}`);
      }
    } finally {
      await s.close();
    }
  });
}

/** Opens each channel from the search box, as a user does, until each has its tile. */
export async function openChannels(s: Session, channels: SimChannel[]): Promise<void> {
  for (const channel of channels) {
    await click(s, 'header input[type="text"]');
    await type(s, 'header input[type="text"]', channel.login);
    await click(s, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
    await find(s, `[data-testid="stream-tile"][data-channel="${channel.login}"]`);
  }
}

/** Waits until `tiles` chats are connected (their message inputs enabled). */
export const chatsConnected = (s: Session, tiles: number) =>
  waitFor(
    () =>
      s.execute<boolean>(
        `return document.querySelectorAll('[data-testid="chat-panel"] input[placeholder="Message"]:not([disabled])').length >= ${tiles}`,
      ),
    'every chat connected',
    30_000,
  );
