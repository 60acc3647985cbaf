import { memo, useEffect, useRef, type HTMLAttributes, type MouseEvent } from 'react';
import { useStreamActions } from '../streams/StreamProvider';
import type { StreamEntry } from '../streams/types';
import { formatCount } from '../../lib/format';
import { ChatIcon, CrossIcon, EyeIcon, GripIcon, HeartIcon, SpeakerMutedIcon, SpeakerSoundIcon } from '../icons';
import { useStreamStats, useUptime } from './useStreamStats';
import { useWorkspaceViewStore } from '../view/workspaceView';

/** The drag handle's bindings from the grid: accessibility attributes, listeners and its ref. */
export type DragHandleProps = HTMLAttributes<HTMLElement> & { ref?: (element: HTMLElement | null) => void };

export interface TileInfoBarProps {
  stream: StreamEntry;
  isActive: boolean;
  /** The active stream muted by the user (M): the badge shows the muted speaker. */
  soundMuted?: boolean;
  dragHandleProps?: DragHandleProps;
  /** Whether the tile's chat is folded away; with `onToggleChat`, the bar offers to fold or show it. */
  chatFolded?: boolean;
  onToggleChat?: () => void;
  /** The bar lies over the top of the video and shows while the tile is hovered or the bar has the focus. */
  overlay?: boolean;
  /** Told each time the figures answer whether the stream is live. */
  onFigures?: (live: boolean) => void;
}

const stopClick = (event: MouseEvent) => event.stopPropagation();

export const TileInfoBar = memo(function TileInfoBar({
  stream,
  isActive,
  soundMuted = false,
  dragHandleProps,
  chatFolded = false,
  onToggleChat,
  overlay = false,
  onFigures,
}: TileInfoBarProps) {
  const { setActiveStream, removeStream } = useStreamActions();
  const view = useWorkspaceViewStore();
  const { viewers, followers, startedAt, live, liveAnswers } = useStreamStats(stream.channel.id);
  const figuresRef = useRef(onFigures);
  figuresRef.current = onFigures;
  useEffect(() => {
    if (live !== null) figuresRef.current?.(live);
  }, [live, liveAnswers]);
  const uptime = useUptime(startedAt);
  const { ref: handleRef, ...handleBindings } = dragHandleProps ?? {};

  return (
    <div
      className={`flex h-[37px] shrink-0 cursor-pointer items-center border-b border-zinc-700 bg-zinc-800 ${
        overlay ? 'absolute inset-x-0 top-0 z-20 opacity-0 transition-opacity group-hover/tile:opacity-100 focus-within:opacity-100' : ''
      }`}
      onClick={() => setActiveStream(stream.id)}
      onDoubleClick={(event) => {
        // Not from the bar's buttons: a quick second press on the remove or fold button stays theirs.
        if ((event.target as Element).closest('button')) return;
        view.toggleFocus(stream.id);
      }}
      data-testid="tile-info-bar"
    >
      {/* A narrow bar (a tile in the focus strip, a small grid cell) keeps the name and drops the uptime and followers first. */}
      <div className={`@container flex min-w-0 items-center gap-2 overflow-hidden px-2 py-1.5 ${chatFolded ? 'flex-1' : 'w-[70%]'}`}>
        {dragHandleProps && (
          <button
            type="button"
            ref={handleRef}
            {...handleBindings}
            onClick={stopClick}
            title="Drag to swap position"
            className="cursor-grab touch-none rounded p-1 text-zinc-400 transition-colors hover:bg-zinc-700 active:cursor-grabbing"
          >
            <GripIcon size={14} />
          </button>
        )}
        {uptime !== null && (
          <span className="hidden font-mono text-xs text-zinc-400 @xs:inline" data-testid="uptime">
            {uptime}
          </span>
        )}
        <span
          className={`flex min-w-0 items-center gap-1.5 rounded px-2 py-0.5 text-sm font-medium ${
            isActive ? 'bg-purple-600 text-white' : 'text-zinc-300'
          }`}
          title={
            isActive
              ? soundMuted
                ? 'Currently active (muted: press M for sound)'
                : 'Currently active (has audio)'
              : 'Click to activate (enable audio)'
          }
        >
          {isActive && !soundMuted ? <SpeakerSoundIcon size={14} className="shrink-0" /> : <SpeakerMutedIcon size={14} className="shrink-0" />}
          <span className="truncate">{stream.channel.display_name}</span>
        </span>
        {live === false && (
          <span
            className="shrink-0 rounded bg-zinc-700 px-1.5 py-0.5 text-xs font-medium text-zinc-300"
            title="The stream is offline"
            data-testid="offline"
          >
            Offline
          </span>
        )}
        {viewers !== null && (
          <span className="flex shrink-0 items-center gap-1 text-xs font-medium text-red-400" title="Current viewers" data-testid="viewers">
            <EyeIcon size={12} />
            {formatCount(viewers)}
          </span>
        )}
        {followers !== null && (
          <span className="hidden items-center gap-1 text-xs font-medium text-zinc-400 @xs:flex" title="Followers" data-testid="followers">
            <HeartIcon size={12} />
            {formatCount(followers)}
          </span>
        )}
      </div>
      <div className={`flex min-w-0 items-center justify-end gap-1 px-2 py-1.5 ${chatFolded ? 'shrink-0' : 'w-[30%]'}`}>
        {onToggleChat && (
          <button
            type="button"
            title={chatFolded ? 'Show chat' : 'Fold chat'}
            aria-pressed={chatFolded}
            className={`rounded p-1 transition-colors hover:bg-zinc-700 hover:text-white ${chatFolded ? 'text-purple-400' : 'text-zinc-400'}`}
            onClick={(event) => {
              event.stopPropagation();
              onToggleChat();
            }}
            data-testid="chat-toggle"
          >
            <ChatIcon size={16} />
          </button>
        )}
        <button
          type="button"
          title="Remove stream"
          className="rounded p-1 text-zinc-400 transition-colors hover:bg-red-600 hover:text-white"
          onClick={(event) => {
            event.stopPropagation();
            removeStream(stream.id);
          }}
        >
          <CrossIcon size={16} />
        </button>
      </div>
    </div>
  );
});
