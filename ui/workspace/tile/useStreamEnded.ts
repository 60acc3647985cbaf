import { useCallback, useEffect, useRef, useState } from 'react';
import { ServiceError, type ApiRequester } from '../../lib/request';
import { useServiceApi } from '../../lib/appServices';

interface StreamsAnswer {
  data?: unknown[];
}

/** While a tile shows its stream as ended, how often the stream lookup is asked whether it is live again. */
export const ENDED_RECHECK_MS = 60_000;

/** Whether the service's stream lookup still finds the channel live; none when it could not say. */
async function lookUpLive(request: ApiRequester, channelId: string): Promise<boolean | null> {
  try {
    const answer = await request<StreamsAnswer>('/streams', { query: { user_id: channelId } });
    return Array.isArray(answer?.data) ? answer.data.length > 0 : null;
  } catch (error) {
    if (!(error instanceof ServiceError)) console.error('Failed to fetch stream info:', error);
    return null;
  }
}

export interface StreamEnded {
  ended: boolean;
  /** What the player says: the stream went offline or ended (false) or is live (true). */
  onLiveChange: (live: boolean) => void;
  /** What the channel's figures, fetched every minute, last found: the stream live or not. */
  onFigures: (live: boolean) => void;
  /** The stream ended for certain (its channel raided another). */
  endNow: () => void;
  /**
   * Counts the times the stream lookup found an ended stream live again before the player said so:
   * the tile then gives the stream a new player, since the old one still believes it offline.
   */
  relived: number;
}

/**
 * Why a tile shows its stream as ended, or why it may soon: `pending` while the player said the
 * stream ended but the lookup (which lags the player) still finds it live; `offline` once the
 * lookup agrees or cannot say; `raid` when the channel raided another.
 */
type EndState = false | 'pending' | 'offline' | 'raid';

/**
 * Whether a tile's stream has ended. The player says it went offline or ended and the stream lookup
 * agrees (a lookup that cannot answer leaves the player's word); while the lookup still finds it
 * live, it is asked again every minute until it agrees or the player says the stream is live. The
 * channel's per-minute figures count as the lookup's word too, and alone end a stream whose player
 * has not said it is live (a player may say nothing at all). The stream is live again when the
 * player says so, or (unless it ended by a raid) when the lookup or the figures find it live; a
 * player that never says the stream is back is then replaced.
 */
export function useStreamEnded(channelId: string): StreamEnded {
  const { request } = useServiceApi();
  const [ended, setEndedState] = useState<EndState>(false);
  const endedRef = useRef<EndState>(false);
  const setEnded = useCallback((next: EndState) => {
    endedRef.current = next;
    setEndedState(next);
  }, []);
  const [relived, setRelived] = useState(0);
  // The player's last word on the stream: live, not live, or nothing yet (of this player).
  const playerSaid = useRef<boolean | null>(null);
  // Each report counts; an answer to an older one is dropped.
  const generation = useRef(0);
  useEffect(() => {
    generation.current++;
    playerSaid.current = null;
    setEnded(false);
    return () => {
      generation.current++;
    };
  }, [channelId, setEnded]);

  const onLiveChange = useCallback(
    (live: boolean) => {
      const mine = ++generation.current;
      playerSaid.current = live;
      if (live) {
        setEnded(false);
        return;
      }
      void lookUpLive(request, channelId).then((stillLive) => {
        if (mine !== generation.current || endedRef.current === 'raid') return;
        setEnded(stillLive === true ? 'pending' : 'offline');
      });
    },
    [request, channelId, setEnded],
  );

  // The lookup's answer, from the minute's question or the figures: it ends a stream the player
  // said ended (or said nothing of), and brings back one it shows as offline.
  const lookupSays = useCallback(
    (live: boolean) => {
      const now = endedRef.current;
      if (live && now === 'offline') {
        generation.current++;
        playerSaid.current = null;
        setEnded(false);
        setRelived((n) => n + 1);
      } else if (!live && (now === 'pending' || (now === false && playerSaid.current !== true))) {
        generation.current++;
        setEnded('offline');
      }
    },
    [setEnded],
  );

  const endNow = useCallback(() => {
    generation.current++;
    setEnded('raid');
  }, [setEnded]);

  useEffect(() => {
    if (ended !== 'offline' && ended !== 'pending') return;
    const timer = setInterval(() => {
      const mine = generation.current;
      void lookUpLive(request, channelId).then((live) => {
        if (live !== null && mine === generation.current) lookupSays(live);
      });
    }, ENDED_RECHECK_MS);
    return () => clearInterval(timer);
  }, [request, ended, channelId, lookupSays]);

  return { ended: ended !== false && ended !== 'pending', onLiveChange, onFigures: lookupSays, endNow, relived };
}
