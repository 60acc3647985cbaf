// A day with short-lived access tokens, time-scaled: the simulator issues 2-minute tokens and the
// test ends each one early, six times over, as six 4-hour tokens would end in a day.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatCount } from '../../lib/format';
import { signIn, startHarness, type Harness } from './harness';
import { liveChannels, openFromSearch, tileOf, type SimChannel } from './workspaceSteps';

const ROUNDS = 6;

let h: Harness;
beforeAll(async () => {
  h = await startHarness({ simulator: { accessTokenTtl: 120 } });
});
afterAll(async () => {
  await h?.stop();
});

const chatOf = (page: Page, channel: SimChannel) => tileOf(page, channel.login).getByTestId('chat-panel');

async function refreshes(): Promise<number> {
  const sent = (await h.sim.control.requests({ host: 'identity', path: '/oauth2/token', method: 'POST' })) as Array<{
    body_keys?: string[];
    status: number;
  }>;
  return sent.filter((r) => r.body_keys?.includes('refresh_token') && r.status === 200).length;
}

/** Opens the followed panel afresh (it loads on opening) and waits for its list. */
async function reopenFollowed(page: Page): Promise<void> {
  const panel = page.getByTestId('followed-panel');
  if (await panel.count()) await panel.getByLabel('Close').click();
  await page.getByTitle('Live Followed Channels').click();
  await panel.getByTestId('followed-entry').first().waitFor({ timeout: 15_000 });
  expect(await panel.getByText('Failed to load followed channels').count()).toBe(0);
}

/** Sends a line in the channel's chat and waits for it to come back from the service. */
async function sendAndSee(page: Page, channel: SimChannel, text: string): Promise<void> {
  const chat = chatOf(page, channel);
  const input = chat.getByPlaceholder('Message');
  await expect.poll(() => input.isEnabled(), { timeout: 15_000 }).toBe(true);
  await input.fill(text);
  await input.press('Enter');
  await chat.locator('[data-message-id]', { hasText: text }).first().waitFor({ timeout: 15_000 });
  expect(await chat.getByRole('alert').count()).toBe(0);
}

describe('a session of many token lifetimes', () => {
  it('needs no new sign-in: search, the followed panel, chat and the tile figures keep working', async () => {
    const page = await h.openApp();
    await signIn(h, page);
    const channels = await liveChannels(h, ROUNDS + 1);
    await openFromSearch(page, channels[0]);
    await sendAndSee(page, channels[0], 'before any expiry');

    for (let round = 1; round <= ROUNDS; round++) {
      const accessBefore = h.host.tokens.get('twitch_access_token');
      await h.sim.control.expireTokens();

      // Each of these goes out with the expired token first.
      await reopenFollowed(page);
      await openFromSearch(page, channels[round]);
      const info = await h.sim.control.channel(channels[round].login);
      const tile = tileOf(page, channels[round].login);
      await expect.poll(() => tile.getByTitle('Followers').textContent(), { timeout: 15_000 }).toBe(formatCount(info.follower_total));
      expect(await tile.getByTitle('Current viewers').textContent()).toBe(formatCount(info.viewer_count));
      await sendAndSee(page, channels[round], `round ${round}, new tile`);
      await sendAndSee(page, channels[0], `round ${round}, first tile`);

      // Every call refused meanwhile shared one refresh, and the rotated pair is stored.
      expect(await refreshes()).toBe(round);
      expect(h.host.tokens.get('twitch_access_token')).not.toBe(accessBefore);
      expect(await page.getByRole('button', { name: 'Logout' }).isVisible()).toBe(true);
    }

    // The chat socket lived through every renewal: each channel was subscribed once, on one session.
    const log = (await h.sim.control.subscriptionLog()) as Array<{
      action: string;
      type: string | null;
      http_status?: number;
      session_id: string | null;
    }>;
    const created = log.filter((e) => e.action === 'create' && e.http_status === 202 && e.type === 'channel.chat.message');
    expect(created).toHaveLength(ROUNDS + 1);
    expect(new Set(created.map((e) => e.session_id)).size).toBe(1);
    expect(log.filter((e) => e.action === 'delete')).toEqual([]);
    expect([...h.host.tokens.keys()].sort()).toEqual(['twitch_access_token', 'twitch_refresh_token']);
    await h.expectNoSecretsInConsole();
  });
});
