import { ServiceError, type ApiRequester, type ApiRequestOptions } from '../lib/request';
import { SERVICE } from '../lib/serviceConfig';
import type { Emote, EmoteCategory } from './types';

/**
 * The signed-in user's emotes for the picker, one catalogue per page: filled by a load that
 * produced at least one category, for one user; a load under way is shared by every picker
 * opened meanwhile, and runs to its end even if the picker closes, so the next opening finds it.
 */
export class EmoteCatalogue {
  private categories: EmoteCategory[] | null = null;
  private userId: string | null = null;
  private generation = 0;
  private inFlight: { key: string; promise: Promise<EmoteCategory[]> } | null = null;

  constructor(private readonly request: ApiRequester) {}

  /** Forgets the catalogue (sign-out, a refused stored token, another user). */
  reset(): void {
    this.categories = null;
    this.userId = null;
    this.generation++;
  }

  /** Whose catalogue is kept, if anybody's. */
  cachedUserId(): string | null {
    return this.userId;
  }

  /** The kept categories when they belong to `userId` and are not empty. */
  cached(userId: string): EmoteCategory[] | null {
    return this.userId === userId && this.categories && this.categories.length > 0 ? this.categories : null;
  }

  /** Loads `userId`'s emotes (or waits for the load under way) and keeps them unless the catalogue was reset meanwhile. */
  load(userId: string): Promise<EmoteCategory[]> {
    const generation = this.generation;
    const key = `${generation}\u0000${userId}`;
    if (this.inFlight?.key === key) return this.inFlight.promise;
    const promise = (async () => {
      console.log('useTwitchEmotes - starting fetch, Client-Id:', 'present');
      const categories = await loadEmoteCategories(this.request, userId);
      console.log('Total emote categories:', categories.length);
      if (categories.length > 0) {
        if (generation === this.generation) {
          this.categories = categories;
          this.userId = userId;
          console.log('useTwitchEmotes - cached', categories.length, 'categories for user', userId);
        }
      } else {
        console.log('useTwitchEmotes - no categories to cache');
      }
      console.log('useTwitchEmotes - fetch complete');
      return categories;
    })().finally(() => {
      if (this.inFlight?.promise === promise) this.inFlight = null;
    });
    this.inFlight = { key, promise };
    return promise;
  }
}

/** Address of an emote image on the CDN. */
export function emoteImageUrl(id: string, format = 'static', theme = 'dark', scale = '1.0'): string {
  return `${SERVICE.cdnBase}/emoticons/v2/${[id, format, theme, scale].map(encodeURIComponent).join('/')}`;
}

const USER_CATEGORY: Record<string, string> = {
  subscriptions: 'Subscriptions',
  bitstier: 'Bits',
  follower: 'Follower',
  hypetrain: 'Hype Train',
  twitch: 'Twitch',
};

/** The order of the user's own groups in the picker (Bits after Hype Train). */
export const USER_CATEGORY_ORDER = ['Subscriptions', 'Follower', 'Hype Train', 'Bits', 'Twitch', 'Other'];

export function userEmoteCategory(emoteType: unknown): string {
  return (typeof emoteType === 'string' && Object.hasOwn(USER_CATEGORY, emoteType) && USER_CATEGORY[emoteType]) || 'Other';
}

/**
 * Pages of the user's own emotes followed at most: users own hundreds of emotes, a page holds
 * about a hundred, and a service that keeps giving cursors is not followed without end.
 */
export const MAX_USER_EMOTE_PAGES = 20;

interface EmoteRecord {
  id?: unknown;
  name?: unknown;
  emote_type?: unknown;
  format?: unknown;
  images?: { url_1x?: unknown } | null;
}

const text = (v: unknown): string | undefined => (typeof v === 'string' && v ? v : typeof v === 'number' ? String(v) : undefined);
const url1x = (r: EmoteRecord): string | undefined => text(r.images?.url_1x);

/** Thrown when a load has to end at once (no answer, unreadable body, no `data` list). */
class LoadAborted extends Error {}

function dataList(answer: unknown, required: boolean): EmoteRecord[] {
  const data = (answer as { data?: unknown } | null | undefined)?.data;
  if (Array.isArray(data)) return data.filter((r): r is EmoteRecord => typeof r === 'object' && r !== null);
  if (required) throw new LoadAborted('the answer holds no data list');
  return [];
}

/** One step's request: the parsed answer, or the service's refusal. Anything else ends the load. */
async function step(request: ApiRequester, path: string, query?: ApiRequestOptions['query']) {
  try {
    return { ok: true as const, status: 200, answer: await request<unknown>(path, { query }) };
  } catch (error) {
    if (error instanceof ServiceError) return { ok: false as const, status: error.status, message: error.message };
    throw error;
  }
}

const cursorOf = (answer: unknown): string | undefined =>
  text((answer as { pagination?: { cursor?: unknown } } | null | undefined)?.pagination?.cursor);

/**
 * Every record of the user's own emotes: the first page, then the pages its cursor leads to, in
 * order. A refused later page ends the paging with what came before it.
 */
async function userEmotePages(request: ApiRequester, userId: string, firstAnswer: unknown): Promise<EmoteRecord[]> {
  const records = dataList(firstAnswer, true);
  const cursors = new Set<string>();
  let cursor = cursorOf(firstAnswer);
  for (let pages = 1; cursor && !cursors.has(cursor) && pages < MAX_USER_EMOTE_PAGES; pages++) {
    cursors.add(cursor);
    const next = await step(request, '/chat/emotes/user', { user_id: userId, after: cursor });
    if (!next.ok) {
      console.error('Failed to fetch user emotes:', next.status, next.message);
      break;
    }
    records.push(...dataList(next.answer, true));
    cursor = cursorOf(next.answer);
  }
  return records;
}

/**
 * Loads the signed-in user's emotes in three requests, one after the other: global, the user's own
 * channel and the emotes the user owns (that last one followed page by page). Each request may fail
 * alone; a failure without an answer ends the load with an empty list.
 */
export async function loadEmoteCategories(request: ApiRequester, userId: string): Promise<EmoteCategory[]> {
  const result: EmoteCategory[] = [];
  try {
    console.log('useTwitchEmotes - fetching global emotes...');
    const global = await step(request, '/chat/emotes/global');
    console.log('useTwitchEmotes - global emotes response status:', global.status);
    if (global.ok) {
      const records = dataList(global.answer, true);
      console.log('Global emotes response:', records.length, 'emotes');
      const emotes: Emote[] = [];
      for (const r of records) {
        const id = text(r.id);
        const name = text(r.name);
        const url = url1x(r);
        if (id && name && url) emotes.push({ id, name, url });
      }
      if (emotes.length > 0) result.push({ name: 'Global', emotes });
    } else {
      console.error('Failed to fetch global emotes:', global.status, global.message);
    }

    console.log('useTwitchEmotes - fetching channel emotes for broadcaster_id:', userId);
    const channel = await step(request, '/chat/emotes', { broadcaster_id: userId });
    console.log('useTwitchEmotes - channel emotes response status:', channel.status);
    if (channel.ok) {
      const records = dataList(channel.answer, false);
      console.log('Channel emotes response:', records.length, 'emotes');
      const emotes: Emote[] = [];
      for (const r of records) {
        const id = text(r.id);
        const name = text(r.name);
        if (id && name) emotes.push({ id, name, url: url1x(r) ?? emoteImageUrl(id) });
      }
      if (emotes.length > 0) result.push({ name: 'My Channel', emotes });
    } else {
      console.log('No channel emotes (not a broadcaster or no emotes):', channel.status);
    }

    console.log('useTwitchEmotes - fetching user emotes for user_id:', userId);
    const user = await step(request, '/chat/emotes/user', { user_id: userId });
    console.log('useTwitchEmotes - user emotes response status:', user.status);
    if (user.ok) {
      const records = await userEmotePages(request, userId, user.answer);
      console.log('User emotes response:', records.length, 'emotes');
      const groups = new Map<string, Emote[]>();
      const seen = new Set<string>();
      for (const r of records) {
        const id = text(r.id);
        const name = text(r.name);
        if (!id || !name) {
          console.log('Skipping emote with missing data:', name ?? id);
          continue;
        }
        // Pages over a list that changed between two requests may repeat an emote.
        if (seen.has(id)) continue;
        seen.add(id);
        const format = Array.isArray(r.format) ? text(r.format[0]) : undefined;
        const emote = { id, name, url: url1x(r) ?? emoteImageUrl(id, format ?? 'static') };
        const category = userEmoteCategory(r.emote_type);
        const group = groups.get(category);
        if (group) group.push(emote);
        else groups.set(category, [emote]);
      }
      for (const name of USER_CATEGORY_ORDER) {
        const emotes = groups.get(name);
        if (emotes) result.push({ name, emotes });
      }
    } else {
      console.error('Failed to fetch user emotes:', user.status, user.message);
    }
  } catch (error) {
    console.error('Failed to fetch emotes:', error instanceof LoadAborted ? error.message : error);
    return [];
  }
  return result;
}
