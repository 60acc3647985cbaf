import { useEffect, useState } from 'react';
import { ServiceError, type ApiRequester } from '../../lib/request';
import { useServiceApi } from '../../lib/appServices';
import { formatUptime } from '../../lib/format';

export const STATS_REFRESH_MS = 60_000;

export interface StreamStats {
  viewers: number | null;
  followers: number | null;
  startedAt: string | null;
  /** Whether the stream was live at the last answer of the service; none until it answered. */
  live: boolean | null;
  /** Counts the answers on whether the stream is live (the same answer again counts too). */
  liveAnswers: number;
}

interface StreamsAnswer {
  data?: Array<{ viewer_count: number; started_at: string }>;
}

interface FollowersAnswer {
  total?: number;
}

const NO_STATS: StreamStats = { viewers: null, followers: null, startedAt: null, live: null, liveAnswers: 0 };

// An unsuccessful answer is ignored; anything else (no answer, an unreadable body)
// is thrown on so that the refresh stops and logs it.
async function unlessRefused<T>(request: Promise<T>): Promise<T | undefined> {
  try {
    return await request;
  } catch (error) {
    if (error instanceof ServiceError) return undefined;
    throw error;
  }
}

/**
 * One refresh of a channel's figures. Each figure is handed over as soon as it
 * arrives; a figure that could not be had is simply not handed over.
 */
export async function refreshStreamStats(
  request: ApiRequester,
  channelId: string,
  update: (change: Partial<Omit<StreamStats, 'liveAnswers'>>) => void,
): Promise<void> {
  try {
    const stream = await unlessRefused(request<StreamsAnswer>('/streams', { query: { user_id: channelId } }));
    const live = stream?.data?.[0];
    if (live) update({ viewers: live.viewer_count, startedAt: live.started_at, live: true });
    else if (Array.isArray(stream?.data)) update({ live: false });

    const followers = await unlessRefused(request<FollowersAnswer>('/channels/followers', { query: { broadcaster_id: channelId } }));
    if (typeof followers?.total === 'number') update({ followers: followers.total });
  } catch (error) {
    console.error('Failed to fetch stream info:', error);
  }
}

/** The channel's viewers, followers and start time, asked for at once and every minute. */
export function useStreamStats(channelId: string): StreamStats {
  const { request } = useServiceApi();
  const [stats, setStats] = useState<StreamStats>(NO_STATS);

  useEffect(() => {
    let live = true;
    const update = (change: Partial<StreamStats>) => {
      if (live) setStats((previous) => ({ ...previous, ...change, liveAnswers: previous.liveAnswers + (change.live === undefined ? 0 : 1) }));
    };
    void refreshStreamStats(request, channelId, update);
    const timer = setInterval(() => void refreshStreamStats(request, channelId, update), STATS_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [request, channelId]);

  return stats;
}

/** The uptime text of a start time, recomputed every minute; null while the start is unknown. */
export function useUptime(startedAt: string | null): string | null {
  const [uptime, setUptime] = useState<string | null>(null);

  useEffect(() => {
    if (startedAt === null) return;
    setUptime(formatUptime(startedAt));
    const timer = setInterval(() => setUptime(formatUptime(startedAt)), STATS_REFRESH_MS);
    return () => clearInterval(timer);
  }, [startedAt]);

  return uptime;
}
