import { ServiceError, type ApiRequester } from '../../lib/request';
import { SERVICE } from '../../lib/serviceConfig';
import type { ChannelInfo } from '../../lib/channel';

/** A live followed channel: what a stream keeps, plus its current viewers. */
export interface FollowedChannel extends ChannelInfo {
  viewer_count: number;
}

export const DEFAULT_PROFILE_PICTURE_PATH = '/user-default-pictures-uv/ebe4cd89-b4f4-4cd9-adac-2f30151b4209-profile_image-70x70.png';

interface FollowedStreamsPage {
  data?: Array<{
    user_id: string;
    user_login: string;
    user_name: string;
    game_name: string;
    title: string;
    viewer_count: number;
  }>;
  pagination?: { cursor?: string };
}

interface UsersAnswer {
  data?: Array<{ id: string; profile_image_url: string }>;
}

async function profilePictures(request: ApiRequester, ids: string[]): Promise<Map<string, string>> {
  const pictures = new Map<string, string>();
  try {
    const answer = await request<UsersAnswer>('/users', { query: { id: ids } });
    for (const user of answer?.data ?? []) pictures.set(user.id, user.profile_image_url);
  } catch (error) {
    // A refused lookup only costs the pictures of this page; anything else fails the load.
    if (!(error instanceof ServiceError)) throw error;
  }
  return pictures;
}

/** More pages than 100 followed live channels each would ever fill: a service that keeps giving cursors is not followed further. */
export const MAX_FOLLOWED_PAGES = 50;

/**
 * Every live followed channel of the user, page by page (100 at a time, one users
 * lookup per page for the pictures), most watched first; equal counts keep the
 * service's order. Throws when a page of followed streams cannot be had.
 *
 * The service pages by position in its live order, and viewer counts move between two
 * requests: a page may repeat a channel of the one before it or skip one. The first
 * entry of each channel is kept; a skipped one shows up at the next load.
 */
export async function loadFollowedChannels(request: ApiRequester, userId: string): Promise<FollowedChannel[]> {
  const defaultPicture = `${SERVICE.cdnBase}${DEFAULT_PROFILE_PICTURE_PATH}`;
  const channels: FollowedChannel[] = [];
  const seen = new Set<string>();
  const cursors = new Set<string>();
  let cursor: string | undefined;
  let pages = 0;
  do {
    let page: FollowedStreamsPage;
    try {
      page = await request<FollowedStreamsPage>('/streams/followed', {
        query: { user_id: userId, first: '100', after: cursor },
      });
    } catch (error) {
      if (error instanceof ServiceError) throw new Error('Failed to fetch live followed streams', { cause: error });
      throw error;
    }
    const entries = page?.data ?? [];
    const pictures =
      entries.length > 0
        ? await profilePictures(
            request,
            entries.map((e) => e.user_id),
          )
        : new Map();
    for (const entry of entries) {
      if (seen.has(entry.user_id)) continue;
      seen.add(entry.user_id);
      channels.push({
        id: entry.user_id,
        broadcaster_login: entry.user_login,
        display_name: entry.user_name,
        thumbnail_url: pictures.get(entry.user_id) || defaultPicture,
        is_live: true,
        game_name: entry.game_name,
        title: entry.title,
        viewer_count: entry.viewer_count,
      });
    }
    cursor = page?.pagination?.cursor || undefined;
    pages++;
    // A cursor given twice would page in a circle.
    if (cursor !== undefined && cursors.has(cursor)) break;
    if (cursor !== undefined) cursors.add(cursor);
  } while (cursor && pages < MAX_FOLLOWED_PAGES);
  // Array.prototype.sort is stable, so equal counts keep the service's order.
  return channels.sort((a, b) => b.viewer_count - a.viewer_count);
}
