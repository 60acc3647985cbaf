import { useEffect, useState } from 'react';
import { useAppService } from '../lib/appServices';
import { useSignedInUser } from '../lib/signedInUser';
import type { EmoteCategory } from './types';

export interface EmoteCatalogueState {
  categories: EmoteCategory[];
  loading: boolean;
}

const NONE: EmoteCategory[] = [];

/** The signed-in user's emotes, from the page's catalogue when it holds them. */
export function useTwitchEmotes(): EmoteCatalogueState {
  const catalogue = useAppService('emotes');
  const userId = useSignedInUser()?.id ?? null;
  // A kept list is shown from the first render, without a flash of the spinner.
  const [state, setState] = useState<EmoteCatalogueState>(() => {
    const cached = userId ? catalogue.cached(userId) : null;
    return cached ? { categories: cached, loading: false } : { categories: NONE, loading: true };
  });

  useEffect(() => {
    console.log('useTwitchEmotes effect - user:', userId);
    if (!userId) {
      console.log('useTwitchEmotes - missing credentials, skipping fetch');
      setState({ categories: NONE, loading: false });
      return;
    }
    const cachedUser = catalogue.cachedUserId();
    if (cachedUser !== null && cachedUser !== userId) {
      console.log('useTwitchEmotes - user changed, clearing cache');
      catalogue.reset();
    }
    const cached = catalogue.cached(userId);
    if (cached) {
      console.log('useTwitchEmotes - using cached categories:', cached.length);
      setState({ categories: cached, loading: false });
      return;
    }

    let mounted = true;
    setState({ categories: NONE, loading: true });
    void catalogue.load(userId).then((categories) => {
      if (mounted) setState({ categories, loading: false });
    });
    return () => {
      mounted = false;
    };
  }, [catalogue, userId]);

  return state;
}
