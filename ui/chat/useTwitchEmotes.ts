import { useEffect, useState } from 'react';
import { useSignedInUser } from '../lib/signedInUser';
import { apiRequest } from '../lib/request';
import {
  cachedEmoteCategories,
  cachedEmoteUserId,
  emoteCacheGeneration,
  loadEmoteCategories,
  resetEmoteCache,
  storeEmoteCategories,
} from './emoteCache';
import type { EmoteCategory } from './types';

export interface EmoteCatalogue {
  categories: EmoteCategory[];
  loading: boolean;
}

const NONE: EmoteCategory[] = [];

/** The signed-in user's emotes, from the page-wide cache when it holds them. */
export function useTwitchEmotes(): EmoteCatalogue {
  const { accessToken, user } = useSignedInUser();
  const userId = user?.id ?? null;
  // A cached list is shown from the first render, without a flash of the spinner.
  const [state, setState] = useState<EmoteCatalogue>(() => {
    const cached = accessToken && userId ? cachedEmoteCategories(userId) : null;
    return cached ? { categories: cached, loading: false } : { categories: NONE, loading: true };
  });

  useEffect(() => {
    console.log('useTwitchEmotes effect - accessToken:', Boolean(accessToken), 'user:', userId);
    if (!accessToken || !userId) {
      console.log('useTwitchEmotes - missing credentials, skipping fetch');
      setState({ categories: NONE, loading: false });
      return;
    }
    const cachedUser = cachedEmoteUserId();
    if (cachedUser !== null && cachedUser !== userId) {
      console.log('useTwitchEmotes - user changed, clearing cache');
      resetEmoteCache();
    }
    const cached = cachedEmoteCategories(userId);
    if (cached) {
      console.log('useTwitchEmotes - using cached categories:', cached.length);
      setState({ categories: cached, loading: false });
      return;
    }

    // The load runs to its end even if the picker closes, so the next opening finds the cache.
    let mounted = true;
    setState({ categories: NONE, loading: true });
    void sharedLoad(accessToken, userId).then((categories) => {
      if (mounted) setState({ categories, loading: false });
    });
    return () => {
      mounted = false;
    };
  }, [accessToken, userId]);

  return state;
}

/** The load under way, so that pickers opened while it runs wait for it instead of asking again. */
let inFlight: { key: string; promise: Promise<EmoteCategory[]> } | null = null;

function sharedLoad(accessToken: string, userId: string): Promise<EmoteCategory[]> {
  const generation = emoteCacheGeneration();
  const key = `${generation}\u0000${userId}\u0000${accessToken}`;
  if (inFlight?.key === key) return inFlight.promise;
  const promise = (async () => {
    console.log('useTwitchEmotes - starting fetch, Client-Id:', 'present');
    const categories = await loadEmoteCategories(apiRequest, accessToken, userId);
    console.log('Total emote categories:', categories.length);
    if (categories.length > 0) {
      if (storeEmoteCategories(userId, categories, generation)) {
        console.log('useTwitchEmotes - cached', categories.length, 'categories for user', userId);
      }
    } else {
      console.log('useTwitchEmotes - no categories to cache');
    }
    console.log('useTwitchEmotes - fetch complete');
    return categories;
  })().finally(() => {
    if (inFlight?.promise === promise) inFlight = null;
  });
  inFlight = { key, promise };
  return promise;
}
