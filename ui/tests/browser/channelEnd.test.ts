// A channel that ends while watched: its tile says so and keeps its chat, and offers to close it.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openSignedIn, startHarness, type Harness } from './harness';
import { liveChannels, openFromSearch, tileOf, tiles, unexpectedErrors } from './workspaceSteps';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.stop();
});

it('shows an ended stream as offline beside its chat, comes back when it goes live again, and closes on request', { timeout: 120_000 }, async () => {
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

  await h.sim.control.setChannel(a.login, { is_live: true });
  await expect.poll(() => ended.count(), { timeout: 20_000 }).toBe(0);

  await h.sim.control.setChannel(a.login, { is_live: false });
  await expect.poll(() => ended.isVisible(), { timeout: 20_000 }).toBe(true);
  await ended.getByRole('button', { name: 'Close stream' }).click();
  await expect.poll(() => tiles(page).count()).toBe(1);
  expect(await tiles(page).getAttribute('data-channel')).toBe(b.login);
  expect(unexpectedErrors(h)).toEqual([]);
});
