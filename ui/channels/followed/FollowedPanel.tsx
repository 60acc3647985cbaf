import { useCallback, useEffect, useRef, useState } from 'react';
import { useReturnFocus } from '../../lib/returnFocus';
import { useServiceApi } from '../../lib/appServices';
import { useSignedInUser } from '../../lib/signedInUser';
import { formatCount } from '../../lib/format';
import type { OpenStreams } from '../openStreams';
import { loadFollowedChannels, type FollowedChannel } from './loadFollowedChannels';

export interface FollowedPanelProps {
  isOpen: boolean;
  onClose: () => void;
  streams: OpenStreams;
}

function CloseIcon() {
  return (
    <svg
      width={20}
      height={20}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M18 6 6 18M6 6l12 12" />
    </svg>
  );
}

function ChannelEntry({ channel, disabled, onOpen }: { channel: FollowedChannel; disabled: boolean; onOpen: () => void }) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onOpen}
      className="flex w-full items-center gap-3 px-4 py-2 transition-colors enabled:cursor-pointer enabled:hover:bg-zinc-700 disabled:cursor-not-allowed disabled:opacity-50"
      data-testid="followed-entry"
      data-channel-id={channel.id}
    >
      <img src={channel.thumbnail_url} alt={channel.display_name} className="h-10 w-10 shrink-0 rounded-full object-cover" />
      <div className="min-w-0 flex-1 text-left">
        <div className="truncate text-sm font-medium text-white">{channel.display_name}</div>
        <div className="truncate text-xs text-zinc-400">{channel.game_name || 'Just Chatting'}</div>
      </div>
      <div className="flex shrink-0 items-center gap-1 text-xs">
        <span className="h-2 w-2 rounded-full bg-red-500" />
        <span className="text-zinc-400">{formatCount(channel.viewer_count)}</span>
      </div>
    </button>
  );
}

/** The user's followed channels that are live now, most watched first; kept while the panel is closed. */
export function FollowedPanel({ isOpen, onClose, streams }: FollowedPanelProps) {
  const { request } = useServiceApi();
  const user = useSignedInUser();
  const [channels, setChannels] = useState<FollowedChannel[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Loads are not cancelled; when they overlap, only the latest one started is kept.
  const latestLoad = useRef(0);
  const userId = user?.id ?? null;
  const panelRef = useRef<HTMLElement>(null);
  // Closed by Escape or its close button, the panel gives the focus back to the header's toggle.
  useReturnFocus(isOpen, panelRef, () => document.querySelector<HTMLElement>('[data-opens="followed-panel"]'));

  const load = useCallback(async () => {
    if (!userId) return;
    const thisLoad = ++latestLoad.current;
    setLoading(true);
    setError(null);
    try {
      const list = await loadFollowedChannels(request, userId);
      if (thisLoad === latestLoad.current) setChannels(list);
    } catch (failure) {
      console.error('Error fetching followed channels:', failure);
      if (thisLoad === latestLoad.current) setError('Failed to load followed channels');
    } finally {
      if (thisLoad === latestLoad.current) setLoading(false);
    }
  }, [request, userId]);

  useEffect(() => {
    if (isOpen) void load();
  }, [isOpen, load]);

  if (!isOpen) return null;

  const centred = 'px-4 py-8 text-center text-sm';

  let body;
  if (loading) {
    body = (
      <div className="flex justify-center py-8" data-testid="followed-loading">
        <div className="h-6 w-6 animate-spin rounded-full border-2 border-purple-500 border-t-transparent" />
      </div>
    );
  } else if (error !== null) {
    body = (
      <div className={`${centred} text-red-400`}>
        <p>{error}</p>
        <button type="button" onClick={() => void load()} className="mt-2 text-purple-400 hover:text-purple-300">
          Retry
        </button>
      </div>
    );
  } else if (channels.length === 0) {
    body = <p className={`${centred} text-zinc-400`}>No followed channels are live</p>;
  } else {
    body = (
      <div className="py-2">
        {channels.map((channel) => (
          <ChannelEntry
            key={channel.id}
            channel={channel}
            disabled={streams.full || streams.channelIds.has(channel.id)}
            onOpen={() =>
              streams.open({
                id: channel.id,
                broadcaster_login: channel.broadcaster_login,
                display_name: channel.display_name,
                thumbnail_url: channel.thumbnail_url,
                is_live: true,
                game_name: channel.game_name,
                title: channel.title,
              })
            }
          />
        ))}
      </div>
    );
  }

  return (
    <aside
      ref={panelRef}
      aria-labelledby="followed-panel-title"
      className="flex w-72 shrink-0 flex-col border-r border-zinc-700 bg-zinc-800"
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || event.defaultPrevented) return;
        event.preventDefault();
        onClose();
      }}
      data-testid="followed-panel"
    >
      <div className="flex items-center justify-between border-b border-zinc-700 px-4 py-3">
        <h2 id="followed-panel-title" className="text-base font-semibold text-white">
          Live Channels
        </h2>
        <button type="button" onClick={onClose} aria-label="Close" title="Close" className="text-zinc-400 transition-colors hover:text-white">
          <CloseIcon />
        </button>
      </div>
      {/* Focusable, so the keyboard scrolls it even when every entry is disabled. */}
      <div className="min-h-0 flex-1 overflow-y-auto" tabIndex={0} role="region" aria-label="Live followed channels">
        {body}
      </div>
      <div className="border-t border-zinc-700 px-4 py-2 text-xs text-zinc-400" data-testid="followed-footer">
        {streams.full ? (
          <span className="text-yellow-500">Max 9 streams reached</span>
        ) : (
          `${channels.length} channel${channels.length === 1 ? '' : 's'} live`
        )}
      </div>
    </aside>
  );
}
