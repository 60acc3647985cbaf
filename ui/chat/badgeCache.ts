import { useEffect, useSyncExternalStore } from 'react';
import { useAppService } from '../lib/appServices';
import type { ApiRequester } from '../lib/request';
import { isObject } from './chatMessage';

/** One badge version as a line draws it. */
export interface BadgeImage {
  url1x: string;
  url2x: string;
  title: string;
}
/** Badge images by `set_id/id`: a channel's own versions over the global ones. */
export type BadgeImages = ReadonlyMap<string, BadgeImage>;

const httpUrl = (v: unknown): v is string => typeof v === 'string' && /^https?:\/\//i.test(v);

/** The images of a badge answer (`data[].versions[]`); entries without a usable address are left out. */
export function readBadgeSets(answer: unknown, into = new Map<string, BadgeImage>()): Map<string, BadgeImage> {
  const sets = isObject(answer) && Array.isArray(answer.data) ? answer.data : [];
  for (const set of sets) {
    if (!isObject(set) || typeof set.set_id !== 'string' || !Array.isArray(set.versions)) continue;
    for (const version of set.versions) {
      if (!isObject(version) || typeof version.id !== 'string' || !httpUrl(version.image_url_1x)) continue;
      into.set(`${set.set_id}/${version.id}`, {
        url1x: version.image_url_1x,
        url2x: httpUrl(version.image_url_2x) ? version.image_url_2x : version.image_url_1x,
        title: typeof version.title === 'string' ? version.title : set.set_id,
      });
    }
  }
  return into;
}

/**
 * The badge images of the channels read, one catalogue per page: each channel's (global and its
 * own) asked for once while the page lives, when its panel first wants them.
 */
export class BadgeCatalogue {
  private globalBadges: Promise<Map<string, BadgeImage>> | null = null;
  private readonly byChannel = new Map<string, BadgeImages>();
  private readonly loading = new Set<string>();
  private readonly listeners = new Set<() => void>();

  /** `signedIn` says whether anybody is signed in: nobody asks the service for badges before. */
  constructor(
    private readonly request: ApiRequester,
    private readonly signedIn: () => boolean,
  ) {}

  of = (channelId: string): BadgeImages | null => this.byChannel.get(channelId) ?? null;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  load(channelId: string): void {
    if (!this.signedIn() || this.loading.has(channelId) || this.byChannel.has(channelId)) return;
    this.loading.add(channelId);
    this.globalBadges ??= this.request<unknown>('/chat/badges/global').then((answer) => readBadgeSets(answer));
    const global = this.globalBadges;
    void Promise.all([global, this.request<unknown>('/chat/badges', { query: { broadcaster_id: channelId } })])
      .then(([shared, own]) => {
        this.byChannel.set(channelId, readBadgeSets(own, new Map(shared)));
        for (const listener of [...this.listeners]) listener();
      })
      .catch((error: unknown) => {
        // Lines go on without badges; the next time badges are turned on asks again.
        if (this.globalBadges === global) this.globalBadges = null;
        console.warn('Could not load chat badges:', error);
      })
      .finally(() => this.loading.delete(channelId));
  }
}

/** The channel's badge images while `wanted` (loaded on first want), otherwise null. */
export function useChannelBadges(channelId: string, wanted: boolean): BadgeImages | null {
  const catalogue = useAppService('badges');
  useEffect(() => {
    if (wanted && channelId) catalogue.load(channelId);
  }, [catalogue, channelId, wanted]);
  const badges = useSyncExternalStore(catalogue.subscribe, () => catalogue.of(channelId));
  return wanted ? badges : null;
}
