import { LAYOUT_ORDER, LAYOUTS, MAX_STREAMS, type ChannelInfo, type LayoutId, type StreamSetState } from './types';

export { LAYOUT_ORDER, LAYOUTS, MAX_STREAMS };

/**
 * The rules of the stream set as pure functions over its state. Each returns
 * a new state (or the same object when nothing changes) and never mutates its
 * input, so the provider can apply a whole change at once.
 */

export const EMPTY_STREAM_SET: StreamSetState = { layout: '1', streams: [], activeStreamId: null, streamOrder: {} };

export function nextLargerLayout(layout: LayoutId): LayoutId | null {
  const index = LAYOUT_ORDER.indexOf(layout);
  if (index < 0 || index === LAYOUT_ORDER.length - 1) return null;
  return LAYOUT_ORDER[index + 1];
}

export function smallestLayoutFor(count: number): LayoutId {
  return LAYOUT_ORDER.find((id) => LAYOUTS[id].maxStreams >= count) ?? '3x3';
}

export type AddRefusal = 'Maximum streams reached' | 'Channel already in grid' | 'No larger layout available';

export type AddResult = { state: StreamSetState; refused: null } | { state: StreamSetState; refused: AddRefusal };

/** Opens `channel` under the new entry id `entryId`, or says why it is refused. */
export function addStream(state: StreamSetState, channel: ChannelInfo, entryId: string): AddResult {
  const count = state.streams.length;
  if (count >= MAX_STREAMS) return { state, refused: 'Maximum streams reached' };
  if (state.streams.some((entry) => entry.channel.id === channel.id)) {
    return { state, refused: 'Channel already in grid' };
  }
  let layout = state.layout;
  if (count >= LAYOUTS[layout].maxStreams) {
    const larger = nextLargerLayout(layout);
    if (!larger) return { state, refused: 'No larger layout available' };
    layout = larger;
  }
  return {
    refused: null,
    state: {
      layout,
      streams: [...state.streams, { id: entryId, channel }],
      activeStreamId: count === 0 ? entryId : state.activeStreamId,
      streamOrder: { ...state.streamOrder, [entryId]: count },
    },
  };
}

export function removeStream(state: StreamSetState, id: string): StreamSetState {
  const removedAt = Object.hasOwn(state.streamOrder, id) ? state.streamOrder[id] : undefined;
  const streamOrder: Record<string, number> = {};
  for (const [entryId, position] of Object.entries(state.streamOrder)) {
    if (entryId === id) continue;
    streamOrder[entryId] = removedAt !== undefined && position > removedAt ? position - 1 : position;
  }
  const streams = state.streams.filter((entry) => entry.id !== id);
  let activeStreamId = state.activeStreamId;
  if (streams.length === 0) activeStreamId = null;
  else if (activeStreamId === id) activeStreamId = streams[0].id;
  return { layout: smallestLayoutFor(streams.length), streams, activeStreamId, streamOrder };
}

export function setActiveStream(state: StreamSetState, id: string): StreamSetState {
  return state.activeStreamId === id ? state : { ...state, activeStreamId: id };
}

export function swapStreams(state: StreamSetState, a: string, b: string): StreamSetState {
  if (a === b) return state;
  const order = state.streamOrder;
  if (!Object.hasOwn(order, a) || !Object.hasOwn(order, b)) return state;
  return { ...state, streamOrder: { ...order, [a]: order[b], [b]: order[a] } };
}

/**
 * Puts `channel` in the place of the stream `id` under the new entry id `newId`: same grid
 * position, audible if that one was. Unchanged when `id` is not open or `channel` already is.
 */
export function replaceStream(state: StreamSetState, id: string, channel: ChannelInfo, newId: string): StreamSetState {
  if (!state.streams.some((entry) => entry.id === id)) return state;
  if (state.streams.some((entry) => entry.channel.id === channel.id)) return state;
  const { [id]: position, ...others } = state.streamOrder;
  return {
    layout: state.layout,
    streams: state.streams.map((entry) => (entry.id === id ? { id: newId, channel } : entry)),
    activeStreamId: state.activeStreamId === id ? newId : state.activeStreamId,
    streamOrder: position === undefined ? others : { ...others, [newId]: position },
  };
}

export function getStreamOrder(state: StreamSetState, id: string): number {
  return Object.hasOwn(state.streamOrder, id) ? state.streamOrder[id] : 0;
}

export function isAtMaxCapacity(state: StreamSetState): boolean {
  return state.streams.length >= MAX_STREAMS;
}

/** A 44-byte RIFF/WAVE file with no samples: PCM, mono, 44.1 kHz, 16 bit. */
export const SILENT_WAV_DATA_URI = 'data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEARKwAAIhYAQACABAAZGF0YQAAAAA=';

/**
 * Started inside the user's click that adds a stream, so the page counts as
 * having played sound by the time the stream's player wants to unmute.
 */
export function playSilentSound(): void {
  try {
    const audio = new Audio(SILENT_WAV_DATA_URI);
    audio.volume = 0;
    const playing = audio.play();
    if (playing && typeof playing.catch === 'function') playing.catch(() => {});
  } catch {
    // no sound element: nothing to do
  }
}
