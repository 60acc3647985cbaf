import type { ChannelInfo } from '../../lib/channel';

// The channel a stream keeps is the shared layer's (search and the followed panel make them).
export type { ChannelInfo };

/** One open stream; `id` is the entry's own random UUID, not the channel's id. */
export interface StreamEntry {
  id: string;
  channel: ChannelInfo;
}

export type LayoutId = '1' | '1x2' | '2x2' | '2x3' | '3x3';

export interface LayoutSpec {
  layout: LayoutId;
  columns: number;
  rows: number;
  maxStreams: number;
}

export const LAYOUTS: Readonly<Record<LayoutId, LayoutSpec>> = {
  '1': { layout: '1', columns: 1, rows: 1, maxStreams: 1 },
  '1x2': { layout: '1x2', columns: 1, rows: 2, maxStreams: 2 },
  '2x2': { layout: '2x2', columns: 2, rows: 2, maxStreams: 4 },
  '2x3': { layout: '2x3', columns: 2, rows: 3, maxStreams: 6 },
  '3x3': { layout: '3x3', columns: 3, rows: 3, maxStreams: 9 },
};

/** From the smallest capacity to the largest. */
export const LAYOUT_ORDER: readonly LayoutId[] = ['1', '1x2', '2x2', '2x3', '3x3'];

export const MAX_STREAMS = 9;

export interface StreamSetState {
  layout: LayoutId;
  /** In the order of addition; grid positions live in `streamOrder`. */
  streams: readonly StreamEntry[];
  activeStreamId: string | null;
  /** Entry id to grid position, counted from 0. */
  streamOrder: Readonly<Record<string, number>>;
}

/** What `useStreams()` returns. */
export interface StreamsValue {
  layout: LayoutId;
  streams: readonly StreamEntry[];
  activeStreamId: string | null;
  addStream: (channel: ChannelInfo) => void;
  removeStream: (id: string) => void;
  setActiveStream: (id: string) => void;
  swapStreams: (a: string, b: string) => void;
  getStreamOrder: (id: string) => number;
  isAtMaxCapacity: boolean;
}
