import { useCallback, useEffect, useRef, useState } from 'react';
import { apiRequest, currentAccessToken, ServiceError } from '../../lib/request';

interface StreamsAnswer {
  data?: unknown[];
}

/** Whether the service's stream lookup still finds the channel live; none when it could not say. */
async function lookUpLive(channelId: string): Promise<boolean | null> {
  const token = currentAccessToken();
  if (!token) return null;
  try {
    const answer = await apiRequest<StreamsAnswer>('/streams', { token, query: { user_id: channelId } });
    return Array.isArray(answer?.data) ? answer.data.length > 0 : null;
  } catch (error) {
    if (!(error instanceof ServiceError)) console.error('Failed to fetch stream info:', error);
    return null;
  }
}

/**
 * Whether a tile's stream has ended: the player says it went offline and the stream lookup agrees
 * (a lookup that cannot answer leaves the player's word). The player saying it is live again ends it.
 */
export function useStreamEnded(channelId: string): { ended: boolean; onLiveChange: (live: boolean) => void } {
  const [ended, setEnded] = useState(false);
  // Each report of the player counts; an answer to an older one is dropped.
  const generation = useRef(0);
  useEffect(() => {
    generation.current++;
    setEnded(false);
    return () => {
      generation.current++;
    };
  }, [channelId]);

  const onLiveChange = useCallback(
    (live: boolean) => {
      const mine = ++generation.current;
      if (live) {
        setEnded(false);
        return;
      }
      void lookUpLive(channelId).then((stillLive) => {
        if (mine === generation.current) setEnded(stillLive !== true);
      });
    },
    [channelId],
  );
  return { ended, onLiveChange };
}
