// A channel that ends while watched: its tile says so and keeps its chat, offers to close it, and
// leaves that state when the channel is live again.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openSignedIn, startHarness, type Harness } from './harness';
import { liveChannels, openFromSearch, tileOf, tiles, unexpectedErrors, visualOrder } from './workspaceSteps';

let h: Harness;
const focusedLogin = (page: Page) =>
  page
    .locator('[data-place="focused"] [data-testid="stream-tile"]')
    .getAttribute('data-channel', { timeout: 1000 })
    .catch(() => null);
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.stop();
});

it('shows an ended stream as offline beside its chat, and closes it on request', { timeout: 120_000 }, async () => {
  const page = await openSignedIn(h);
  const [a, b] = await liveChannels(h, 2);
  await openFromSearch(page, a);
  await openFromSearch(page, b);
  await expect.poll(async () => Object.keys(await h.sim.control.players()).length, { timeout: 20_000 }).toBe(2);

  await h.sim.control.setChannel(a.login, { is_live: false });
  const ended = tileOf(page, a.login).getByTestId('stream-ended');
  await expect.poll(() => ended.isVisible(), { timeout: 20_000 }).toBe(true);
  expect(await ended.textContent()).toContain(`${a.display_name} is offline`);
  // The chat stays, the other tile is untouched.
  expect(await tileOf(page, a.login).getByTestId('chat-area').locator('*').count()).toBeGreaterThan(0);
  expect(await tileOf(page, b.login).getByTestId('stream-ended').count()).toBe(0);

  await ended.getByRole('button', { name: 'Close stream' }).click();
  await expect.poll(() => tiles(page).count()).toBe(1);
  expect(await tiles(page).getAttribute('data-channel')).toBe(b.login);
  expect(unexpectedErrors(h)).toEqual([]);
});

it('leaves the offline state when the channel is live again, and its player plays on', { timeout: 120_000 }, async () => {
  const page = await openSignedIn(h);
  const [a] = await liveChannels(h, 1);
  await openFromSearch(page, a);
  type Players = Record<string, { constructed: number; playing?: boolean }>;
  const player = async () => ((await h.sim.control.players()) as Players)[a.login];
  await expect.poll(async () => (await player())?.playing, { timeout: 20_000 }).toBe(true);

  await h.sim.control.setChannel(a.login, { is_live: false });
  const ended = tileOf(page, a.login).getByTestId('stream-ended');
  await expect.poll(() => ended.isVisible(), { timeout: 20_000 }).toBe(true);
  await expect.poll(async () => (await player())?.playing, { timeout: 20_000 }).toBe(false);

  await h.sim.control.setChannel(a.login, { is_live: true });
  await expect.poll(() => ended.count(), { timeout: 20_000 }).toBe(0);
  await expect.poll(async () => (await player())?.playing, { timeout: 20_000 }).toBe(true);
  // The player that said so plays on: none made anew.
  expect((await player())!.constructed).toBe(1);
  expect(unexpectedErrors(h)).toEqual([]);
});

it(
  'offers to follow a raid, and follows it into the same tile with a new player for that tile only, focused if it was',
  { timeout: 120_000 },
  async () => {
    const page = await openSignedIn(h);
    const [a, b, c] = await liveChannels(h, 3);
    await openFromSearch(page, a);
    await openFromSearch(page, b);
    await tileOf(page, a.login)
      .getByTestId('tile-info-bar')
      .dblclick({ position: { x: 200, y: 10 } });
    await expect.poll(() => focusedLogin(page)).toBe(a.login);
    await expect.poll(async () => Object.keys(await h.sim.control.players()).length, { timeout: 20_000 }).toBe(2);
    // The raid reaches the page once its subscription is in place on the chat's socket.
    const raidSubscribed = async () =>
      ((await h.sim.control.subscriptions()) as Array<{ type: string; status: string; condition: Record<string, string> }>).some(
        (s) => s.type === 'channel.raid' && s.status === 'enabled' && s.condition.from_broadcaster_user_id === a.id,
      );
    await expect.poll(raidSubscribed, { timeout: 20_000 }).toBe(true);
    const before = (await h.sim.control.players()) as Record<string, { constructed: number; destroyed: number }>;

    expect((await h.sim.control.raid(a.login, c.login)).delivered).toBe(1);
    const follow = tileOf(page, a.login).getByRole('button', { name: `Follow raid to ${c.display_name}` });
    await expect.poll(() => follow.isVisible(), { timeout: 20_000 }).toBe(true);
    await follow.click();

    await tileOf(page, c.login).waitFor({ timeout: 20_000 });
    expect(await tileOf(page, a.login).count()).toBe(0);
    expect(await visualOrder(page)).toEqual([c.login, b.login]);
    expect(await tileOf(page, c.login).getAttribute('data-active')).not.toBeNull();
    expect(await focusedLogin(page)).toBe(c.login);
    await expect.poll(async () => (await h.sim.control.players())[c.login]?.constructed, { timeout: 20_000 }).toBe(1);
    expect((await h.sim.control.players())[b.login]).toEqual(expect.objectContaining({ constructed: before[b.login].constructed, destroyed: 0 }));
    expect(unexpectedErrors(h)).toEqual([]);
  },
);
