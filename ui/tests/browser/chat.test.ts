import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { KEEPALIVE_GRACE_MS } from '../../chat/eventSubSocket';
import { RECONNECT_DELAY_MS } from '../../chat/retryDelay';
import { FALLBACK_USER_COLORS } from '../../chat/chatMessage';
import { openSignedIn, probeOf, signIn, startHarness, type Harness } from './harness';
import { liveChannels, openFromSearch, tileOf, type SimChannel } from './workspaceSteps';

let h: Harness;
beforeAll(async () => {
  // A wheel's turn scrolls at once, so that a view held still is one that the page holds.
  h = await startHarness({ browserArgs: ['--disable-smooth-scrolling'] });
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
}

const chatOf = (page: Page, channel: SimChannel) => tileOf(page, channel.login).getByTestId('chat-panel');
const inputOf = (chat: Locator) => chat.getByPlaceholder('Message');
const linesOf = (chat: Locator) => chat.locator('[data-message-id]');
// The chat's own subscriptions: the same socket also watches raids out of every open channel.
const log = async () => ((await h.sim.control.subscriptionLog()) as LogEntry[]).filter((e) => e.type !== 'channel.raid');
// The messages of each channel (its notices and moderation events ride beside them).
const created = (entries: LogEntry[], sessionId?: string) =>
  entries
    .filter((e) => e.type === 'channel.chat.message' && e.action === 'create' && e.http_status === 202 && (!sessionId || e.session_id === sessionId))
    .map((e) => e.condition?.broadcaster_user_id)
    .sort();
const ids = (channels: SimChannel[]) => channels.map((c) => c.id).sort();
/** Whether the page has taken the answer of every request it made to a path ending so (see PageProbe). */
const allAnswersTaken = async (page: Page, path: string) => {
  const probe = await probeOf(page);
  const made = probe.fetched.filter((url) => new URL(url).pathname.endsWith(path)).length;
  const taken = Object.entries(probe.taken).reduce((sum, [key, n]) => (key.endsWith(path) ? sum + n : sum), 0);
  return made > 0 && taken === made;
};
const liveSessions = async () => ((await h.sim.control.sessions()) as Array<{ id: string; status: string }>).filter((s) => s.status === 'connected');

/**
 * Signs in and opens `count` channels, waiting until every chat is connected and subscribed. With
 * `clock`, the page runs on a clock the test can move ahead (its timers: keepalive watchdog, reconnect
 * delay), which otherwise goes at the pace of a real one.
 */
async function openChats(count: number, { clock = false } = {}): Promise<{ page: Page; channels: SimChannel[] }> {
  let page: Page;
  if (clock) {
    page = await h.openApp();
    await page.clock.install();
    await signIn(h, page, { via: 'token' });
  } else {
    page = await openSignedIn(h);
  }
  const channels = await liveChannels(h, count);
  for (const channel of channels) await openFromSearch(page, channel);
  for (const channel of channels) await expect.poll(() => inputOf(chatOf(page, channel)).isEnabled()).toBe(true);
  await expect.poll(async () => created(await log())).toEqual(ids(channels));
  // Each chat's notices and moderation events are subscribed after its messages: all five of every
  // channel made, and every request answered and taken, so that none is still on its way when a test
  // starts counting.
  await expect.poll(async () => (await log()).filter((e) => e.action === 'create' && e.http_status === 202).length).toBe(5 * count);
  await expect.poll(() => allAnswersTaken(page, '/eventsub/subscriptions')).toBe(true);
  return { page, channels };
}

/** The first global emote of the simulator's catalogue, asked of its API like the page does. */
async function globalEmote(): Promise<{ id: string; name: string }> {
  const token = await h.sim.control.mintToken();
  const answer = await fetch(`${h.sim.urls.api}/chat/emotes/global`, {
    headers: { Authorization: `Bearer ${token.access_token}`, 'Client-Id': h.sim.clientId },
  });
  return ((await answer.json()) as { data: Array<{ id: string; name: string }> }).data[0];
}

const appErrors = () => h.console.filter((e) => e.type === 'error' || e.type === 'pageerror').map((e) => e.text);

describe('chat in the tiles', () => {
  it('shows each channel’s lines in its own tile, with emotes as images', async () => {
    const { page, channels } = await openChats(2);
    const [a, b] = channels;
    const kappa = await globalEmote();
    await h.sim.control.injectChat({
      broadcaster_id: a.id,
      text: `hello ${kappa.name}`,
      event: {
        message: {
          text: `hello ${kappa.name}`,
          fragments: [
            { type: 'text', text: 'hello ', cheermote: null, emote: null, mention: null },
            {
              type: 'emote',
              text: kappa.name,
              cheermote: null,
              emote: { id: kappa.id, emote_set_id: '0', owner_id: '0', format: ['static'] },
              mention: null,
            },
          ],
        },
        color: '',
      },
    });
    await h.sim.control.injectChat({ broadcaster_id: b.id, text: 'only in b' });

    const chatA = chatOf(page, a);
    await expect.poll(() => linesOf(chatA).count()).toBe(1);
    const emote = chatA.getByAltText(kappa.name);
    expect(await emote.getAttribute('srcset')).toBe(
      `${h.sim.urls.cdn}/emoticons/v2/${kappa.id}/default/dark/1.0 1x, ${h.sim.urls.cdn}/emoticons/v2/${kappa.id}/default/dark/2.0 2x`,
    );
    await expect.poll(() => emote.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
    // A sender with no colour of their own gets one of the readable colours, derived from the login.
    const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
    expect(FALLBACK_USER_COLORS.map(rgb)).toContain(
      await chatA
        .locator('span.font-semibold')
        .first()
        .evaluate((e) => (e as HTMLElement).style.color),
    );

    const chatB = chatOf(page, b);
    await expect.poll(() => chatB.getByText('only in b').count()).toBe(1);
    expect(await chatA.getByText('only in b').count()).toBe(0);
    expect(appErrors()).toEqual([]);
  });

  it('a sent line with a picked emote comes back once', async () => {
    const { page, channels } = await openChats(1);
    const chat = chatOf(page, channels[0]);
    await inputOf(chat).fill('hi');
    await chat.getByTitle('Emotes').click();
    const firstEmote = chat.getByTestId('emote-picker').locator('button[title]').first();
    const name = (await firstEmote.getAttribute('title'))!;
    await firstEmote.click();
    expect(await inputOf(chat).inputValue()).toBe(`hi ${name} `);
    await inputOf(chat).press('Enter');

    await expect.poll(() => linesOf(chat).count()).toBe(1);
    expect(await inputOf(chat).inputValue()).toBe('');
    expect(await chat.getByTestId('emote-picker').count()).toBe(0);
    expect(await linesOf(chat).first().getByAltText(name).count()).toBe(1);
    // Once the page has the service's answer, a line injected after it comes on the socket after
    // anything the sending put there.
    await expect.poll(() => allAnswersTaken(page, '/chat/messages')).toBe(true);
    await h.sim.control.injectChat({ broadcaster_id: channels[0].id, text: 'after the send' });
    await expect.poll(() => chat.getByText('after the send').count()).toBe(1);
    expect(await linesOf(chat).count()).toBe(2);
    const sends = await h.sim.control.requests({ path: '/helix/chat/messages', method: 'POST' });
    expect(sends).toHaveLength(1);
    await h.expectNoSecretsInConsole();
  });

  // (A line over 500 characters never reaches the service: the input takes no more.)
  it.each([{ name: 'held by the service', text: 'a simbadword here', reason: 'Your message has been held for review by Automod.' }])(
    'a refused send ($name) shows the reason in that panel only and puts the line back in the input',
    async ({ text, reason }) => {
      const { page, channels } = await openChats(2);
      const [a, b] = channels.map((c) => chatOf(page, c));
      await inputOf(a).fill(text);
      await a.getByTitle('Send').click();
      await expect.poll(() => a.getByRole('alert').textContent()).toBe(reason);
      expect(await inputOf(a).inputValue()).toBe(text);
      expect(await b.getByRole('alert').count()).toBe(0);
      expect(await linesOf(a).count()).toBe(0);
    },
  );

  it('follows a busy channel with few lines drawn, and holds the view still once scrolled up', async () => {
    // The read chat, and a neighbour whose lines, arriving on the same socket at the same rate, tell
    // how many lines came in while the read one was held.
    const { page, channels } = await openChats(2);
    const [read, neighbour] = channels;
    const chat = chatOf(page, read);
    const list = chat.getByTestId('chat-messages');
    const view = () =>
      list.evaluate((el) => {
        const lines = [...el.querySelectorAll<HTMLElement>('[data-message-id]')];
        const box = el.getBoundingClientRect();
        const top = lines.find((line) => line.getBoundingClientRect().bottom > box.top + 1)!;
        const last = lines[lines.length - 1].getBoundingClientRect();
        return {
          drawn: lines.length,
          newestInView: last.bottom <= box.bottom + 1 && last.top >= box.top - 1,
          top: { id: top.dataset.messageId, offset: Math.round(top.getBoundingClientRect().top - box.top) },
        };
      });
    // Lines put into each list since now.
    const countLines = (l: Locator) =>
      l.evaluate((el) => {
        const counted = el as HTMLElement & { qvLines?: number };
        counted.qvLines = 0;
        const isLine = (n: Node) => n instanceof Element && (n.matches('[data-message-id]') || n.querySelector('[data-message-id]') !== null);
        new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => (counted.qvLines! += isLine(n) ? 1 : 0)))).observe(el, {
          childList: true,
          subtree: true,
        });
      });
    const linesIn = (l: Locator) => l.evaluate((el) => (el as HTMLElement & { qvLines: number }).qvLines);
    const beside = chatOf(page, neighbour).getByTestId('chat-messages');
    await countLines(list);
    await countLines(beside);
    for (const c of channels) await h.sim.control.setChatRate(80, c.id);
    try {
      // More than the 500 kept lines arrive, so lines also leave the top while the user reads.
      await expect.poll(() => linesIn(list), { timeout: 30_000 }).toBeGreaterThan(600);
      const following = await view();
      expect(following.drawn).toBeLessThanOrEqual(150);
      expect(following.newestInView).toBe(true);

      // (The browser scrolls a wheel's turn at once: smooth scrolling is off in this file.)
      await list.hover();
      await page.mouse.wheel(0, -400);
      const scrollToBottom = chat.getByText('Scroll to bottom');
      await scrollToBottom.waitFor();
      // Every kept line is drawn for the reader.
      await expect.poll(async () => (await view()).drawn).toBe(500);
      const reading = await view();
      // The line being read stays put while 80 more lines arrive beside it (about a second of this chat).
      const besideBefore = await linesIn(beside);
      await expect.poll(() => linesIn(beside), { timeout: 30_000 }).toBeGreaterThanOrEqual(besideBefore + 80);
      expect((await view()).top).toEqual(reading.top);

      await scrollToBottom.click();
      await expect.poll(() => scrollToBottom.count()).toBe(0);
      await expect
        .poll(async () => {
          const v = await view();
          return v.drawn <= 150 && v.newestInView;
        })
        .toBe(true);
    } finally {
      for (const c of channels) await h.sim.control.setChatRate(0, c.id);
    }
  });

  it('a dropped socket reconnects and subscribes every open channel once on the new session', async () => {
    const { page, channels } = await openChats(3, { clock: true });
    const [first] = await liveSessions();
    await h.sim.control.dropSocket(first.id); // the link is cut without a close frame
    await expect.poll(() => inputOf(chatOf(page, channels[0])).isEnabled()).toBe(false);
    await page.clock.fastForward(RECONNECT_DELAY_MS);

    await expect.poll(async () => (await liveSessions()).map((s) => s.id), { timeout: 10_000 }).not.toEqual([]);
    const [second] = await liveSessions();
    expect(second.id).not.toBe(first.id);
    await expect.poll(async () => created(await log(), second.id)).toEqual(ids(channels));
    // Every subscription request answered and taken (and the page's clock stands still: no timer
    // asks for another).
    await expect.poll(() => allAnswersTaken(page, '/eventsub/subscriptions')).toBe(true);
    expect(created(await log(), second.id)).toEqual(ids(channels));
    for (const channel of channels) expect(await inputOf(chatOf(page, channel)).isEnabled()).toBe(true);

    await h.sim.control.injectChat({ broadcaster_id: channels[2].id, text: 'after the drop' });
    await expect.poll(() => chatOf(page, channels[2]).getByText('after the drop').count()).toBe(1);
  });

  it('gives up a silent socket after the keepalive window and heals on a new session', async () => {
    const { page, channels } = await openChats(2, { clock: true });
    const [stalled] = (await h.sim.control.sessions()).filter((s: { status: string }) => s.status === 'connected');
    await h.sim.control.stallSocket(stalled.id); // open, but nothing arrives any more
    // The keepalive window passes on the page's clock.
    await page.clock.fastForward(stalled.keepalive_timeout_seconds * 1000 + KEEPALIVE_GRACE_MS);
    await expect.poll(() => inputOf(chatOf(page, channels[0])).isEnabled(), { timeout: 20_000 }).toBe(false);
    await page.clock.fastForward(RECONNECT_DELAY_MS);
    const fresh = async () => (await liveSessions()).find((s) => s.id !== stalled.id);
    await expect.poll(fresh, { timeout: 10_000 }).toBeDefined();
    const session = (await fresh())!;
    expect((await liveSessions()).map((s) => s.id)).toEqual([session.id]);
    await expect.poll(async () => created(await log(), session.id)).toEqual(ids(channels));
    await h.sim.control.injectChat({ broadcaster_id: channels[1].id, text: 'alive again' });
    await expect.poll(() => chatOf(page, channels[1]).getByText('alive again').count()).toBe(1);
  });

  it('follows the service to another cell and back on reconnect requests: every tile keeps its chat, no gap, no new subscription', async () => {
    const { page, channels } = await openChats(3);
    const before = (await log()).length;
    const [session] = await liveSessions();
    const sessionsOn = async () =>
      ((await h.sim.control.sessions()) as Array<{ id: string; status: string; listener: string }>).map((s) => [s.id, s.status, s.listener]);
    const say = (text: string) => Promise.all(channels.map((c) => h.sim.control.injectChat({ broadcaster_id: c.id, text: `${text} ${c.login}` })));

    for (const [move, listener] of [
      ['to the cell', 'cell'],
      ['back home', 'home'],
    ]) {
      await h.sim.control.sendReconnect(session.id);
      await say(`during the move ${move}`);
      // 'reconnecting' until the page has opened the reconnect address on the other listener.
      await expect.poll(sessionsOn).toEqual([[session.id, 'connected', listener]]);
      await say(`after the move ${move}`);
    }

    for (const channel of channels) {
      const chat = chatOf(page, channel);
      await expect
        .poll(() => linesOf(chat).allTextContents())
        .toEqual(
          ['during the move to the cell', 'after the move to the cell', 'during the move back home', 'after the move back home'].map((text) =>
            expect.stringContaining(`${text} ${channel.login}`),
          ),
        );
      expect(await inputOf(chat).isEnabled()).toBe(true);
      expect(await chat.getByRole('alert').count()).toBe(0);
    }
    expect((await log()).slice(before).map((e) => e.action)).toEqual([]);
    expect(h.console.filter((e) => /EventSub WebSocket closed|EventSub reconnect/.test(e.text))).toEqual([]);
    expect(h.console.filter((e) => e.text.startsWith('EventSub requesting reconnect'))).toHaveLength(2);
    expect(appErrors()).toEqual([]);
  });

  it('loads the picker once per user and opens it from the cache afterwards', async () => {
    const { page, channels } = await openChats(2);
    await h.sim.control.clearRequests();
    const [a, b] = channels.map((c) => chatOf(page, c));
    await a.getByTitle('Emotes').click();
    await a.getByTestId('emote-picker').locator('button[title]').first().waitFor();
    const emoteRequests = async () =>
      ((await h.sim.control.requests({ host: 'api', method: 'GET' })) as Array<{ path: string }>).filter((r) =>
        r.path.startsWith('/helix/chat/emotes'),
      );
    expect((await emoteRequests()).map((r) => r.path)).toEqual(['/helix/chat/emotes/global', '/helix/chat/emotes', '/helix/chat/emotes/user']);
    await a.getByTestId('emote-picker').getByLabel('Close').click();

    await b.getByTitle('Emotes').click();
    expect(await b.getByTestId('emote-picker').locator('button[title]').count()).toBeGreaterThan(0);
    expect(await b.getByRole('status').count()).toBe(0);
    expect(await emoteRequests()).toHaveLength(3);
    await h.expectNoSecretsInConsole();
  });

  it('the picker of a user whose emotes fill several pages shows every one of them, in the usual categories', async () => {
    const page = await h.openApp();
    const collector = await h.sim.control.emoteCollector();
    const token = await h.sim.control.mintToken({ userId: collector.id });
    h.host.seed({ twitch_access_token: token.access_token, twitch_refresh_token: token.refresh_token });
    await page.reload();
    await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 20_000 });
    const [channel] = await liveChannels(h, 1);
    await openFromSearch(page, channel);
    const chat = chatOf(page, channel);
    await expect.poll(() => inputOf(chat).isEnabled()).toBe(true);

    // What the service holds for the user, page by page.
    const helix = (path: string) =>
      fetch(`${h.sim.urls.api}${path}`, { headers: { Authorization: `Bearer ${token.access_token}`, 'Client-Id': h.sim.clientId } }).then(
        (r) => r.json() as Promise<{ data: Array<{ id: string }>; pagination?: { cursor?: string } }>,
      );
    const owned = new Set<string>();
    let pages = 0;
    for (let after = ''; ; pages++) {
      const answer = await helix(`/chat/emotes/user?user_id=${collector.id}${after ? `&after=${after}` : ''}`);
      for (const e of answer.data) owned.add(e.id);
      if (!answer.pagination?.cursor) break;
      after = answer.pagination.cursor;
    }
    expect(pages).toBeGreaterThan(2);
    const globals = (await helix('/chat/emotes/global')).data.length;

    await h.sim.control.clearRequests();
    await chat.getByTitle('Emotes').click();
    const picker = chat.getByTestId('emote-picker');
    await expect.poll(() => picker.locator('button[title]').count(), { timeout: 10_000 }).toBe(globals + owned.size);
    expect(await picker.locator('section').evaluateAll((sections) => sections.map((s) => s.getAttribute('aria-label')))).toEqual([
      'Global',
      'Subscriptions',
      'Follower',
      'Bits',
    ]);
    const asked = (await h.sim.control.requests({ host: 'api', method: 'GET' })).map((r: { path: string }) => r.path);
    expect(asked.filter((p: string) => p.startsWith('/helix/chat/emotes'))).toEqual([
      '/helix/chat/emotes/global',
      '/helix/chat/emotes',
      ...Array(pages + 1).fill('/helix/chat/emotes/user'),
    ]);
    expect(appErrors()).toEqual([]);
  });

  it('a revoked channel’s panel says its chat is unavailable and why, while the other panels keep working', async () => {
    const { page, channels } = await openChats(2);
    const [a, b] = channels;
    const subscription = (await log()).find(
      (e) => e.type === 'channel.chat.message' && e.action === 'create' && e.http_status === 202 && e.condition?.broadcaster_user_id === a.id,
    )!;
    await h.sim.control.revoke(subscription.subscription_id, 'user_removed');

    const unavailable = chatOf(page, a).getByTestId('chat-unavailable');
    await expect.poll(() => unavailable.textContent()).toBe('chat unavailable: this channel is no longer on the service');
    // The service refuses it again at the first retry, 3 s on; the panel keeps saying so, with the service's reason.
    await expect.poll(() => unavailable.textContent(), { timeout: 15_000 }).toBe('chat unavailable: A user in the condition does not exist');

    await h.sim.control.injectChat({ broadcaster_id: b.id, text: 'still here' });
    await expect.poll(() => chatOf(page, b).getByText('still here').count()).toBe(1);
    expect(await chatOf(page, b).getByTestId('chat-unavailable').count()).toBe(0);
    expect(await chatOf(page, b).getByRole('alert').count()).toBe(0);
    expect(await inputOf(chatOf(page, b)).isEnabled()).toBe(true);
    expect(appErrors().filter((e) => !e.startsWith('Failed to create subscription:') && !e.includes('status of 400'))).toEqual([]);
  });

  it('sign-out deletes every subscription and closes the socket', async () => {
    const { page, channels } = await openChats(3);
    const subscriptionIds = (await log())
      .filter((e) => e.action === 'create' && e.http_status === 202)
      .map((e) => e.subscription_id)
      .sort();
    await page.getByRole('button', { name: 'Logout' }).click();
    await page.getByRole('button', { name: 'Login with Twitch' }).waitFor();
    await expect
      .poll(async () =>
        (await log())
          .filter((e) => e.action === 'delete')
          .map((e) => e.subscription_id)
          .sort(),
      )
      .toEqual(subscriptionIds);
    await expect.poll(async () => (await liveSessions()).length).toBe(0);
    expect(channels).toHaveLength(3);
  });
});
