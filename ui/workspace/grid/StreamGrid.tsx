import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import {
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type Announcements,
  type DragEndEvent,
  type DragStartEvent,
  type UniqueIdentifier,
} from '@dnd-kit/core';
import { SortableContext, rectSortingStrategy, sortableKeyboardCoordinates } from '@dnd-kit/sortable';
import { useStreams } from '../streams/StreamProvider';
import { LAYOUTS, type StreamEntry } from '../streams/types';
import { isChatFolded, useLayoutSettings } from '../settings/layoutSettings';
import { cellSize, chooseStanding, GRID_GAP, tracksFor, type Size } from './tileGeometry';
import { useWorkspaceView, useWorkspaceViewStore } from '../view/workspaceView';
import { SortableTile } from './SortableTile';
import { EmptySlot } from './EmptySlot';
import type { ChatSlot } from './StreamTile';
import { usePrefersReducedMotion } from '../../lib/reducedMotion';

export type { ChatSlot };

/** While one stream is focused, the strip of the others beside it takes this share of the width. */
const STRIP_SHARE = 0.22;

// Chat panels turn compact from this many open streams on (counted over the set, not the layout).
const COMPACT_FROM = 4;

/** The tiles' ids in grid order; equal positions keep the order of addition. */
export function idsInGridOrder(streams: readonly StreamEntry[], orderOf: (id: string) => number): string[] {
  return streams
    .map((stream, index) => ({ id: stream.id, position: orderOf(stream.id), index }))
    .sort((a, b) => a.position - b.position || a.index - b.index)
    .map((item) => item.id);
}

/** How a screen reader is told to move a tile from the keyboard, read when the grip gets the focus. */
export const DRAG_INSTRUCTIONS =
  'To swap this stream with another, press Space or Enter, move it onto the other tile with the arrow keys, and press Space or Enter again. Escape cancels.';

/** What a screen reader says as a tile is picked up, moved over others and dropped, naming the channels. */
function dragAnnouncements(nameOf: (id: UniqueIdentifier) => string): Announcements {
  return {
    onDragStart: ({ active }) => `Picked up ${nameOf(active.id)}.`,
    onDragOver: ({ active, over }) =>
      over && over.id !== active.id ? `${nameOf(active.id)} is over ${nameOf(over.id)}.` : `${nameOf(active.id)} is over its own place.`,
    onDragEnd: ({ active, over }) =>
      over && over.id !== active.id ? `${nameOf(active.id)} swapped places with ${nameOf(over.id)}.` : `${nameOf(active.id)} stays in its place.`,
    onDragCancel: ({ active }) => `Moving ${nameOf(active.id)} was cancelled; it stays in its place.`,
  };
}

/** The element's content box, followed as it changes; none until first measured (or where nothing measures). */
function useContentSize(ref: RefObject<HTMLElement | null>): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setSize((old) => (old && old.width === width && old.height === height ? old : { width, height }));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

export function StreamGrid({ renderChat }: { renderChat: ChatSlot }) {
  const { layout, streams, activeStreamId, swapStreams, getStreamOrder } = useStreams();
  const [dragged, setDragged] = useState<StreamEntry | null>(null);
  const gridRef = useRef<HTMLElement>(null);
  const area = useContentSize(gridRef);
  const settings = useLayoutSettings();
  const view = useWorkspaceViewStore();
  const { focusedId: wantedFocus } = useWorkspaceView();
  const focusedId = wantedFocus !== null && streams.some((s) => s.id === wantedFocus) ? wantedFocus : null;
  // A focused stream that was closed leaves the grid as it was.
  useEffect(() => {
    if (wantedFocus !== null && focusedId === null) view.leaveFocus();
  }, [view, wantedFocus, focusedId]);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  const reducedMotion = usePrefersReducedMotion();
  // The announcements read the streams as they are when the drag moves, not as they were first drawn.
  const streamsRef = useRef(streams);
  streamsRef.current = streams;
  const accessibility = useMemo(
    () => ({
      announcements: dragAnnouncements((id) => streamsRef.current.find((s) => s.id === String(id))?.channel.display_name ?? 'The stream'),
      screenReaderInstructions: { draggable: DRAG_INSTRUCTIONS },
    }),
    [],
  );

  const spec = LAYOUTS[layout];
  const count = streams.length;
  const sortedIds = useMemo(() => idsInGridOrder(streams, getStreamOrder), [streams, getStreamOrder]);
  const compact = count >= COMPACT_FROM;
  const folded = streams.map((stream) => isChatFolded(settings, stream.channel.id));
  const allFolded = count > 0 && folded.every(Boolean);
  const standing = area ? chooseStanding(layout, settings.orientation, area, allFolded) : 'tall';
  const tracks = tracksFor(layout, standing);
  const cell = area ? cellSize(area, tracks) : null;
  // Focus changes only where the tiles stand, never the elements: every player and chat runs on.
  const others = count - 1;
  const focusCell = focusedId && area ? { width: others > 0 ? area.width * (1 - STRIP_SHARE) - GRID_GAP : area.width, height: area.height } : null;

  const onDragStart = ({ active }: DragStartEvent) => {
    setDragged(streams.find((stream) => stream.id === active.id) ?? null);
  };
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    setDragged(null);
    if (over && over.id !== active.id) swapStreams(String(active.id), String(over.id));
  };

  return (
    <main
      ref={gridRef}
      className="grid min-h-0 min-w-0 flex-1 gap-4 p-4"
      style={
        focusedId
          ? {
              gridTemplateColumns: others > 0 ? `minmax(0, ${1 - STRIP_SHARE}fr) minmax(0, ${STRIP_SHARE}fr)` : 'minmax(0, 1fr)',
              gridTemplateRows: `repeat(${Math.max(1, others)}, minmax(0, 1fr))`,
            }
          : {
              gridTemplateColumns: `repeat(${tracks.columns}, minmax(0, 1fr))`,
              gridTemplateRows: `repeat(${tracks.rows}, minmax(0, 1fr))`,
            }
      }
      data-testid="stream-grid"
      data-layout={layout}
      data-standing={standing}
      data-columns={tracks.columns}
      data-focused={focusedId ?? undefined}
    >
      <DndContext
        sensors={sensors}
        collisionDetection={closestCenter}
        onDragStart={onDragStart}
        onDragEnd={onDragEnd}
        onDragCancel={() => setDragged(null)}
        accessibility={accessibility}
      >
        <SortableContext items={sortedIds} strategy={rectSortingStrategy}>
          {streams.map((stream, i) => {
            const place = focusedId === null ? 'grid' : stream.id === focusedId ? 'focused' : 'strip';
            // In the strip a tile shows its player alone (its chat folded out of sight, still
            // subscribed) and is not measured: a player already playing keeps playing there.
            const size = place === 'grid' ? cell : place === 'focused' ? focusCell : null;
            return (
              <SortableTile
                key={stream.id}
                stream={stream}
                order={getStreamOrder(stream.id)}
                place={place}
                isActive={stream.id === activeStreamId}
                compact={compact}
                chatFolded={place === 'strip' || folded[i]}
                cellWidth={size?.width ?? null}
                cellHeight={size?.height ?? null}
                renderChat={renderChat}
              />
            );
          })}
        </SortableContext>
        {focusedId === null &&
          Array.from({ length: Math.max(0, spec.maxStreams - count) }, (_, i) => <EmptySlot key={`empty-${i}`} order={count + i} />)}
        <DragOverlay zIndex={9999} dropAnimation={reducedMotion ? null : undefined}>
          {dragged && (
            <div
              className="flex h-full w-full items-center justify-center rounded-lg border-2 border-dashed border-purple-500 bg-purple-500/10 text-lg font-semibold text-purple-400"
              data-testid="drag-preview"
            >
              {dragged.channel.display_name}
            </div>
          )}
        </DragOverlay>
      </DndContext>
    </main>
  );
}
