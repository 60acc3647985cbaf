// Every screen a user meets, checked with axe-core: no serious or critical violation on any of them.
// One page walks through the screens in order; each row brings the page to its screen and back.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeSource, RUN_AXE, type Finding } from '../../../tests/support/axe';
import { signIn, startHarness, type Harness } from './harness';
import { liveChannels, openFromSearch, searchBox, tileOf, tiles, type SimChannel } from './workspaceSteps';

let h: Harness;
let page: Page;
let channels: SimChannel[];

beforeAll(async () => {
  h = await startHarness();
  channels = await liveChannels(h, 11);
});
afterAll(async () => {
  await h?.stop();
});

/**
 * The serious and critical violations axe finds in the page as it is now, once nothing moves: a
 * colour still on its way (a tile made audible takes the accent in a short transition) is neither
 * the one before nor the one after, and its contrast is nobody's.
 */
async function violations(): Promise<Finding[]> {
  // The pointer rests where no element answers hovering: left over a tile, a tile moving under it as
  // the grid changes would start its bar's fade while the check reads the colours.
  await page.mouse.move(0, 0);
  const moving = () =>
    page.evaluate(() => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity));
  await expect.poll(moving, { timeout: 10_000 }).toBe(false);
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(`${axeSource()};0`);
  return page.evaluate(`new Promise((done) => (function () { ${RUN_AXE} })(done))`);
}

/** Leaves any field, as a click on an empty part of the window does. */
const leaveFields = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

/** Opens from the search those of `wanted` not open yet; they are then all the tiles there are. */
async function withTiles(wanted: SimChannel[]): Promise<void> {
  for (const channel of wanted) {
    if ((await tileOf(page, channel.login).count()) === 0) await openFromSearch(page, channel);
  }
  await expect.poll(() => tiles(page).count()).toBe(wanted.length);
  await leaveFields();
}

/** Chat lines in every script the app must draw as text, and one a long way from the channel's colour. */
async function chatInEveryScript(channel: SimChannel): Promise<void> {
  const chat = tileOf(page, channel.login).getByTestId('chat-panel');
  await expect.poll(() => chat.getByPlaceholder('Message').isEnabled(), { timeout: 20_000 }).toBe(true);
  for (const text of ['你好，世界 こんにちは 안녕하세요', 'مرحبا بالعالم', 'שלום עולם', 'สวัสดีชาวโลก', 'नमस्ते दुनिया', 'hello 🎉🔥👋']) {
    await h.sim.control.injectChat({ broadcaster_id: channel.id, text });
  }
  await h.sim.control.injectChat({ broadcaster_id: channel.id, text: 'dark name', color: '#0000FF' });
  await expect.poll(() => chat.locator('[data-message-id]').count(), { timeout: 10_000 }).toBe(7);
}

interface Screen {
  name: string;
  /** Brings the page to the screen; answers what takes it back, if anything. */
  reach: () => Promise<(() => Promise<void>) | void>;
}

const SCREENS: Screen[] = [
  {
    name: 'sign-in: the invitation',
    reach: async () => {
      page = await h.openApp();
      await page.getByRole('button', { name: 'Login with Twitch' }).waitFor();
    },
  },
  {
    name: 'sign-in: the code shown, waiting for approval',
    reach: async () => {
      await page.getByRole('button', { name: 'Login with Twitch' }).click();
      await page.getByTestId('user-code').waitFor();
      await page.getByText('Waiting for authorization').waitFor();
    },
  },
  {
    name: 'sign-in: the service cannot be reached',
    reach: async () => {
      await page.getByRole('button', { name: 'Cancel' }).click();
      await h.sim.control.addFault({ host: 'identity', path: '/oauth2/device', mode: 'status', status: 503 });
      await page.getByRole('button', { name: 'Login with Twitch' }).click();
      await page.getByTestId('sign-in-notice').waitFor();
    },
  },
  {
    name: 'workspace with one tile',
    reach: async () => {
      await signIn(h, page, { via: 'token' });
      await withTiles(channels.slice(0, 1));
      await chatInEveryScript(channels[0]);
    },
  },
  {
    name: 'workspace with four tiles',
    reach: () => withTiles(channels.slice(0, 4)),
  },
  {
    name: 'a folded chat',
    reach: async () => {
      const toggle = tileOf(page, channels[1].login).getByTestId('chat-toggle');
      await toggle.click();
      await expect.poll(() => tileOf(page, channels[1].login).getAttribute('data-chat-folded')).not.toBeNull();
      return () => toggle.click();
    },
  },
  {
    name: 'the focus view',
    reach: async () => {
      await page.keyboard.press('1');
      await page.keyboard.press('f');
      await page.locator('[data-place="focused"]').waitFor();
      return async () => {
        await page.keyboard.press('Escape');
        await expect.poll(() => page.locator('[data-place="focused"]').count()).toBe(0);
      };
    },
  },
  {
    name: 'the followed panel',
    reach: async () => {
      await page.getByTitle('Live Followed Channels').click();
      await expect.poll(() => page.getByTestId('followed-entry').count(), { timeout: 10_000 }).toBeGreaterThan(0);
      return () => page.getByTitle('Live Followed Channels').click();
    },
  },
  {
    name: 'search results',
    reach: async () => {
      await searchBox(page).fill(channels[8].login.slice(0, 3));
      await expect.poll(() => page.getByTestId('search-list').locator('img').count(), { timeout: 10_000 }).toBeGreaterThan(0);
      return async () => {
        await searchBox(page).fill('');
        await leaveFields();
      };
    },
  },
  {
    name: 'the emote picker',
    reach: async () => {
      const chat = tileOf(page, channels[0].login).getByTestId('chat-panel');
      await chat.getByTitle('Emotes').click();
      await chat.getByTestId('emote-picker').locator('img').first().waitFor({ timeout: 10_000 });
      return () => chat.getByTitle('Emotes').click();
    },
  },
  {
    name: 'the shortcuts sheet',
    reach: async () => {
      await leaveFields();
      await page.keyboard.press('?');
      await page.getByTestId('shortcuts-sheet').waitFor();
      return async () => {
        await page.keyboard.press('Escape');
        await expect.poll(() => page.getByTestId('shortcuts-sheet').count()).toBe(0);
      };
    },
  },
  {
    name: 'a tile whose channel went offline',
    reach: async () => {
      await h.sim.control.setChannel(channels[3].login, { is_live: false });
      await tileOf(page, channels[3].login).getByTestId('stream-ended').waitFor({ timeout: 20_000 });
    },
  },
  {
    name: 'a tile whose channel raided another',
    reach: async () => {
      const [from, to] = [channels[2], channels[8]];
      const raidSubscribed = async () =>
        ((await h.sim.control.subscriptions()) as Array<{ type: string; status: string; condition: Record<string, string> }>).some(
          (s) => s.type === 'channel.raid' && s.status === 'enabled' && s.condition.from_broadcaster_user_id === from.id,
        );
      await expect.poll(raidSubscribed, { timeout: 20_000 }).toBe(true);
      await h.sim.control.raid(from.login, to.login);
      await tileOf(page, from.login)
        .getByRole('button', { name: `Follow raid to ${to.display_name}` })
        .waitFor({ timeout: 20_000 });
    },
  },
  {
    name: 'workspace with nine tiles',
    reach: async () => {
      // The two ended tiles make room for live ones.
      for (const c of [channels[2], channels[3]]) await tileOf(page, c.login).getByTitle('Remove stream').click();
      await withTiles([...channels.slice(0, 2), ...channels.slice(4, 11)]);
    },
  },
];

describe('accessibility of every screen', () => {
  it.each(SCREENS)('$name: no serious or critical violation', { timeout: 120_000 }, async ({ reach }) => {
    const back = await reach();
    try {
      expect(await violations()).toEqual([]);
    } finally {
      if (back) await back();
    }
  });
});
