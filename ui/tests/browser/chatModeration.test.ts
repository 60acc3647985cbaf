import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { openSignedIn, startHarness, type Harness } from './harness';
import { liveChannels, openFromSearch, tileOf, type SimChannel } from './workspaceSteps';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.stop();
});

interface LogEntry {
  action: string;
  http_status?: number;
  subscription_id: string | null;
  type: string | null;
  condition: { broadcaster_user_id?: string } | null;
  session_id: string | null;
  message?: string;
}

const CHAT_TYPES = [
  'channel.chat.message',
  'channel.chat.message_delete',
  'channel.chat.clear_user_messages',
  'channel.chat.clear',
  'channel.chat.notification',
];
const chatOf = (page: Page, channel: SimChannel) => tileOf(page, channel.login).getByTestId('chat-panel');
const inputOf = (chat: Locator) => chat.getByPlaceholder('Message');
const lineWith = (chat: Locator, text: string) => chat.locator('[data-message-id]', { hasText: text });
const lineById = (chat: Locator, id: string) => chat.locator(`[data-message-id="${id}"]`);
const log = async () => (await h.sim.control.subscriptionLog()) as LogEntry[];
const liveSessions = async () =>
  ((await h.sim.control.sessions()) as Array<{ id: string; status: string; subscriptions: string[] }>).filter((s) => s.status === 'connected');

/** The chat types each channel has on `sessionId`, made and not deleted since. */
async function typesOn(sessionId: string): Promise<Record<string, string[]>> {
  const subs = (await h.sim.control.subscriptions()) as Array<{
    type: string;
    status: string;
    condition: { broadcaster_user_id?: string };
    transport: { session_id: string };
  }>;
  const byChannel: Record<string, string[]> = {};
  for (const s of subs) {
    if (s.status !== 'enabled' || s.transport.session_id !== sessionId || !CHAT_TYPES.includes(s.type)) continue;
    (byChannel[s.condition.broadcaster_user_id!] ??= []).push(s.type);
  }
  for (const list of Object.values(byChannel)) list.sort();
  return byChannel;
}
const everyType = (channels: SimChannel[]) => Object.fromEntries(channels.map((c) => [c.id, [...CHAT_TYPES].sort()]));

/** Signs in and opens the channels, waiting until each chat has all its subscriptions. */
async function openChats(count: number): Promise<{ page: Page; channels: SimChannel[] }> {
  const page = await openSignedIn(h);
  const channels = await liveChannels(h, count);
  for (const channel of channels) await openFromSearch(page, channel);
  for (const channel of channels) await expect.poll(() => inputOf(chatOf(page, channel)).isEnabled(), { timeout: 20_000 }).toBe(true);
  await expect.poll(async () => typesOn((await liveSessions())[0]?.id ?? ''), { timeout: 20_000 }).toEqual(everyType(channels));
  return { page, channels };
}

describe('moderators in the chat', () => {
  it('a deleted line, a cleared user and a cleared chat take the text away on screen, in the batch and while the user reads', async () => {
    const { page, channels } = await openChats(1);
    const [channel] = channels;
    const chat = chatOf(page, channel);
    const say = (text: string, chatter: string) =>
      h.sim.control.injectChat({ broadcaster_id: channel.id, text, chatter_user_id: chatter }) as Promise<{ message_id: string }>;
    const [a, b, c] = (await liveChannels(h, 8)).slice(5);

    // On screen: the sender stays, the text goes.
    const shown = await say('visible secret', a.id);
    await lineById(chat, shown.message_id).waitFor();
    await h.sim.control.deleteChatMessage(channel.id, shown.message_id);
    await expect.poll(() => lineById(chat, shown.message_id).textContent()).toBe(`${a.display_name}: message deleted`);

    // In the batch: deleted as it arrives.
    const batched = await say('batched secret', a.id);
    await h.sim.control.deleteChatMessage(channel.id, batched.message_id);
    await expect.poll(() => lineById(chat, batched.message_id).textContent()).toBe(`${a.display_name}: message deleted`);

    // While the user reads above the newest lines.
    const before = await say('b said this before', b.id);
    for (let i = 0; i < 60; i++) await say(`filler line ${i}`, c.id);
    await lineWith(chat, 'filler line 59').waitFor();
    await chat.getByTestId('chat-messages').hover();
    await page.mouse.wheel(0, -300);
    const scrollToBottom = chat.getByText('Scroll to bottom');
    await scrollToBottom.waitFor();
    const later = await say('b said this while held', b.id);
    const readLine = await say('held secret', c.id);
    await h.sim.control.clearChatUser(channel.id, b.id);
    await expect.poll(() => lineById(chat, before.message_id).textContent()).toBe(`${b.display_name}: message deleted`);
    await h.sim.control.deleteChatMessage(channel.id, readLine.message_id);
    expect(await scrollToBottom.isVisible()).toBe(true);
    await scrollToBottom.click();
    await expect.poll(() => lineById(chat, later.message_id).textContent()).toBe(`${b.display_name}: message deleted`);
    await expect.poll(() => lineById(chat, readLine.message_id).textContent()).toBe(`${c.display_name}: message deleted`);
    expect(await lineWith(chat, 'secret').count()).toBe(0);

    // A cleared chat, while reading and with a line in the batch: one notice, nothing before it.
    await chat.getByTestId('chat-messages').hover();
    await page.mouse.wheel(0, -300);
    await scrollToBottom.waitFor();
    await say('just before the clear', a.id);
    await h.sim.control.clearChat(channel.id);
    await expect.poll(() => chat.locator('[data-message-id]').allTextContents()).toEqual(['Chat was cleared by a moderator']);
    if (await scrollToBottom.isVisible()) await scrollToBottom.click();
    await say('after the clear', a.id);
    await expect.poll(() => chat.locator('[data-message-id]').count()).toBe(2);
  });
});

describe('notices and replies', () => {
  const NOTICES: Array<[type: string, shows: string, text?: string]> = [
    ['sub', 'subscribed at Tier 1.'],
    ['resub', "They've subscribed for 12 months!", 'still here after a year'],
    ['sub_gift', 'gifted a Tier 1 sub to'],
    ['community_sub_gift', 'is gifting 12 Tier 1 Subs'],
    ['gift_paid_upgrade', 'is continuing the Gift Sub'],
    ['prime_paid_upgrade', 'converted from a Prime sub'],
    ['raid', '12 raiders from'],
    ['unraid', 'has cancelled their raid'],
    ['pay_it_forward', 'is paying forward the Gift'],
    ['announcement', '', 'the stream starts at eight'],
    ['bits_badge_tier', 'just earned a new 12K Bits badge!'],
    ['charity_donation', 'Donated USD 12.00'],
  ];

  it("shows each notice as one line of its own, with the service's words and the user's message; a reply shows what it answers", async () => {
    const { page, channels } = await openChats(1);
    const [channel] = channels;
    const chat = chatOf(page, channel);
    for (const [type, , text] of NOTICES) {
      await h.sim.control.sendNotice({ broadcaster_id: channel.id, notice_type: type, text, announcement_color: 'GREEN' });
    }
    await expect.poll(() => chat.locator('[data-notice]').count()).toBe(NOTICES.length);
    for (const [type, shows, text] of NOTICES) {
      const line = chat.locator(`[data-notice="${type}"]`);
      expect(await line.count(), type).toBe(1);
      const content = (await line.textContent()) ?? '';
      expect(content, type).toContain(shows);
      if (text) expect(content, type).toContain(text);
    }
    const announcement = chat.locator('[data-notice="announcement"]');
    expect(await announcement.evaluate((el) => getComputedStyle(el).borderLeftColor)).toBe('rgb(34, 197, 94)');

    const [, asker, answerer] = await liveChannels(h, 3);
    const parent = await h.sim.control.injectChat({
      broadcaster_id: channel.id,
      text: `which map is next ${'and why '.repeat(30)}`,
      chatter_user_id: asker.id,
    });
    const reply = await h.sim.control.injectChat({
      broadcaster_id: channel.id,
      text: 'the desert one',
      chatter_user_id: answerer.id,
      reply_parent_message_id: parent.message_id,
    });
    const context = lineById(chat, reply.message_id).locator('[data-reply]');
    await expect.poll(() => context.textContent()).toMatch(new RegExp(`^Replying to @${asker.display_name}: which map is next`));
    // One line however long the parent: cut, not wrapped.
    const box = await context.evaluate((el) => ({
      lines: Math.round(el.scrollHeight / parseFloat(getComputedStyle(el).lineHeight)),
      cut: el.scrollWidth > el.clientWidth,
    }));
    expect(box).toEqual({ lines: 1, cut: true });
  });
});

describe('subscription budget', () => {
  /** Another device of the same user: its own socket, one chat and a raid watch per channel. */
  async function secondDevice(channels: SimChannel[]): Promise<{ close(): void; sessionId: string }> {
    const token = await h.sim.control.mintToken();
    const ws = new WebSocket(h.sim.urls.eventsub);
    const sessionId = await new Promise<string>((resolve, reject) => {
      ws.once('message', (data) => resolve(JSON.parse(String(data)).payload.session.id));
      ws.once('error', reject);
    });
    const post = (body: unknown) =>
      fetch(`${h.sim.urls.api}/eventsub/subscriptions`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token.access_token}`, 'Client-Id': h.sim.clientId, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
    const transport = { method: 'websocket', session_id: sessionId };
    await post({ type: 'channel.chat.message', version: '1', condition: { broadcaster_user_id: channels[0].id, user_id: token.user_id }, transport });
    for (const c of channels) await post({ type: 'channel.raid', version: '1', condition: { from_broadcaster_user_id: c.id }, transport });
    return { close: () => ws.terminate(), sessionId };
  }

  it('nine tiles across reconnects, a given-up session and a second device stay within the budget, and every chat stays subscribed', async () => {
    const { page, channels } = await openChats(9);
    const me = (await h.sim.control.defaultUser()).id as string;
    const cost = () => h.sim.control.subscriptionCost(me) as Promise<{ total_cost: number; peak_total_cost: number; max_total_cost: number }>;
    const other = await secondDevice(channels);
    try {
      const pageSessions = async () => (await liveSessions()).filter((s) => s.id !== other.sessionId);
      for (const step of ['drop', 'stall', 'drop']) {
        const [old] = await pageSessions();
        if (step === 'drop') await h.sim.control.dropSocket(old.id);
        else await h.sim.control.stallSocket(old.id); // still open at the service, silent: the page gives it up
        await expect
          .poll(async () => (await pageSessions()).some((s) => s.id !== old.id && s.subscriptions.length > 0), { timeout: 30_000 })
          .toBe(true);
        const session = (await pageSessions()).find((s) => s.id !== old.id && s.subscriptions.length > 0)!;
        await expect.poll(() => typesOn(session.id), { timeout: 30_000 }).toEqual(everyType(channels));
        if (step === 'stall') {
          // What the given-up session held was deleted before the new session's subscriptions were made.
          const entries = await log();
          const firstNew = entries.findIndex((e) => e.action === 'create' && e.session_id === session.id);
          const oldIds = new Set(
            entries.filter((e) => e.action === 'create' && e.http_status === 202 && e.session_id === old.id).map((e) => e.subscription_id),
          );
          const deleted = new Set(
            entries
              .slice(0, firstNew)
              .filter((e) => e.action === 'delete' && e.http_status === 204)
              .map((e) => e.subscription_id),
          );
          expect([...oldIds].filter((id) => !deleted.has(id))).toEqual([]);
          await h.sim.control.stallSocket(old.id, false).catch(() => {}); // closed by now
        }
      }
      const now = await cost();
      expect(now.peak_total_cost).toBeLessThanOrEqual(now.max_total_cost);
      // Only raid watches were refused for the budget, never a chat.
      const overBudget = (await log()).filter((e) => e.action === 'create' && e.http_status === 429 && e.message?.includes('max_total_cost'));
      expect(overBudget.length).toBeGreaterThan(0);
      expect(overBudget.filter((e) => e.type !== 'channel.raid')).toEqual([]);
      await h.sim.control.injectChat({ broadcaster_id: channels[8].id, text: 'still flowing' });
      await lineWith(chatOf(page, channels[8]), 'still flowing').waitFor();
    } finally {
      other.close();
    }
  });

  it('a user banned from a chat is told once, and that chat is not asked for again until its tile is opened again', async () => {
    const { page, channels } = await openChats(2);
    const me = (await h.sim.control.defaultUser()).id as string;
    const [banned, fine] = channels;
    const asked = async () => (await log()).filter((e) => e.action === 'create' && e.condition?.broadcaster_user_id === banned.id).length;
    const before = await asked();
    await h.sim.control.banFromChat(banned.id, me);
    const notice = chatOf(page, banned).getByTestId('chat-unavailable');
    await expect.poll(() => notice.textContent()).toBe('chat unavailable: You are banned from this chat');
    // A new session brings every other chat back, not this one.
    const [old] = await liveSessions();
    await h.sim.control.dropSocket(old.id);
    await expect
      .poll(async () => (await typesOn((await liveSessions())[0]?.id ?? ''))[fine.id]?.length ?? 0, { timeout: 30_000 })
      .toBe(CHAT_TYPES.length);
    expect(await asked()).toBe(before);
    expect(await notice.count()).toBe(1);
    await h.sim.control.injectChat({ broadcaster_id: fine.id, text: 'the other chat goes on' });
    await lineWith(chatOf(page, fine), 'the other chat goes on').waitFor();
  });
});

describe('details of a line', () => {
  it('highlights mentions of the user, opens links through the host, and shows badges and timestamps once turned on in the View menu, remembered', async () => {
    const { page, channels } = await openChats(1);
    const [channel] = channels;
    const chat = chatOf(page, channel);
    const me = await h.sim.control.defaultUser();
    const [, other] = await liveChannels(h, 2);
    const mention = await h.sim.control.injectChat({
      broadcaster_id: channel.id,
      text: `hey @${me.login} look`,
      chatter_user_id: other.id,
      badges: [{ set_id: 'moderator', id: '1', info: '' }],
    });
    const link = await h.sim.control.injectChat({
      broadcaster_id: channel.id,
      text: 'see https://example.com/clip?t=1, and javascript:alert(1)',
      chatter_user_id: other.id,
    });
    await lineById(chat, link.message_id).waitFor();
    expect(await lineById(chat, mention.message_id).getAttribute('data-mention')).toBe('');
    expect(await lineById(chat, link.message_id).getAttribute('data-mention')).toBeNull();
    const anchor = lineById(chat, link.message_id).locator('a');
    expect(await anchor.allTextContents()).toEqual(['https://example.com/clip?t=1']);
    await anchor.click();
    await expect.poll(() => h.host.openedUrls).toEqual(['https://example.com/clip?t=1']);
    expect(page.url().startsWith(h.baseUrl)).toBe(true);

    const badge = lineById(chat, mention.message_id).locator('img[data-badge="moderator"]');
    const time = lineById(chat, mention.message_id).locator('time');
    expect([await badge.count(), await time.count()]).toEqual([0, 0]);
    for (const command of ['toggle-chat-badges', 'toggle-chat-timestamps']) {
      await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('quorvista:menu', { detail })), command);
    }
    await expect.poll(() => badge.getAttribute('title')).toBe('Moderator');
    expect(await time.count()).toBe(1);
    await page.reload();
    await expect.poll(() => inputOf(chatOf(page, channel)).isEnabled(), { timeout: 20_000 }).toBe(true);
    await expect.poll(async () => typesOn((await liveSessions())[0]?.id ?? ''), { timeout: 20_000 }).toEqual(everyType([channel]));
    const again = await h.sim.control.injectChat({
      broadcaster_id: channel.id,
      text: 'after a reload',
      chatter_user_id: other.id,
      badges: [{ set_id: 'vip', id: '1', info: '' }],
    });
    await expect.poll(() => lineById(chatOf(page, channel), again.message_id).locator('img[data-badge="vip"]').count(), { timeout: 20_000 }).toBe(1);
    expect(await lineById(chatOf(page, channel), again.message_id).locator('time').count()).toBe(1);
  });

  it('takes at most 500 characters with a counter near the limit, and puts a refused line back', async () => {
    const { page, channels } = await openChats(1);
    const chat = chatOf(page, channels[0]);
    const input = inputOf(chat);
    await input.fill('x'.repeat(600));
    expect((await input.inputValue()).length).toBe(500);
    expect(await chat.getByTestId('chat-counter').textContent()).toBe('0');
    await input.fill('short');
    expect(await chat.getByTestId('chat-counter').count()).toBe(0);
    // The service holds this one back (it answers 200 with is_sent false).
    await input.fill('a line with simbadword in it');
    await input.press('Enter');
    await expect.poll(() => chat.getByRole('alert').textContent()).toBe('Your message has been held for review by Automod.');
    expect(await input.inputValue()).toBe('a line with simbadword in it');
  });
});
