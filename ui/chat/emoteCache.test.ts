import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE } from '../lib/serviceConfig';
import { emoteImageUrl, loadEmoteCategories, MAX_USER_EMOTE_PAGES } from './emoteCache';
import { chatEmoteImageUrl } from './MessageFragments';
import { refusal } from './testing/fakes';

const CDN = SERVICE.cdnBase;
const img = (id: string) => ({ url_1x: `${CDN}/emoticons/v2/${id}/static/dark/1.0` });

/** Answers by path; a function answer is called, an Error is thrown. */
function fakeRequest(answers: Record<string, unknown>) {
  const calls: { path: string; query: unknown }[] = [];
  const request = async <T>(path: string, options: { query?: unknown } = {}): Promise<T> => {
    calls.push({ path, query: options.query });
    const answer = typeof answers[path] === 'function' ? (answers[path] as (q: unknown) => unknown)(options.query) : answers[path];
    if (answer instanceof Error) throw answer;
    return answer as T;
  };
  return { request, calls };
}

const GLOBAL = {
  data: [
    { id: '25', name: 'Kappa', images: img('25') },
    { id: '88', name: 'PogChamp', images: {} }, // no image: left out
  ],
};
const CHANNEL = { data: [{ id: 'emotesv2_ab', name: 'demoHi', emote_type: 'subscriptions' }] };
const USER = {
  data: [
    { id: 'f1', name: 'demoFollow', emote_type: 'follower', format: ['animated', 'static'] },
    { id: 'b1', name: 'demoBits', emote_type: 'bitstier', format: [] },
    { id: 'o1', name: 'primeEmote', emote_type: 'prime', images: img('o1') },
    { id: 's1', name: 'demoSub', emote_type: 'subscriptions' },
    { id: 'x1', emote_type: 'follower' }, // no name: skipped
    { id: 'h1', name: 'hype', emote_type: 'hypetrain' },
    { id: 't1', name: 'twitchy', emote_type: 'twitch' },
  ],
};

describe('loadEmoteCategories', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('follows the user emotes cursor page by page, keeping the order, the categories and the first of a repeated emote', async () => {
    const pages: Record<string, unknown> = {
      '': {
        data: [
          { id: 's1', name: 'sub1', emote_type: 'subscriptions' },
          { id: 'f1', name: 'fol1', emote_type: 'follower' },
        ],
        pagination: { cursor: 'p2' },
      },
      p2: {
        data: [
          { id: 's2', name: 'sub2', emote_type: 'subscriptions' },
          { id: 's1', name: 'sub1', emote_type: 'subscriptions' },
        ],
        pagination: { cursor: 'p3' },
      },
      p3: { data: [{ id: 'h1', name: 'hype1', emote_type: 'hypetrain' }], pagination: {} },
    };
    const { request, calls } = fakeRequest({
      '/chat/emotes/global': GLOBAL,
      '/chat/emotes': CHANNEL,
      '/chat/emotes/user': (q: { after?: string }) => pages[q.after ?? ''],
    });
    const categories = await loadEmoteCategories(request, '42');
    expect(calls.map((c) => [c.path, c.query])).toEqual([
      ['/chat/emotes/global', undefined],
      ['/chat/emotes', { broadcaster_id: '42' }],
      ['/chat/emotes/user', { user_id: '42' }],
      ['/chat/emotes/user', { user_id: '42', after: 'p2' }],
      ['/chat/emotes/user', { user_id: '42', after: 'p3' }],
    ]);
    expect(categories.map((c) => [c.name, c.emotes.map((e) => e.name)])).toEqual([
      ['Global', ['Kappa']],
      ['My Channel', ['demoHi']],
      ['Subscriptions', ['sub1', 'sub2']],
      ['Follower', ['fol1']],
      ['Hype Train', ['hype1']],
    ]);
  });

  it.each([
    ['a cursor that comes back', () => 'same', 2],
    ['a new cursor on every page', (n: number) => `p${n}`, MAX_USER_EMOTE_PAGES],
  ])('stops paging at %s', async (_label, cursor, requests) => {
    let n = 0;
    const { request, calls } = fakeRequest({
      '/chat/emotes/global': GLOBAL,
      '/chat/emotes': CHANNEL,
      '/chat/emotes/user': () => ({ data: [{ id: `e${++n}`, name: `emote${n}`, emote_type: 'follower' }], pagination: { cursor: cursor(n) } }),
    });
    const categories = await loadEmoteCategories(request, '42');
    expect(calls.filter((c) => c.path === '/chat/emotes/user')).toHaveLength(requests);
    expect(categories.find((c) => c.name === 'Follower')!.emotes).toHaveLength(requests);
  });

  it('keeps the pages before a refused one', async () => {
    const { request } = fakeRequest({
      '/chat/emotes/global': GLOBAL,
      '/chat/emotes': CHANNEL,
      '/chat/emotes/user': (q: { after?: string }) =>
        q.after ? refusal(500, 'down') : { data: [{ id: 's1', name: 'sub1', emote_type: 'subscriptions' }], pagination: { cursor: 'p2' } },
    });
    const categories = await loadEmoteCategories(request, '42');
    expect(categories.map((c) => c.name)).toEqual(['Global', 'My Channel', 'Subscriptions']);
  });

  it('asks the three endpoints in order and groups the emotes in the fixed category order', async () => {
    const { request, calls } = fakeRequest({ '/chat/emotes/global': GLOBAL, '/chat/emotes': CHANNEL, '/chat/emotes/user': USER });
    const categories = await loadEmoteCategories(request, '42');
    expect(calls).toEqual([
      { path: '/chat/emotes/global', query: undefined },
      { path: '/chat/emotes', query: { broadcaster_id: '42' } },
      { path: '/chat/emotes/user', query: { user_id: '42' } },
    ]);
    expect(categories.map((c) => [c.name, c.emotes.map((e) => e.name)])).toEqual([
      ['Global', ['Kappa']],
      ['My Channel', ['demoHi']],
      ['Subscriptions', ['demoSub']],
      ['Follower', ['demoFollow']],
      ['Hype Train', ['hype']],
      ['Bits', ['demoBits']],
      ['Twitch', ['twitchy']],
      ['Other', ['primeEmote']],
    ]);
    const urls = Object.fromEntries(categories.flatMap((c) => c.emotes).map((e) => [e.id, e.url]));
    expect(urls).toMatchObject({
      '25': img('25').url_1x,
      emotesv2_ab: `${CDN}/emoticons/v2/emotesv2_ab/static/dark/1.0`,
      f1: `${CDN}/emoticons/v2/f1/animated/dark/1.0`,
      b1: `${CDN}/emoticons/v2/b1/static/dark/1.0`,
      o1: img('o1').url_1x,
    });
    expect(console.log).toHaveBeenCalledWith('Skipping emote with missing data:', 'x1');
  });

  it('leaves out a refused step and keeps the others', async () => {
    const { request } = fakeRequest({
      '/chat/emotes/global': GLOBAL,
      '/chat/emotes': refusal(403, { status: 403, message: 'not a broadcaster' }),
      '/chat/emotes/user': refusal(500, 'oops'),
    });
    expect((await loadEmoteCategories(request, '42')).map((c) => c.name)).toEqual(['Global']);
    expect(console.log).toHaveBeenCalledWith('No channel emotes (not a broadcaster or no emotes):', 403);
    expect(console.error).toHaveBeenCalledWith('Failed to fetch user emotes:', 500, 'HTTP 500');
  });

  it.each([
    { name: 'a network failure in the second request', channel: new TypeError('Failed to fetch'), user: USER },
    { name: 'a user answer without a data list', channel: CHANNEL, user: { total: 0 } },
  ])('ends the load with nothing after $name', async ({ channel, user }) => {
    const { request } = fakeRequest({ '/chat/emotes/global': GLOBAL, '/chat/emotes': channel, '/chat/emotes/user': user });
    expect(await loadEmoteCategories(request, '42')).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to fetch emotes:', expect.anything());
  });

  it('never writes the client id to the console', async () => {
    const { request } = fakeRequest({ '/chat/emotes/global': GLOBAL, '/chat/emotes': CHANNEL, '/chat/emotes/user': USER });
    await loadEmoteCategories(request, '42');
    const written = JSON.stringify([vi.mocked(console.log).mock.calls, vi.mocked(console.error).mock.calls]);
    expect(written).not.toContain(SERVICE.clientId);
  });
});

describe('emote image addresses', () => {
  it.each([
    [emoteImageUrl('25'), `${CDN}/emoticons/v2/25/static/dark/1.0`],
    [emoteImageUrl('e', 'animated', 'light', '3.0'), `${CDN}/emoticons/v2/e/animated/light/3.0`],
    [chatEmoteImageUrl('62836'), `${CDN}/emoticons/v2/62836/default/dark/1.0`],
    [chatEmoteImageUrl('62836', '2.0'), `${CDN}/emoticons/v2/62836/default/dark/2.0`],
    // An id from the service cannot walk out of the emote path.
    [chatEmoteImageUrl('../../x?y'), `${CDN}/emoticons/v2/..%2F..%2Fx%3Fy/default/dark/1.0`],
  ])('%s', (actual, expected) => {
    expect(actual).toBe(expected);
  });
});
