import { useCallback, useEffect, useRef, useState } from 'react';
import { apiRequest, currentAccessToken, ServiceError } from '../../lib/request';

interface StreamsAnswer {
  data?: unknown[];
}

/** While a tile shows its stream as ended, how often the stream lookup is asked whether it is live again. */
export const ENDED_RECHECK_MS = 60_000;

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

export interface StreamEnded {
  ended: boolean;
  /** What the player says: the stream went offline (false) or is live (true). */
  onLiveChange: (live: boolean) => void;
  /** The stream ended for certain (its channel raided another). */
  endNow: () => void;
  /**
   * Counts the times the stream lookup found an ended stream live again before the player said so:
   * the tile then gives the stream a new player, since the old one still believes it offline.
   */
  relived: number;
}

/**
 * Whether a tile's stream has ended: the player says it went offline and the stream lookup agrees
 * (a lookup that cannot answer leaves the player's word), or the channel raided another. It is live
 * again when the player says so, or (unless it ended by a raid) when the lookup, asked every minute
 * while ended, finds it live.
 */
export function useStreamEnded(channelId: string): StreamEnded {
  // Why it ended: a raid is certain even while the lookup still finds the channel live (its
  // broadcast may run on for a while), so only the player's word that it is live again ends that.
  const [ended, setEnded] = useState<false | 'offline' | 'raid'>(false);
  const [relived, setRelived] = useState(0);
  // Each report counts; an answer to an older one is dropped.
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
        if (mine === generation.current) setEnded((was) => (was === 'raid' ? was : stillLive === true ? false : 'offline'));
      });
    },
    [channelId],
  );

  const endNow = useCallback(() => {
    generation.current++;
    setEnded('raid');
  }, []);

  useEffect(() => {
    if (ended !== 'offline') return;
    const timer = setInterval(() => {
      const mine = generation.current;
      void lookUpLive(channelId).then((live) => {
        if (live !== true || mine !== generation.current) return;
        generation.current++;
        setEnded(false);
        setRelived((n) => n + 1);
      });
    }, ENDED_RECHECK_MS);
    return () => clearInterval(timer);
  }, [ended, channelId]);

  return { ended: ended !== false, onLiveChange, endNow, relived };
}
