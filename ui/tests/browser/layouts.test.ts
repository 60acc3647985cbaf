// Tiles sized for the service player's minimum (400 × 300 and visible, or it does not start by
// itself): for each window size and number of streams, every player with the room plays, every
// other tile says it is too small, and folding chat never makes a player anew.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openSignedIn, startHarness, type Harness } from './harness';
import { gridLayout, liveChannels, openFromSearch, tileOf, tiles, unexpectedErrors } from './workspaceSteps';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.stop();
});

interface PlayerState {
  constructed: number;
  destroyed: number;
  width?: number;
  height?: number;
  playing?: boolean;
  muted?: boolean;
}
const players = async () => (await h.sim.control.players()) as Record<string, PlayerState>;

const TOO_SMALL = 'Too small to play — fold chat or enlarge the window';
const foldAllKey = (page: Page) => page.keyboard.press('Control+Shift+KeyC');

interface TileReading {
  login: string;
  area: { width: number; height: number };
  hint: boolean;
}

async function readTiles(page: Page): Promise<TileReading[]> {
  return tiles(page).evaluateAll((elements) =>
    elements.map((tile) => {
      const area = tile.querySelector('[data-testid="player-area"]')!.getBoundingClientRect();
      return {
        login: tile.getAttribute('data-channel')!,
        area: { width: area.width, height: area.height },
        hint: tile.querySelector('[data-testid="too-small"]') !== null,
      };
    }),
  );
}

/**
 * Waits until every frame has reported the size its tile gives it, and then holds the rule: a
 * frame of 400 × 300 or more plays and its tile has no hint; a smaller one's tile shows the hint.
 * Answers how many play.
 */
async function expectRuleHolds(page: Page, logins: string[]): Promise<number> {
  let problems: string[] = [];
  let playing = 0;
  const check = async () => {
    const [readings, states] = await Promise.all([readTiles(page), players()]);
    problems = [];
    playing = 0;
    for (const login of logins) {
      const tile = readings.find((r) => r.login === login);
      const p = states[login];
      if (!tile || p?.width === undefined || p.height === undefined) {
        problems.push(`${login}: no report yet`);
        continue;
      }
      // The frame's own size is whole pixels of its area.
      if (Math.abs(p.width - tile.area.width) > 1 || Math.abs(p.height - tile.area.height) > 1) {
        problems.push(`${login}: reported ${p.width}x${p.height}, area ${tile.area.width}x${tile.area.height}`);
        continue;
      }
      const room = p.width >= 400 && p.height >= 300;
      if (room && tile.hint) problems.push(`${login}: ${p.width}x${p.height} yet says too small`);
      if (room && !p.playing) problems.push(`${login}: ${p.width}x${p.height} and not playing`);
      if (!room && !tile.hint) problems.push(`${login}: ${p.width}x${p.height} without the hint`);
      if (room && p.playing) playing++;
    }
    return problems;
  };
  await expect.poll(check, { timeout: 30_000 }).toEqual([]);
  for (const r of await readTiles(page)) {
    if (r.hint) expect(await tileOf(page, r.login).getByText(TOO_SMALL).isVisible()).toBe(true);
  }
  return playing;
}

/** The header stays within the window: nothing scrolls sideways and every stream button is in view. */
async function expectHeaderFits(page: Page, width: number) {
  const header = page.getByTestId('app-header');
  expect(await header.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
  expect(await page.getByTestId('stream-strip').evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
  for (const button of await page.getByTestId('stream-strip').locator('button').all()) {
    const box = (await button.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(width);
  }
}

// Streams that play at each window size, with chat beside every player and with all chats folded.
// Nine at full HD with chat folded and six at 1400 × 900 are the promise of the layout.
const WINDOWS: Array<{ width: number; height: number; withChat: number[]; folded: number[] }> = [
  { width: 800, height: 600, withChat: [1, 0, 0, 0, 0, 0, 0, 0, 0], folded: [1, 0, 0, 0, 0, 0, 0, 0, 0] },
  { width: 1400, height: 900, withChat: [1, 2, 3, 4, 0, 0, 0, 0, 0], folded: [1, 2, 3, 4, 5, 6, 0, 0, 0] },
  { width: 1920, height: 1080, withChat: [1, 2, 3, 4, 5, 6, 7, 8, 9], folded: [1, 2, 3, 4, 5, 6, 7, 8, 9] },
  { width: 2560, height: 1440, withChat: [1, 2, 3, 4, 5, 6, 7, 8, 9], folded: [1, 2, 3, 4, 5, 6, 7, 8, 9] },
];

describe('players sized for the service minimum', () => {
  // Each stream opens once; with each more, the window goes through every size, with chat and with
  // chat folded (a resize or a fold never makes a player anew).
  it('from one to nine streams, at every window size, with chat and with chat folded', { timeout: 600_000 }, async () => {
    const channels = await liveChannels(h, 9);
    const page = await openSignedIn(h);
    const open: string[] = [];
    for (const [i, channel] of channels.entries()) {
      await openFromSearch(page, channel);
      open.push(channel.login);
      for (const w of WINDOWS) {
        const at = `${i + 1} at ${w.width}×${w.height}`;
        await page.setViewportSize({ width: w.width, height: w.height });
        // The search box keeps the focus after a pick; the shortcut works from there too.
        expect(await expectRuleHolds(page, open), `${at} with chat`).toBe(w.withChat[i]);
        await foldAllKey(page);
        await expect.poll(() => page.locator('[data-testid="stream-tile"]:not([data-chat-folded])').count()).toBe(0);
        expect(await expectRuleHolds(page, open), `${at} folded`).toBe(w.folded[i]);
        await page.getByTestId('fold-all-chats').click();
        await expect.poll(() => page.locator('[data-testid="stream-tile"][data-chat-folded]').count()).toBe(0);
        if (i === channels.length - 1) {
          expect(await gridLayout(page), at).toBe('3x3');
          await expectHeaderFits(page, w.width);
        }
      }
    }
    const counts = await players();
    for (const login of open) expect(counts[login], login).toMatchObject({ constructed: 1, destroyed: 0 });
    expect(unexpectedErrors(h)).toEqual([]);
  });
});

describe('the stand-in player', () => {
  it('does not start below 400×300, shows its play button, and plays on a click of it', async () => {
    const page = await openSignedIn(h);
    await page.setViewportSize({ width: 800, height: 600 });
    const [a, b] = await liveChannels(h, 2);
    await openFromSearch(page, a);
    await openFromSearch(page, b);
    // Two stacked tiles of an 800 × 600 window: each player is some 537 × 242.
    await expect.poll(async () => (await players())[b.login]?.height ?? 0).toBeGreaterThan(0);
    const small = (await players())[b.login];
    expect(small).toMatchObject({ playing: false, muted: true, visible: true });
    expect(small.height!).toBeLessThan(300);
    const frame = tileOf(page, b.login).frameLocator('iframe').frameLocator('iframe');
    expect(await frame.getByText('Click to play').isVisible()).toBe(true);
    expect(h.console.some((e) => e.text.includes('Autoplay requirement not met'))).toBe(true);
    // The user's own click on it plays at any size (the tile's hint lies over it, so the click is sent to it directly).
    await frame.getByRole('button', { name: 'Play' }).dispatchEvent('click');
    await expect.poll(async () => (await players())[b.login]?.playing).toBe(true);
  });
});

describe('folding chat', () => {
  it('keeps a folded chat subscribed with its lines, and never re-creates the player', async () => {
    const page = await openSignedIn(h);
    const [a, b] = await liveChannels(h, 2);
    await openFromSearch(page, a);
    await openFromSearch(page, b);
    const tile = tileOf(page, a.login);
    await h.sim.control.injectChat({ broadcaster_id: a.id, text: 'before folding' });
    await tile.getByText('before folding').waitFor();
    const subscriptions = ((await h.sim.control.subscriptions()) as Array<{ status: string }>).filter((s) => s.status === 'enabled').length;

    await tile.getByTitle('Fold chat').click();
    await expect.poll(() => tile.getByTestId('chat-area').isVisible()).toBe(false);
    expect(await tileOf(page, b.login).getByTestId('chat-area').isVisible()).toBe(true);
    await h.sim.control.injectChat({ broadcaster_id: a.id, text: 'while folded' });
    // The bar's right part and the player now take the chat's width.
    const tileBox = (await tile.boundingBox())!;
    await expect.poll(async () => (await tile.getByTestId('player-area').boundingBox())!.width).toBeCloseTo(tileBox.width, 0);

    await tile.getByTitle('Show chat').click();
    await tile.getByText('while folded').waitFor();
    expect(await tile.getByText('before folding').isVisible()).toBe(true);
    expect(((await h.sim.control.subscriptions()) as Array<{ status: string }>).filter((s) => s.status === 'enabled').length).toBe(subscriptions);
    const counts = await players();
    for (const c of [a, b]) expect(counts[c.login], c.login).toMatchObject({ constructed: 1, destroyed: 0 });
    expect(unexpectedErrors(h)).toEqual([]);
  });

  it('turns 2x3 on its side in a wide window and remembers folding and orientation across launches', async () => {
    const page = await openSignedIn(h);
    await page.setViewportSize({ width: 1400, height: 900 });
    const six = await liveChannels(h, 6);
    for (const c of six) await openFromSearch(page, c);
    const grid = page.getByTestId('stream-grid');
    expect(await grid.getAttribute('data-standing')).toBe('tall');
    await page.getByTestId('fold-all-chats').click();
    // Three columns of two rows; the layout keeps its name and the streams their order.
    await expect.poll(() => grid.getAttribute('data-standing')).toBe('wide');
    expect(await gridLayout(page)).toBe('2x3');
    const rows = await tiles(page).evaluateAll((e) => new Set(e.map((t) => Math.round(t.getBoundingClientRect().top))).size);
    expect(rows).toBe(2);

    // Chosen by hand: more rows, whatever the window.
    const orientation = page.getByTestId('grid-orientation');
    while ((await orientation.getAttribute('data-orientation')) !== 'tall') await orientation.click();
    await expect.poll(() => grid.getAttribute('data-standing')).toBe('tall');

    await page.reload();
    await page.getByRole('button', { name: 'Logout' }).waitFor();
    expect(await page.getByTestId('fold-all-chats').getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByTestId('grid-orientation').getAttribute('data-orientation')).toBe('tall');
    await openFromSearch(page, six[0]);
    expect(await tileOf(page, six[0].login).getAttribute('data-chat-folded')).toBe('true');
  });
});
