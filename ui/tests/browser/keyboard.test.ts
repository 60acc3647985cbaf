// Driving the workspace from the keyboard, and focusing one stream: every shortcut in a table, none
// of them while typing, and focus and back without any player or chat made anew.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openSignedIn, startHarness, type Harness } from './harness';
import { expectVisualOrder, liveChannels, openFromSearch, searchBox, tileOf, tiles, unexpectedErrors, visualOrder } from './workspaceSteps';

let h: Harness;
let page: Page;
let logins: string[];

beforeAll(async () => {
  h = await startHarness();
  page = await openSignedIn(h);
  const channels = await liveChannels(h, 4);
  logins = channels.map((c) => c.login);
  for (const c of channels) await openFromSearch(page, c);
});
afterAll(async () => {
  await h?.stop();
});

const activeLogin = () => page.locator('[data-testid="stream-tile"][data-active]').getAttribute('data-channel');
const focused = () => page.getByTestId('stream-grid').getAttribute('data-focused');
const focusedLogin = () => page.locator('[data-place="focused"] [data-testid="stream-tile"]').getAttribute('data-channel');
const foldedCount = () => page.locator('[data-testid="stream-tile"][data-chat-folded]').count();
const caretInSearch = () => page.evaluate(() => document.activeElement?.hasAttribute('data-channel-search') ?? false);
const sheetShown = () => page.getByTestId('shortcuts-sheet').isVisible();
/** Takes the keyboard focus away from any field, as a click on an empty part of the window does. */
const leaveFields = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

interface Players {
  [login: string]: { constructed: number; destroyed: number; muted?: boolean };
}
const players = async () => (await h.sim.control.players()) as Players;
const chatCreations = async () =>
  ((await h.sim.control.subscriptionLog()) as Array<{ action: string; type: string }>).filter(
    (e) => e.action === 'create' && e.type === 'channel.chat.message',
  ).length;

describe('keyboard shortcuts', () => {
  // Each row: the keys pressed (outside any field), then the state it must lead to.
  const table: Array<[string, string[], () => Promise<unknown>, (l: string[]) => unknown]> = [
    ['3 makes the third tile audible', ['3'], activeLogin, (l) => l[2]],
    ['1 the first', ['1'], activeLogin, (l) => l[0]],
    ['M mutes the audible tile', ['m'], () => page.locator('[data-testid="stream-tile"][data-active][data-muted]').count(), () => 1],
    ['M again unmutes it', ['m'], () => page.locator('[data-testid="stream-tile"][data-active][data-muted]').count(), () => 0],
    ['C folds every chat', ['c'], foldedCount, () => 4],
    ['C again shows them', ['c'], foldedCount, () => 0],
    ['Ctrl+→ moves the audible tile one place on', ['Control+ArrowRight'], () => visualOrder(page), (l) => [l[1], l[0], l[2], l[3]]],
    ['Ctrl+↓ one row down', ['Control+ArrowDown'], () => visualOrder(page), (l) => [l[1], l[3], l[2], l[0]]],
    ['Ctrl+↑ and Ctrl+← bring it back', ['Control+ArrowUp', 'Control+ArrowLeft'], () => visualOrder(page), (l) => [l[0], l[1], l[2], l[3]]],
    ['F focuses the audible tile', ['f'], focusedLogin, (l) => l[0]],
    ['Esc leaves focus', ['Escape'], focused, () => null],
    ['/ puts the caret in the channel search', ['/'], caretInSearch, () => true],
    ['Ctrl+K does too', ['Control+k'], caretInSearch, () => true],
    ['? shows the sheet', ['?'], sheetShown, () => true],
    ['Esc closes it', ['Escape'], sheetShown, () => false],
  ];

  it.each(table)('%s', async (_, keys, read, expected) => {
    await leaveFields();
    for (const key of keys) await page.keyboard.press(key);
    await expect.poll(read, { timeout: 10_000 }).toEqual(expected(logins));
  });

  it('are all ignored while typing in the search box', async () => {
    await page.keyboard.press('1');
    await expect.poll(activeLogin).toBe(logins[0]);
    const box = searchBox(page);
    await box.click();
    await page.keyboard.type('3mcf?');
    await page.keyboard.press('Control+ArrowRight');
    await page.keyboard.press('Control+k');
    expect(await box.inputValue()).toBe('3mcf?');
    expect(await activeLogin()).toBe(logins[0]);
    expect(await foldedCount()).toBe(0);
    expect(await focused()).toBeNull();
    expect(await sheetShown()).toBe(false);
    expect(await visualOrder(page)).toEqual(logins);
    await box.fill('');
  });

  it('opens the sheet from the Help menu', async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quorvista:menu', { detail: 'show-shortcuts' })));
    await expect.poll(sheetShown).toBe(true);
    expect(await page.getByRole('dialog').getByText('Keyboard shortcuts').isVisible()).toBe(true);
    await page.getByRole('dialog').getByTitle('Close').click();
    await expect.poll(sheetShown).toBe(false);
  });
});

describe('focus one stream', () => {
  it('gives the focused tile the main area, keeps the others in a strip, and comes back as it was; nothing is made anew', async () => {
    await leaveFields();
    await expect.poll(async () => Object.keys(await players()).length, { timeout: 20_000 }).toBe(4);
    const playersBefore = await players();
    const chatsBefore = await chatCreations();
    const boxes = async () => Promise.all(logins.map((l) => tileOf(page, l).boundingBox()));
    const gridBefore = await boxes();

    // Double-click on the third tile's bar focuses it.
    await tileOf(page, logins[2])
      .getByTestId('tile-info-bar')
      .dblclick({ position: { x: 200, y: 10 } });
    await expect.poll(focusedLogin).toBe(logins[2]);
    await expect
      .poll(async () => {
        const [a, b, c, d] = (await boxes()).map((box) => box!);
        // The focused tile is wider and taller than all the grid gave it; the others stand in one column at its right.
        return [c.width > gridBefore[2]!.width, c.height > gridBefore[2]!.height, a.x > c.x + c.width - 1, a.x === b.x && b.x === d.x];
      })
      .toEqual([true, true, true, true]);
    expect(await tiles(page).count()).toBe(4);

    await tileOf(page, logins[2])
      .getByTestId('tile-info-bar')
      .dblclick({ position: { x: 200, y: 10 } });
    await expect.poll(focused).toBeNull();
    await expectVisualOrder(page, logins);
    await expect.poll(boxes).toEqual(gridBefore);

    expect(await players()).toMatchObject(Object.fromEntries(logins.map((l) => [l, { constructed: playersBefore[l].constructed, destroyed: 0 }])));
    expect(await chatCreations()).toBe(chatsBefore);
    expect(unexpectedErrors(h)).toEqual([]);
  });

  it('ends when the focused stream is closed', async () => {
    await page.keyboard.press('4');
    await page.keyboard.press('f');
    await expect.poll(focusedLogin).toBe(logins[3]);
    await tileOf(page, logins[3]).getByTitle('Remove stream').click();
    await expect.poll(focused).toBeNull();
    await expectVisualOrder(page, logins.slice(0, 3));
  });

  it('of a lone stream fills the whole area, and a stream opened meanwhile waits in the strip', async () => {
    for (const l of logins.slice(1, 3)) await tileOf(page, l).getByTitle('Remove stream').click();
    await expect.poll(() => tiles(page).count()).toBe(1);
    const grid = (await page.getByTestId('stream-grid').boundingBox())!;
    const alone = (await tileOf(page, logins[0]).boundingBox())!;
    await leaveFields();
    await page.keyboard.press('f');
    await expect.poll(focusedLogin).toBe(logins[0]);
    expect(await tileOf(page, logins[0]).boundingBox()).toEqual(alone);
    expect(alone.width).toBeGreaterThan(grid.width * 0.9);

    const [extra] = (await liveChannels(h, 5)).filter((c) => !logins.includes(c.login));
    await openFromSearch(page, extra);
    await expect.poll(() => page.locator('[data-place="strip"] [data-testid="stream-tile"]').getAttribute('data-channel')).toBe(extra.login);
    expect(await focusedLogin()).toBe(logins[0]);
    await leaveFields();
    await page.keyboard.press('Escape');
    await expect.poll(focused).toBeNull();
    expect(unexpectedErrors(h)).toEqual([]);
  });
});
