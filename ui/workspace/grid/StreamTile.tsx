import { memo, useCallback, useEffect, useMemo, type ReactNode } from 'react';
import { useStreamActions } from '../streams/StreamProvider';
import type { StreamEntry } from '../streams/types';
import { EmbeddedPlayer } from '../player/EmbeddedPlayer';
import { TileInfoBar, type DragHandleProps } from '../tile/TileInfoBar';
import { useLayoutSettingsStore } from '../settings/layoutSettings';
import { playerBox } from './tileGeometry';
import { useWorkspaceView, useWorkspaceViewStore } from '../view/workspaceView';
import { useStreamEnded } from '../tile/useStreamEnded';
import { raidedChannel, useRaid } from '../tile/raids';
import { NO_VIDEO_TEXT } from '../player/videoSupport';
import { useAppService, useServiceApi } from '../../lib/appServices';

/** Renders the chat of one tile; the app passes the chat panel in, so the workspace never imports chat. */
export interface ChatSlot {
  (broadcasterId: string, compact: boolean, channelName: string): ReactNode;
}

export interface StreamTileProps {
  stream: StreamEntry;
  isActive: boolean;
  /** Compact chat from the fourth open stream on. */
  compact: boolean;
  /** The chat is folded away and the player has the tile's whole width. */
  chatFolded?: boolean;
  /** The size of the tile's grid cell; none while unknown (the tile then assumes room enough). */
  cellWidth?: number | null;
  cellHeight?: number | null;
  renderChat: ChatSlot;
  dragHandleProps?: DragHandleProps;
}

export const TOO_SMALL_TEXT = 'Too small to play — fold chat or enlarge the window';

export const StreamTile = memo(function StreamTile({
  stream,
  isActive,
  compact,
  chatFolded = false,
  cellWidth = null,
  cellHeight = null,
  renderChat,
  dragHandleProps,
}: StreamTileProps) {
  const { setActiveStream, removeStream, replaceStream } = useStreamActions();
  const { ended, onLiveChange: liveChange, onFigures, endNow, relived } = useStreamEnded(stream.channel.id);
  const { raid, forgetRaid } = useRaid(stream.channel.id, !ended);
  // A raid ends the stream it leaves; a channel live again is no longer one that raided.
  useEffect(() => {
    if (raid) endNow();
  }, [raid, endNow]);
  const onLiveChange = useCallback(
    (live: boolean) => {
      if (live) forgetRaid();
      liveChange(live);
    },
    [liveChange, forgetRaid],
  );
  const api = useServiceApi();
  const videoSupport = useAppService('videoSupport');
  const view = useWorkspaceViewStore();
  const layout = useLayoutSettingsStore();
  const followRaid = useCallback(async () => {
    if (!raid) return;
    const channel = await raidedChannel(api.request, raid);
    // A focused tile stays focused on the stream it now shows.
    const wasFocused = view.get().focusedId === stream.id;
    const shownIn = replaceStream(stream.id, channel);
    if (wasFocused && shownIn !== null) view.focusStream(shownIn);
  }, [api, view, raid, replaceStream, stream.id]);
  const { soundMuted } = useWorkspaceView();
  const muted = !isActive || soundMuted;
  const activate = useCallback(() => setActiveStream(stream.id), [setActiveStream, stream.id]);
  const broadcasterId = stream.channel.id;
  // The same element while its inputs stay, so the chat is not rendered again by the tile.
  const channelName = stream.channel.display_name;
  const chat = useMemo(() => renderChat(broadcasterId, compact, channelName), [renderChat, broadcasterId, compact, channelName]);
  const toggleChat = useCallback(() => layout.setTileChatFolded(broadcasterId, !chatFolded), [layout, broadcasterId, chatFolded]);
  const box = cellWidth !== null && cellHeight !== null ? playerBox({ width: cellWidth, height: cellHeight }, chatFolded) : null;
  const barOverlay = box?.barOverlay ?? false;
  const canPlay = box?.canPlay ?? true;

  // The player and the chat keep their elements whether the chat is folded or the bar lies over the
  // video: only classes change, so neither is created again. A folded chat stays in the document at
  // its width, out of sight, and keeps its subscription, its lines and where it was scrolled to.
  return (
    <div
      className={`group/tile relative flex h-full flex-col overflow-hidden rounded-lg bg-zinc-900 ${
        isActive ? 'ring-2 ring-purple-500' : 'ring-1 ring-zinc-700'
      }`}
      data-testid="stream-tile"
      data-channel={stream.channel.broadcaster_login}
      data-active={isActive || undefined}
      data-muted={muted || undefined}
      data-ended={ended || undefined}
      data-chat-folded={chatFolded || undefined}
      data-bar-overlay={barOverlay || undefined}
    >
      <TileInfoBar
        stream={stream}
        isActive={isActive}
        soundMuted={isActive && soundMuted}
        dragHandleProps={dragHandleProps}
        chatFolded={chatFolded}
        onToggleChat={toggleChat}
        overlay={barOverlay}
        onFigures={onFigures}
      />
      <div className="relative flex min-h-0 flex-1">
        <div className={`relative ${chatFolded ? 'w-full' : 'w-[70%]'}`} data-testid="player-area">
          <EmbeddedPlayer
            key={relived}
            channel={stream.channel.broadcaster_login}
            displayName={stream.channel.display_name}
            muted={muted}
            canPlay={canPlay}
            onActivate={activate}
            onLiveChange={onLiveChange}
            stopped={ended}
          />
          {ended && (
            // The chat beside stays: it is still the channel's room.
            <div
              className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-3 bg-zinc-900 p-4 text-center"
              onClick={activate}
              data-testid="stream-ended"
            >
              <span className="text-sm font-medium text-zinc-200" role="status">
                {stream.channel.display_name} is offline
              </span>
              {raid && (
                <button
                  type="button"
                  className="rounded bg-purple-600 px-3 py-1.5 text-sm font-medium text-white transition-colors hover:bg-purple-500"
                  onClick={(event) => {
                    event.stopPropagation();
                    void followRaid();
                  }}
                >
                  Follow raid to {raid.toName}
                </button>
              )}
              <button
                type="button"
                className="rounded bg-zinc-700 px-3 py-1.5 text-sm text-white transition-colors hover:bg-red-600"
                onClick={(event) => {
                  event.stopPropagation();
                  removeStream(stream.id);
                }}
              >
                Close stream
              </button>
            </div>
          )}
          {!ended && !videoSupport.canPlayStreams() && (
            // Said instead of a black box: the engine cannot decode the streams at all.
            <div
              className="absolute inset-0 z-20 flex items-center justify-center bg-zinc-900 p-4 text-center text-sm font-medium text-zinc-200"
              onClick={activate}
              role="alert"
              data-testid="no-video"
            >
              {NO_VIDEO_TEXT}
            </div>
          )}
          {!canPlay && !ended && (
            <div
              className="absolute inset-0 z-10 flex items-center justify-center bg-zinc-900/90 p-4 text-center text-sm font-medium text-zinc-300"
              onClick={activate}
              role="status"
              data-testid="too-small"
            >
              {TOO_SMALL_TEXT}
            </div>
          )}
        </div>
        <div
          className={chatFolded ? 'invisible absolute inset-y-0 right-0 w-[30%] overflow-hidden' : 'relative w-[30%] min-w-0 overflow-hidden'}
          inert={chatFolded}
          aria-hidden={chatFolded || undefined}
          data-testid="chat-area"
        >
          {chat}
        </div>
      </div>
    </div>
  );
});
