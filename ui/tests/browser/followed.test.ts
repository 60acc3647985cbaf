import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openSignedIn, startHarness, type Harness } from './harness';
import { unexpectedErrors, type SimChannel } from './workspaceSteps';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.stop();
});

const entries = (page: Page) => page.getByTestId('followed-entry');
const footer = (page: Page) => page.getByTestId('followed-footer').textContent();
const togglePanel = (page: Page) => page.getByTitle('Live Followed Channels').click();

describe('followed live channels', () => {
  it('loads 250 live channels in three pages with one users lookup each, most watched first', async () => {
    const page = await openSignedIn(h);
    await h.sim.control.clearRequests();
    await togglePanel(page);
    await expect.poll(() => entries(page).count(), { timeout: 10_000 }).toBe(250);
    expect(await footer(page)).toBe('250 channels live');

    const pages = await h.sim.control.requests({ path: '/helix/streams/followed', method: 'GET' });
    expect(pages.map((r) => [r.query.first, r.query.after === undefined])).toEqual([
      [['100'], true],
      [['100'], false],
      [['100'], false],
    ]);
    const lookups = (await h.sim.control.requests({ path: '/helix/users', method: 'GET' })).filter((r) => r.query.id);
    expect(lookups.map((r) => r.query.id.length)).toEqual([100, 100, 50]);

    const viewers = new Map(((await h.sim.control.channels(true)) as SimChannel[]).map((c) => [c.display_name, c.viewer_count]));
    const shown = await entries(page)
      .locator('img')
      .evaluateAll((imgs) => imgs.map((i) => i.getAttribute('alt')!));
    const counts = shown.map((name) => viewers.get(name)!);
    expect(counts.every((n, i) => i === 0 || counts[i - 1] >= n)).toBe(true);
    expect(unexpectedErrors(h)).toEqual([]);
  });

  it('shows each live channel once when the order moves between two pages, and the skipped one at the next load', async () => {
    const page = await openSignedIn(h);
    // The service's order now, page by page, as the app will ask for it.
    const token = await h.sim.control.mintToken();
    const followedPage = (after?: string) =>
      fetch(`${h.sim.urls.api}/streams/followed?user_id=${token.user_id}&first=100${after ? `&after=${after}` : ''}`, {
        headers: { Authorization: `Bearer ${token.access_token}`, 'Client-Id': h.sim.clientId },
      }).then((r) => r.json() as Promise<{ data: Array<{ user_id: string }>; pagination: { cursor?: string } }>);
    const first = await followedPage();
    const second = await followedPage(first.pagination.cursor);
    const lastOfFirst = first.data[99].user_id;
    const climber = second.data[50].user_id;
    // The climber becomes the most watched just before the app asks for its second page: that page
    // then starts with the last channel of the first one, and the climber is on neither.
    await h.sim.control.moveViewers(climber, 10_000_000, { beforeNextPage: true });

    await togglePanel(page);
    const shownIds = () => entries(page).evaluateAll((buttons) => buttons.map((b) => b.getAttribute('data-channel-id')!));
    await expect.poll(async () => (await shownIds()).length, { timeout: 10_000 }).toBeGreaterThan(0);
    const ids = await shownIds();
    expect(ids).toHaveLength(249);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.filter((id) => id === lastOfFirst)).toHaveLength(1);
    expect(ids).not.toContain(climber);
    expect(await footer(page)).toBe('249 channels live');

    // The next opening loads again and finds it, at the top.
    await togglePanel(page);
    await togglePanel(page);
    await expect.poll(async () => (await shownIds())[0], { timeout: 10_000 }).toBe(climber);
    expect(await entries(page).count()).toBe(250);
    expect(unexpectedErrors(h)).toEqual([]);
  });

  it('shows a failed load with Retry, then the list; an opened channel turns disabled', async () => {
    const page = await openSignedIn(h);
    await h.sim.control.addFault({ host: 'api', path: '/helix/streams/followed', mode: 'status', status: 500, count: 1 });
    await togglePanel(page);
    await page.getByText('Failed to load followed channels').waitFor();
    expect(await footer(page)).toBe('0 channels live');

    await page.getByRole('button', { name: 'Retry' }).click();
    await expect.poll(() => entries(page).count(), { timeout: 10_000 }).toBe(250);
    expect(await page.getByText('Failed to load followed channels').count()).toBe(0);

    const second = entries(page).nth(1);
    const name = await second.locator('img').getAttribute('alt');
    await second.click();
    await page.locator(`[data-testid="stream-tile"]`).filter({ hasText: name! }).waitFor();
    expect(await second.isDisabled()).toBe(true);
    expect(await entries(page).first().isDisabled()).toBe(false);
    expect(unexpectedErrors(h, ['Error fetching followed channels:', 'status of 500'])).toEqual([]);
  });
});
