import { useCallback, useEffect, useRef, useState } from 'react';
import { useServiceApi } from '../../lib/appServices';
import type { ChannelInfo } from '../../lib/channel';

export const SEARCH_DEBOUNCE_MS = 300;

interface SearchAnswer {
  data?: Array<ChannelInfo & Record<string, unknown>>;
}

function toChannel(item: ChannelInfo): ChannelInfo {
  return {
    id: item.id,
    broadcaster_login: item.broadcaster_login,
    display_name: item.display_name,
    thumbnail_url: item.thumbnail_url,
    is_live: item.is_live,
    game_name: item.game_name,
    title: item.title,
  };
}

export interface ChannelSearch {
  results: ChannelInfo[];
  isLoading: boolean;
  /** The last search got no answer it could use (as opposed to an answer with no channels). */
  failed: boolean;
  search: (text: string) => void;
  clearResults: () => void;
}

/**
 * Live channel search that waits for a 300 ms pause in the typing.
 *
 * Overlapping answers: only the answer of the most recent request counts. An answer
 * to an earlier request that arrives after a later one was sent is dropped, and
 * `isLoading` stays set until that latest request has ended. Blank text and
 * `clearResults` also drop the search still waiting and any answer still on its way.
 */
export function useChannelSearch(): ChannelSearch {
  const api = useServiceApi();
  const [results, setResults] = useState<ChannelInfo[]>([]);
  const [isLoading, setIsLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(0);

  const cancelWaiting = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const dropPending = () => {
    latest.current += 1;
    setIsLoading(false);
  };

  const send = useCallback(
    async (query: string) => {
      const request = ++latest.current;
      setIsLoading(true);
      let channels: ChannelInfo[] = [];
      let failure = false;
      try {
        const answer = await api.request<SearchAnswer>('/search/channels', {
          query: { query, first: '10', live_only: 'true' },
        });
        channels = (answer?.data ?? []).map(toChannel);
      } catch (error) {
        console.error('Channel search failed:', error);
        failure = true;
      }
      if (request !== latest.current) return;
      setResults(channels);
      setFailed(failure);
      setIsLoading(false);
    },
    [api],
  );

  const search = useCallback(
    (text: string) => {
      cancelWaiting();
      if (text.trim() === '') {
        dropPending();
        setResults([]);
        setFailed(false);
        return;
      }
      timer.current = setTimeout(() => {
        timer.current = null;
        void send(text);
      }, SEARCH_DEBOUNCE_MS);
    },
    [send],
  );

  const clearResults = useCallback(() => {
    cancelWaiting();
    dropPending();
    setResults([]);
    setFailed(false);
  }, []);

  useEffect(() => cancelWaiting, []);

  return { results, isLoading, failed, search, clearResults };
}
