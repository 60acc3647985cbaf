import { useCallback, useEffect, useState } from 'react';
import { useAppService } from '../../lib/appServices';
import type { ApiRequester } from '../../lib/request';
import type { ChannelInfo } from '../streams/types';

/** A raid out of a tile's channel, as the tile offers to follow it. */
export interface Raid {
  toId: string;
  toLogin: string;
  toName: string;
}

/** Where raids are heard (the page's services name the chat connection, so the workspace never imports chat). */
export interface RaidSource {
  /** Hears raids out of `channelId` until the returned function is called. */
  watchRaids(channelId: string, onRaid: (raid: Raid) => void): () => void;
}

/**
 * The latest raid out of the channel, while its tile shows it; none before one, after the channel
 * changes and after it is forgotten (the channel came back live). Raids are watched while `live`.
 */
export function useRaid(channelId: string, live = true): { raid: Raid | null; forgetRaid: () => void } {
  const source = useAppService('raids');
  const [raid, setRaid] = useState<Raid | null>(null);
  useEffect(() => setRaid(null), [channelId]);
  // Only a live channel can raid, and each watch counts against the service's subscription budget
  // (nine tiles on two devices would pass it): an offline tile watches again once it is live.
  useEffect(() => {
    if (!live) return;
    return source.watchRaids(channelId, (r) => setRaid({ toId: r.toId, toLogin: r.toLogin, toName: r.toName }));
  }, [source, channelId, live]);
  const forgetRaid = useCallback(() => setRaid(null), []);
  return { raid, forgetRaid };
}

interface UsersAnswer {
  data?: Array<{ profile_image_url?: string }>;
}
interface StreamsAnswer {
  data?: Array<{ game_name?: string; title?: string }>;
}

/** The raided channel as a stream entry keeps it; what cannot be looked up stays empty. */
export async function raidedChannel(request: ApiRequester, raid: Raid): Promise<ChannelInfo> {
  const channel: ChannelInfo = {
    id: raid.toId,
    broadcaster_login: raid.toLogin,
    display_name: raid.toName,
    thumbnail_url: '',
    is_live: true,
    game_name: '',
    title: '',
  };
  const [user, stream] = await Promise.allSettled([
    request<UsersAnswer>('/users', { query: { id: raid.toId } }),
    request<StreamsAnswer>('/streams', { query: { user_id: raid.toId } }),
  ]);
  if (user.status === 'fulfilled') channel.thumbnail_url = user.value?.data?.[0]?.profile_image_url ?? '';
  if (stream.status === 'fulfilled') {
    channel.game_name = stream.value?.data?.[0]?.game_name ?? '';
    channel.title = stream.value?.data?.[0]?.title ?? '';
  }
  return channel;
}
