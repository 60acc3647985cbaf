// The app's executable started as a user starts it (no WebDriver), its page reached through the
// engine's remote inspector (inspector.mts), signed in with a minted token: what the window
// benchmarks that read the page's JavaScript heap share. Needs the desktop of
// scripts/lib/desktop-env.sh, QV_APP, and the simulator on its fixed ports.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { startSimulator } from '../../simulator/src/index.ts';
import { forgetStoredTokens, freePort, launch, type Launched, PAGE_URL, stop, waitFor, windowOf, xdotool } from '../../tests/desktop/harness.ts';
import { acceptedSubscriptions, CHAT_SUBSCRIPTIONS, type SimChannel, sleep } from './chatBench.mts';
import { InspectedPage } from './inspector.mts';
import { clickIn, typeIn } from './pageInput.mts';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;

export interface InspectedApp {
  app: Launched;
  page: InspectedPage;
  /** Opens a channel from the search box, as a user does, and waits for its chat's subscriptions. */
  open(channel: SimChannel): Promise<void>;
  /** Closes a channel's tile from its bar and waits for the tile to go. */
  close(channel: SimChannel): Promise<void>;
  stop(): Promise<void>;
}

/**
 * A minted token in the keyring through the page's own command: the app signs in with it at its
 * next start or page load. Answers the minted user's id.
 */
export async function storeMintedTokens(sim: Simulator, page: InspectedPage): Promise<string> {
  const minted = await sim.control.mintToken();
  for (const [name, value] of [
    ['twitch_access_token', minted.access_token],
    ['twitch_refresh_token', minted.refresh_token],
  ]) {
    await page.evaluateAsync(`window.__QUORVISTA__.invoke('write_token', ${JSON.stringify({ name, value })})`);
  }
  return minted.user_id;
}

/** The app signed in, with page storage of its own, its window at `width` x `height`. */
export async function startInspectedApp(sim: Simulator, { width = 1920, height = 1080 } = {}): Promise<InspectedApp> {
  const own = mkdtempSync(path.join(tmpdir(), 'qv-inspected-app-'));
  const port = await freePort();
  forgetStoredTokens();
  const app = launch(process.env.QV_APP!, [], {
    XDG_DATA_HOME: path.join(own, 'data'),
    XDG_CACHE_HOME: path.join(own, 'cache'),
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
  });
  const win = await waitFor(() => windowOf(app), 'the app window', 60_000);
  xdotool('windowmove', win, '0', '0');
  xdotool('windowsize', '--sync', win, String(width), String(height));
  let page = await InspectedPage.open(port, PAGE_URL);
  await waitFor(() => page.evaluate<boolean>(`document.readyState === 'complete' && !!window.__QUORVISTA__`), 'the page');
  await storeMintedTokens(sim, page);
  await page.evaluate('(setTimeout(() => location.reload(), 100), true)');
  page.close();
  await sleep(2000);
  page = await InspectedPage.open(port, PAGE_URL);
  const p = page;
  await waitFor(
    () => p.evaluate<boolean>(`[...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`),
    'signed in',
    60_000,
  );
  return {
    app,
    page: p,
    async open(channel) {
      const before = (await sim.control.subscriptionLog()).length;
      await typeIn(p, 'header input[type="text"]', channel.login);
      await clickIn(p, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
      await waitFor(
        () => p.evaluate<boolean>(`!!document.querySelector('[data-testid="stream-tile"][data-channel="${channel.login}"]')`),
        `the tile of ${channel.login}`,
        30_000,
      );
      await waitFor(async () => (await acceptedSubscriptions(sim, before)) >= CHAT_SUBSCRIPTIONS, `${channel.login} subscribed`, 60_000);
    },
    async close(channel) {
      await clickIn(p, `[data-testid="stream-tile"][data-channel="${channel.login}"] [title="Remove stream"]`);
      await waitFor(
        () => p.evaluate<boolean>(`!document.querySelector('[data-testid="stream-tile"][data-channel="${channel.login}"]')`),
        `${channel.login} closed`,
      );
    },
    async stop() {
      p.close();
      await stop(app);
      forgetStoredTokens();
      rmSync(own, { recursive: true, force: true });
    },
  };
}
