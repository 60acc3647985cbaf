import { memo, useMemo } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import type { StreamEntry } from '../streams/types';
import { StreamTile, type ChatSlot } from './StreamTile';
import type { DragHandleProps } from '../tile/TileInfoBar';
import { usePrefersReducedMotion } from '../../lib/reducedMotion';

export interface SortableTileProps {
  stream: StreamEntry;
  /** The stream's grid position, used as its placement order. */
  order: number;
  /** Where the tile stands: in the grid, as the focused stream, or in the strip beside it. */
  place?: 'grid' | 'focused' | 'strip';
  isActive: boolean;
  compact: boolean;
  chatFolded: boolean;
  /** The size of the tile's grid cell, once the grid has measured itself. */
  cellWidth: number | null;
  cellHeight: number | null;
  renderChat: ChatSlot;
}

const TILE_TRANSITION = { duration: 200, easing: 'ease' };

const PLACE_STYLE = {
  grid: {},
  focused: { gridColumn: '1', gridRow: '1 / -1' },
  strip: { gridColumn: '2' },
};

export const SortableTile = memo(function SortableTile({
  stream,
  order,
  place = 'grid',
  isActive,
  compact,
  chatFolded,
  cellWidth,
  cellHeight,
  renderChat,
}: SortableTileProps) {
  // With less motion asked for, a tile stands in its new place at once.
  const reducedMotion = usePrefersReducedMotion();
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: stream.id,
    transition: reducedMotion ? null : TILE_TRANSITION,
  });

  const dragHandleProps = useMemo<DragHandleProps>(
    () => ({ ...attributes, ...listeners, ref: setActivatorNodeRef }),
    [attributes, listeners, setActivatorNodeRef],
  );

  return (
    <div
      ref={setNodeRef}
      style={{ ...PLACE_STYLE[place], order, transform: CSS.Translate.toString(transform), transition, opacity: isDragging ? 0.5 : 1 }}
      className="min-h-0 min-w-0"
      data-testid="sortable-tile"
      data-stream-id={stream.id}
      data-place={place}
    >
      <StreamTile
        stream={stream}
        isActive={isActive}
        compact={compact}
        chatFolded={chatFolded}
        cellWidth={cellWidth}
        cellHeight={cellHeight}
        renderChat={renderChat}
        dragHandleProps={dragHandleProps}
      />
    </div>
  );
});
