import { memo, type HTMLAttributes, type MouseEvent } from 'react';
import { useStreamActions } from '../streams/StreamProvider';
import type { StreamEntry } from '../streams/types';
import { formatCount } from '../format';
import { CrossIcon, EyeIcon, GripIcon, HeartIcon, SpeakerMutedIcon, SpeakerSoundIcon } from '../icons';
import { useStreamStats, useUptime } from './useStreamStats';

/** The drag handle's bindings from the grid: accessibility attributes, listeners and its ref. */
export type DragHandleProps = HTMLAttributes<HTMLElement> & { ref?: (element: HTMLElement | null) => void };

export interface TileInfoBarProps {
  stream: StreamEntry;
  isActive: boolean;
  dragHandleProps?: DragHandleProps;
}

const stopClick = (event: MouseEvent) => event.stopPropagation();

export const TileInfoBar = memo(function TileInfoBar({ stream, isActive, dragHandleProps }: TileInfoBarProps) {
  const { setActiveStream, removeStream } = useStreamActions();
  const { viewers, followers, startedAt } = useStreamStats(stream.channel.id);
  const uptime = useUptime(startedAt);
  const { ref: handleRef, ...handleBindings } = dragHandleProps ?? {};

  return (
    <div
      className="flex cursor-pointer items-center border-b border-zinc-700 bg-zinc-800"
      onClick={() => setActiveStream(stream.id)}
      data-testid="tile-info-bar"
    >
      <div className="flex w-[70%] min-w-0 items-center gap-2 px-2 py-1.5">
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
        {uptime !== null && <span className="font-mono text-xs text-zinc-400" data-testid="uptime">{uptime}</span>}
        <span
          className={`flex min-w-0 items-center gap-1.5 rounded px-2 py-0.5 text-sm font-medium ${
            isActive ? 'bg-purple-600 text-white' : 'text-zinc-300'
          }`}
          title={isActive ? 'Currently active (has audio)' : 'Click to activate (enable audio)'}
        >
          {isActive ? <SpeakerSoundIcon size={14} className="shrink-0" /> : <SpeakerMutedIcon size={14} className="shrink-0" />}
          <span className="truncate">{stream.channel.display_name}</span>
        </span>
        {viewers !== null && (
          <span className="flex items-center gap-1 text-xs font-medium text-red-500" title="Current viewers" data-testid="viewers">
            <EyeIcon size={12} />
            {formatCount(viewers)}
          </span>
        )}
        {followers !== null && (
          <span className="flex items-center gap-1 text-xs font-medium text-zinc-400" title="Followers" data-testid="followers">
            <HeartIcon size={12} />
            {formatCount(followers)}
          </span>
        )}
      </div>
      <div className="flex w-[30%] min-w-0 items-center justify-end px-2 py-1.5">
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
