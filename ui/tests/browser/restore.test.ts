// Coming back to where the user was: the streams open when the page closed return at the next start
// for the same signed-in user, in the same places with the same audible one; nobody else gets them.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openSignedIn, startHarness, type Harness } from './harness';
import {
  centre,
  expectVisualOrder,
  liveChannels,
  openFromSearch,
  tileOf,
  tiles,
  unexpectedErrors,
  visualOrder,
  type SimChannel,
} from './workspaceSteps';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.stop();
});

const activeLogin = (page: Page) => page.locator('[data-testid="stream-tile"][data-active]').getAttribute('data-channel');
const focusedLogin = (page: Page) =>
  page
    .locator('[data-place="focused"] [data-testid="stream-tile"]')
    .getAttribute('data-channel', { timeout: 1000 })
    .catch(() => null);

/** A key pressed outside any field (shortcuts are not taken while the user types). */
async function press(page: Page, key: string) {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press(key);
}

/** Closes the page and opens the app again in the same browser profile, signed in as `userId`. */
async function reopenAs(page: Page, userId?: string): Promise<Page> {
  await page.close();
  const minted = await h.sim.control.mintToken(userId ? { userId } : {});
  h.host.seed({ twitch_access_token: minted.access_token, twitch_refresh_token: minted.refresh_token });
  const again = await h.context!.newPage();
  await again.goto(h.baseUrl);
  await again.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 20_000 });
  return again;
}

async function dragOnto(page: Page, from: string, to: string) {
  const start = await centre(tileOf(page, from).getByTitle('Drag to swap position'));
  const target = await centre(tileOf(page, to));
  const tileCentre = await centre(tileOf(page, from));
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 20, start.y, { steps: 4 });
  await page.mouse.move(start.x + target.x - tileCentre.x, start.y + target.y - tileCentre.y, { steps: 12 });
  await page.mouse.up();
}

it(
  'brings back the same streams in the same places with the same audible and focused one, for that user only, until logout',
  { timeout: 180_000 },
  async () => {
    let page = await openSignedIn(h);
    const channels: SimChannel[] = await liveChannels(h, 3);
    const [a, b, c] = channels.map((ch) => ch.login);
    for (const ch of channels) await openFromSearch(page, ch);
    await expectVisualOrder(page, [a, b, c]);
    await dragOnto(page, a, c);
    await expectVisualOrder(page, [c, b, a]);
    await tileOf(page, b).getByTestId('tile-info-bar').click();
    await page.getByTitle('Live Followed Channels').click();
    await expect.poll(() => activeLogin(page)).toBe(b);
    await press(page, 'f');
    await expect.poll(() => focusedLogin(page)).toBe(b);
    // One channel ends while the app is closed: it comes back as an offline tile, not an error.
    await h.sim.control.setChannel(c, { is_live: false });

    page = await reopenAs(page);
    await expect.poll(() => tiles(page).count(), { timeout: 20_000 }).toBe(3);
    await expect.poll(() => focusedLogin(page)).toBe(b);
    expect(await activeLogin(page)).toBe(b);
    await press(page, 'Escape');
    await expectVisualOrder(page, [c, b, a]);
    expect(await page.getByTitle('Live Followed Channels').getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => tileOf(page, c).getByTestId('offline').isVisible(), { timeout: 20_000 }).toBe(true);
    expect(await page.getByTestId('stream-grid').getAttribute('data-layout')).toBe('2x2');

    // Another user on the same machine gets nothing of it, and does not overwrite it.
    const other = (await h.sim.control.emoteCollector()) as { id: string };
    page = await reopenAs(page, other.id);
    await page.getByTestId('stream-grid').waitFor();
    expect(await tiles(page).count()).toBe(0);
    page = await reopenAs(page);
    await expect.poll(() => visualOrder(page), { timeout: 20_000 }).toEqual([c, b, a]);
    // A focused stream closed: the next start shows the grid.
    await press(page, 'f');
    await expect.poll(() => focusedLogin(page)).toBe(b);
    await tileOf(page, b).getByTitle('Remove stream').click();
    await expect.poll(() => tiles(page).count()).toBe(2);
    page = await reopenAs(page);
    await expect.poll(() => tiles(page).count(), { timeout: 20_000 }).toBe(2);
    expect(await page.getByTestId('stream-grid').getAttribute('data-focused')).toBeNull();

    // Logout forgets it.
    await page.getByRole('button', { name: 'Logout' }).click();
    await page.getByRole('button', { name: 'Login with Twitch' }).waitFor();
    page = await reopenAs(page);
    await page.getByTestId('stream-grid').waitFor();
    expect(await tiles(page).count()).toBe(0);
    expect(unexpectedErrors(h)).toEqual([]);
  },
);
