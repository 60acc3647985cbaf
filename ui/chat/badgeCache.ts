import { useEffect, useSyncExternalStore } from 'react';
import { apiRequest, currentAccessToken } from '../lib/request';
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

let globalBadges: Promise<Map<string, BadgeImage>> | null = null;
/** Each channel's badges once loaded (global and its own); asked for once per channel while the page lives. */
const byChannel = new Map<string, BadgeImages>();
const loading = new Set<string>();
const listeners = new Set<() => void>();

function load(channelId: string): void {
  const token = currentAccessToken();
  if (!token || loading.has(channelId) || byChannel.has(channelId)) return;
  loading.add(channelId);
  globalBadges ??= apiRequest<unknown>('/chat/badges/global', { token }).then((answer) => readBadgeSets(answer));
  const global = globalBadges;
  void Promise.all([global, apiRequest<unknown>('/chat/badges', { token, query: { broadcaster_id: channelId } })])
    .then(([shared, own]) => {
      byChannel.set(channelId, readBadgeSets(own, new Map(shared)));
      for (const listener of [...listeners]) listener();
    })
    .catch((error: unknown) => {
      // Lines go on without badges; the next time badges are turned on asks again.
      if (globalBadges === global) globalBadges = null;
      console.warn('Could not load chat badges:', error);
    })
    .finally(() => loading.delete(channelId));
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The channel's badge images while `wanted` (loaded on first want), otherwise null. */
export function useChannelBadges(channelId: string, wanted: boolean): BadgeImages | null {
  useEffect(() => {
    if (wanted && channelId) load(channelId);
  }, [channelId, wanted]);
  const badges = useSyncExternalStore(subscribe, () => byChannel.get(channelId) ?? null);
  return wanted ? badges : null;
}
