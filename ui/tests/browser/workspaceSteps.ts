// Steps shared by the workspace, search and followed-panel browser tests.
import type { Frame, Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import type { Harness } from './harness';

export interface SimChannel {
  id: string;
  login: string;
  display_name: string;
  is_live: boolean;
  viewer_count: number;
  follower_total: number;
  started_at: string;
}

/** Live channels of the simulator whose login is not a prefix of another's, so a search for it is exact. */
export async function liveChannels(h: Harness, count: number): Promise<SimChannel[]> {
  const all = (await h.sim.control.channels(true)) as SimChannel[];
  const distinct = all.filter((c) => !all.some((o) => o !== c && o.login.startsWith(c.login)));
  if (distinct.length < count) throw new Error('not enough distinct live channels');
  return distinct.slice(0, count);
}

export const searchBox = (page: Page) => page.locator('input[type="text"]').first();
export const tiles = (page: Page) => page.getByTestId('stream-tile');
export const tileOf = (page: Page, login: string) => page.locator(`[data-testid="stream-tile"][data-channel="${login}"]`);
export const gridLayout = (page: Page) => page.getByTestId('stream-grid').getAttribute('data-layout');

/** Opens a channel through the header's search box. */
export async function openFromSearch(page: Page, channel: SimChannel): Promise<void> {
  const box = searchBox(page);
  await box.click();
  await box.fill(channel.login);
  const entry = page.locator(`[data-testid="search-list"] img[alt="${channel.display_name}"]`);
  await entry.click({ timeout: 10_000 });
  await tileOf(page, channel.login).waitFor();
}

/** Channel logins in the order the grid shows them, read from where the tiles stand. */
export async function visualOrder(page: Page): Promise<string[]> {
  const found = await tiles(page).evaluateAll((elements) =>
    elements.map((e) => {
      const r = e.getBoundingClientRect();
      return { login: e.getAttribute('data-channel')!, x: Math.round(r.left), y: Math.round(r.top) };
    }),
  );
  found.sort((a, b) => a.y - b.y || a.x - b.x);
  return found.map((f) => f.login);
}

/**
 * Waits until the tiles stand still in the given order: the order is right and no transition or
 * drop animation is still moving anything (a drag started meanwhile would measure moving tiles).
 */
export async function expectVisualOrder(page: Page, logins: string[]): Promise<void> {
  await expect.poll(() => visualOrder(page), { timeout: 5_000 }).toEqual(logins);
  const moving = () =>
    page.evaluate(() => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity));
  await expect.poll(moving, { timeout: 5_000 }).toBe(false);
}

export async function centre(locator: Locator): Promise<{ x: number; y: number }> {
  const box = (await locator.boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/**
 * The service's player frame inside a tile: the tile frames the player page (an origin of its own),
 * and the player page frames the service's player.
 */
export async function servicePlayerFrame(tile: Locator): Promise<Frame> {
  const pageFrame = await (await tile.locator('iframe').elementHandle({ timeout: 10_000 }))!.contentFrame();
  const playerFrame = await (await pageFrame!.locator('iframe').elementHandle({ timeout: 10_000 }))!.contentFrame();
  await playerFrame!.waitForLoadState();
  return playerFrame!;
}

/** The title of the service's player frame inside a tile: the simulator's frame names the channel it plays. */
export async function playerFrameTitle(tile: Locator): Promise<string> {
  return (await servicePlayerFrame(tile)).title();
}

/** Console errors and page errors, minus the ones a test expects. */
export function unexpectedErrors(h: Harness, expected: string[] = []): string[] {
  return h.console
    .filter((e) => e.type === 'error' || e.type === 'pageerror')
    .map((e) => e.text)
    .filter((text) => !expected.some((x) => text.includes(x)));
}
