import { memo, useCallback, useMemo, type ReactNode } from 'react';
import { useStreamActions } from '../streams/StreamProvider';
import type { StreamEntry } from '../streams/types';
import { EmbeddedPlayer } from '../player/EmbeddedPlayer';
import { TileInfoBar, type DragHandleProps } from '../tile/TileInfoBar';

/** Renders the chat of one tile; the shell passes the chat panel in, so the workspace never imports chat. */
export interface ChatSlot {
  (broadcasterId: string, compact: boolean): ReactNode;
}

export interface StreamTileProps {
  stream: StreamEntry;
  isActive: boolean;
  /** Compact chat from the fourth open stream on. */
  compact: boolean;
  renderChat: ChatSlot;
  dragHandleProps?: DragHandleProps;
}

export const StreamTile = memo(function StreamTile({ stream, isActive, compact, renderChat, dragHandleProps }: StreamTileProps) {
  const { setActiveStream } = useStreamActions();
  const activate = useCallback(() => setActiveStream(stream.id), [setActiveStream, stream.id]);
  const broadcasterId = stream.channel.id;
  // The same element while its inputs stay, so the chat is not rendered again by the tile.
  const chat = useMemo(() => renderChat(broadcasterId, compact), [renderChat, broadcasterId, compact]);

  return (
    <div
      className={`flex h-full flex-col overflow-hidden rounded-lg bg-zinc-900 ${
        isActive ? 'ring-2 ring-purple-500' : 'ring-1 ring-zinc-700'
      }`}
      data-testid="stream-tile"
      data-channel={stream.channel.broadcaster_login}
      data-active={isActive || undefined}
    >
      <TileInfoBar stream={stream} isActive={isActive} dragHandleProps={dragHandleProps} />
      <div className="flex min-h-0 flex-1">
        <div className="relative w-[70%]">
          <EmbeddedPlayer channel={stream.channel.broadcaster_login} muted={!isActive} onActivate={activate} />
        </div>
        <div className="relative w-[30%] min-w-0 overflow-hidden" data-testid="chat-area">
          {chat}
        </div>
      </div>
    </div>
  );
});
