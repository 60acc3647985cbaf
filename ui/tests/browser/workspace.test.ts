import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatCount } from '../../lib/format';
import { openSignedIn, signIn, startHarness, type Harness } from './harness';
import {
  centre,
  expectVisualOrder,
  gridLayout,
  liveChannels,
  openFromSearch,
  playerFrameTitle,
  servicePlayerFrame,
  searchBox,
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

const players = async () => (await h.sim.control.players()) as Record<string, { constructed: number; destroyed: number }>;
const activeLogin = (page: Page) => page.locator('[data-testid="stream-tile"][data-active]').getAttribute('data-channel');
const handleOf = (page: Page, login: string) => tileOf(page, login).getByTitle('Drag to swap position');

describe('from search to a playing tile', () => {
  it('opens a searched channel in a tile that plays it, active and with its sound', async () => {
    const page = await openSignedIn(h);
    const [first, second] = await liveChannels(h, 2);
    await h.sim.control.clearRequests();

    // Keys 50 ms apart: one request, after the pause, for the whole text.
    await searchBox(page).pressSequentially(first.login, { delay: 50 });
    await page.locator('[data-testid="search-list"] img').first().waitFor();
    const searches = await h.sim.control.requests({ path: '/helix/search/channels', method: 'GET' });
    expect(searches.map((r) => r.query)).toEqual([{ query: [first.login], first: ['10'], live_only: ['true'] }]);
    await page.locator(`[data-testid="search-list"] img[alt="${first.display_name}"]`).click();
    expect(await searchBox(page).inputValue()).toBe('');

    const tile = tileOf(page, first.login);
    expect(await playerFrameTitle(tile)).toBe(first.display_name);
    // The service's player runs in the player page's frame, an origin of its own; the app page
    // holds no script of another origin and no player global.
    const playerPage = tile.locator('iframe');
    expect(new URL((await playerPage.getAttribute('src'))!).origin).toBe('http://localhost:1421');
    expect(await playerPage.getAttribute('title')).toBe(`${first.display_name} — live stream`);
    expect(new URL((await servicePlayerFrame(tile)).url()).searchParams.getAll('parent')).toEqual(['localhost']);
    expect(
      await page.evaluate(() => ({
        twitch: typeof (window as { Twitch?: unknown }).Twitch,
        scripts: [...document.scripts].map((s) => new URL(s.src || location.href).origin),
      })),
    ).toEqual({ twitch: 'undefined', scripts: [new URL(h.baseUrl).origin] });
    expect(await activeLogin(page)).toBe(first.login);

    // The active stream is asked for its sound once its player is ready, without a click: its
    // player plays unmuted and the tile offers no overlay (the overlay's timing is the unit tests').
    await expect.poll(async () => (await h.sim.control.players())[first.login]?.muted, { timeout: 30_000 }).toBe(false);
    await expect.poll(() => tile.getByText('Click to unmute').count()).toBe(0);
    expect(await activeLogin(page)).toBe(first.login);

    // A second stream comes muted, without the overlay; its player refuses to unmute, as a
    // browser blocking sound would.
    await h.sim.control.setPlayerConfig({ refuseUnmute: true });
    await openFromSearch(page, second);
    await playerFrameTitle(tileOf(page, second.login));
    expect(await tileOf(page, second.login).getByText('Click to unmute').count()).toBe(0);
    expect(await activeLogin(page)).toBe(first.login);

    // Activated, the player that refuses its sound says so, and the tile tells what to click ...
    const barOf = (login: string) => tileOf(page, login).getByTestId('tile-info-bar');
    await barOf(second.login).click({ position: { x: 300, y: 10 } });
    expect(await activeLogin(page)).toBe(second.login);
    await tileOf(page, second.login).getByTestId('playback-blocked').waitFor();
    // ... while one that unmutes needs none, and the overlay leaves the tile that lost the sound.
    await barOf(first.login).click({ position: { x: 300, y: 10 } });
    await expect.poll(() => page.getByText('Click to unmute').count()).toBe(0);
    expect(unexpectedErrors(h)).toEqual([]);
    await h.expectNoSecretsInConsole();
  });
});

describe('nine streams', () => {
  it('grows the layout with each stream, stops at nine, and shrinks on removal without re-creating players', async () => {
    const page = await openSignedIn(h);
    const channels = await liveChannels(h, 10);
    const expected = ['1', '1x2', '2x2', '2x2', '2x3', '2x3', '3x3', '3x3', '3x3'];
    const emptyAfter = [0, 0, 1, 0, 1, 0, 2, 1, 0];
    for (const [i, channel] of channels.slice(0, 9).entries()) {
      await openFromSearch(page, channel);
      expect(await gridLayout(page)).toBe(expected[i]);
      expect(await page.getByTestId('empty-slot').count()).toBe(emptyAfter[i]);
    }
    await expectVisualOrder(
      page,
      channels.slice(0, 9).map((c) => c.login),
    );
    expect(await searchBox(page).isDisabled()).toBe(true);
    expect(await searchBox(page).getAttribute('placeholder')).toBe('Max 9 streams');

    // The tenth is refused: the followed panel offers it only disabled.
    await page.getByTitle('Live Followed Channels').click();
    const entry = page.getByTestId('followed-entry').first();
    await entry.waitFor();
    expect(await entry.isDisabled()).toBe(true);
    await entry.click({ force: true });
    expect(await tiles(page).count()).toBe(9);
    await page.getByLabel('Close').click();

    // Removing the active (first) stream makes the earliest added remaining one active.
    await tileOf(page, channels[0].login).getByTitle('Remove stream').click();
    expect(await activeLogin(page)).toBe(channels[1].login);
    expect(await gridLayout(page)).toBe('3x3');
    expect(await searchBox(page).isDisabled()).toBe(false);
    expect(await searchBox(page).getAttribute('placeholder')).toBe('Add channel...');
    for (const c of channels.slice(1, 3)) await tileOf(page, c.login).getByTitle('Remove stream').click();
    expect(await gridLayout(page)).toBe('2x3');
    await tileOf(page, channels[3].login).getByTitle('Remove stream').click();
    expect(await gridLayout(page)).toBe('2x3');
    expect(await page.getByTestId('empty-slot').count()).toBe(1);
    await expectVisualOrder(
      page,
      channels.slice(4, 9).map((c) => c.login),
    );

    await expect.poll(async () => (await players())[channels[0].login]?.destroyed).toBe(1);
    const counts = await players();
    for (const c of channels.slice(0, 9)) expect(counts[c.login]?.constructed, c.login).toBe(1);
    expect(await page.locator('iframe').count()).toBe(5);
    expect(unexpectedErrors(h)).toEqual([]);
  });
});

describe('drag and drop', () => {
  let page: Page;
  let abcd: SimChannel[];
  let logins: string[];

  beforeAll(async () => {
    page = await openSignedIn(h);
    abcd = await liveChannels(h, 4);
    logins = abcd.map((c) => c.login);
    for (const c of abcd) await openFromSearch(page, c);
  });

  async function press(login: string) {
    const from = await centre(handleOf(page, login));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    return from;
  }

  it('previews an insertion while dragging the first of four onto the third, and swaps on the drop', async () => {
    const [a, b, c, d] = logins;
    await expectVisualOrder(page, logins);
    const from = await press(a);
    const to = await centre(tileOf(page, c));
    const tileCentre = await centre(tileOf(page, a));
    // Move so that the preview's centre lands on the third tile's centre.
    await page.mouse.move(from.x + 20, from.y, { steps: 4 });
    await page.mouse.move(from.x + to.x - tileCentre.x, from.y + to.y - tileCentre.y, { steps: 12 });
    await expect.poll(() => page.getByTestId('drag-preview').textContent()).toBe(abcd[0].display_name);
    await expectVisualOrder(page, [b, c, a, d]);
    await page.mouse.up();
    await expectVisualOrder(page, [c, b, a, d]);
    await expect.poll(() => page.getByTestId('drag-preview').count()).toBe(0);
  });

  it('takes a press that moves 7 px as no drag and no activation', async () => {
    const before = await activeLogin(page);
    const order = await visualOrder(page);
    const target = order[3];
    const from = await press(target);
    await page.mouse.move(from.x + 7, from.y, { steps: 7 });
    expect(await page.getByTestId('drag-preview').count()).toBe(0);
    await page.mouse.up();
    await expectVisualOrder(page, order);
    expect(await activeLogin(page)).toBe(before);
  });

  it('leaves everything as it was when a tile is dropped on its own cell', async () => {
    const before = await activeLogin(page);
    const order = await visualOrder(page);
    const from = await press(order[3]);
    await page.mouse.move(from.x + 40, from.y + 30, { steps: 8 });
    await page.getByTestId('drag-preview').waitFor();
    await page.mouse.move(from.x, from.y, { steps: 8 });
    await page.mouse.up();
    await expect.poll(() => page.getByTestId('drag-preview').count()).toBe(0);
    await expectVisualOrder(page, order);
    expect(await activeLogin(page)).toBe(before);
  });

  it('cancels a drag with Escape', async () => {
    const order = await visualOrder(page);
    await press(order[0]);
    const to = await centre(tileOf(page, order[1]));
    await page.mouse.move(to.x, to.y + 40, { steps: 10 });
    await page.getByTestId('drag-preview').waitFor();
    await page.keyboard.press('Escape');
    await page.mouse.up();
    await expectVisualOrder(page, order);
  });

  it('swaps with the keyboard: Space picks up, an arrow moves, Space drops', async () => {
    const order = await visualOrder(page);
    const [from, to] = order.slice(0, 2).map((login) => abcd.find((c) => c.login === login)!.display_name);
    const dragSays = () => page.locator('[id^="DndLiveRegion"]').textContent();
    await handleOf(page, order[0]).focus();
    // Each key once the one before has been taken: the drag hears keys from one task after the
    // pick-up on, and drops where the last move was judged to be.
    await page.keyboard.press('Space');
    await expect.poll(dragSays).toBe(`${from} is over its own place.`);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await page.keyboard.press('ArrowRight');
    await expect.poll(dragSays).toBe(`${from} is over ${to}.`);
    await page.keyboard.press('Space');
    await expectVisualOrder(page, [order[1], order[0], order[2], order[3]]);
  });

  it('never re-created a player through all of this', async () => {
    const counts = await players();
    for (const login of logins) expect(counts[login], login).toMatchObject({ constructed: 1, destroyed: 0 });
    expect(unexpectedErrors(h)).toEqual([]);
  });
});

describe('tile info bar', () => {
  it('refreshes every minute and keeps a figure whose refresh failed', async () => {
    const page = await h.openApp();
    await page.clock.install();
    await signIn(h, page, { via: 'token' });
    const [channel] = await liveChannels(h, 1);
    await openFromSearch(page, channel);
    const tile = tileOf(page, channel.login);
    const info = (await h.sim.control.channel(channel.login)) as SimChannel;
    await expect.poll(() => tile.getByTitle('Current viewers').textContent()).toBe(formatCount(info.viewer_count));

    await h.sim.control.setChannel(channel.login, { viewer_count: 4_321_000, follower_total: 7_654_000 });
    await h.sim.control.addFault({ host: 'api', path: '/helix/streams', method: 'GET', mode: 'status', status: 503, count: 1 });
    await page.clock.fastForward(60_000);
    await expect.poll(() => tile.getByTitle('Followers').textContent()).toBe('7.7M');
    expect(await tile.getByTitle('Current viewers').textContent()).toBe(formatCount(info.viewer_count));

    await page.clock.fastForward(60_000);
    await expect.poll(() => tile.getByTitle('Current viewers').textContent()).toBe('4.3M');
  });

  it('shows uptime, viewers and followers of a live channel, and only followers of an offline one', async () => {
    const page = await openSignedIn(h);
    const [live, goingOffline] = await liveChannels(h, 2);
    await openFromSearch(page, live);
    const bar = tileOf(page, live.login);
    const info = (await h.sim.control.channel(live.login)) as SimChannel;
    await expect.poll(() => bar.getByTitle('Followers').textContent()).toBe(formatCount(info.follower_total));
    expect(await bar.getByTitle('Current viewers').textContent()).toBe(formatCount(info.viewer_count));
    expect(await bar.getByTestId('uptime').textContent()).toMatch(/^\d{2,}:\d{2}$/);

    // Found while live, offline by the time its tile asks.
    await searchBox(page).fill(goingOffline.login);
    const entry = page.locator(`[data-testid="search-list"] img[alt="${goingOffline.display_name}"]`);
    await entry.waitFor();
    await h.sim.control.setChannel(goingOffline.login, { is_live: false });
    await entry.click();
    const offline = tileOf(page, goingOffline.login);
    await offline.getByTitle('Followers').waitFor();
    expect(await offline.getByTitle('Current viewers').count()).toBe(0);
    expect(await offline.getByTestId('uptime').count()).toBe(0);
  });
});
