import { describe, expect, it } from 'vitest';
import {
  addStream,
  EMPTY_STREAM_SET,
  getStreamOrder,
  isAtMaxCapacity,
  nextLargerLayout,
  removeStream,
  replaceStream,
  setActiveStream,
  SILENT_WAV_DATA_URI,
  smallestLayoutFor,
  swapStreams,
} from './streamSet';
import { LAYOUT_ORDER, LAYOUTS, type ChannelInfo, type StreamSetState } from './types';

const channel = (id: string): ChannelInfo => ({
  id,
  broadcaster_login: `login_${id}`,
  display_name: `Channel ${id}`,
  thumbnail_url: `https://cdn.example/${id}.png`,
  is_live: true,
  game_name: 'Chess',
  title: 'title',
});

/** A set with channels c1..cn opened as entries e1..en. */
function withStreams(n: number): StreamSetState {
  let state = EMPTY_STREAM_SET;
  for (let i = 1; i <= n; i++) {
    const result = addStream(state, channel(`c${i}`), `e${i}`);
    if (result.refused) throw new Error(result.refused);
    state = result.state;
  }
  return state;
}

/** Entry ids in grid order. */
const gridOrder = (state: StreamSetState) =>
  Object.entries(state.streamOrder)
    .sort((a, b) => a[1] - b[1])
    .map(([id]) => id);

describe('layout table', () => {
  it.each([
    ['1', 1, 1, 1],
    ['1x2', 1, 2, 2],
    ['2x2', 2, 2, 4],
    ['2x3', 2, 3, 6],
    ['3x3', 3, 3, 9],
  ] as const)('%s has %i columns, %i rows, %i cells', (id, columns, rows, maxStreams) => {
    expect(LAYOUTS[id]).toEqual({ layout: id, columns, rows, maxStreams });
  });

  it('steps up through the order and finds the smallest fitting layout', () => {
    expect(LAYOUT_ORDER.map((id) => nextLargerLayout(id))).toEqual(['1x2', '2x2', '2x3', '3x3', null]);
    expect(nextLargerLayout('4x4' as never)).toBeNull();
    expect([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map(smallestLayoutFor)).toEqual([
      '1',
      '1',
      '1x2',
      '2x2',
      '2x2',
      '2x3',
      '2x3',
      '3x3',
      '3x3',
      '3x3',
      '3x3',
    ]);
  });
});

describe('addStream', () => {
  it.each([
    [1, '1'],
    [2, '1x2'],
    [3, '2x2'],
    [4, '2x2'],
    [5, '2x3'],
    [6, '2x3'],
    [7, '3x3'],
    [8, '3x3'],
    [9, '3x3'],
  ] as const)('with %i streams the layout is %s', (n, layout) => {
    const state = withStreams(n);
    expect(state.layout).toBe(layout);
    expect(state.streams).toHaveLength(n);
    expect(gridOrder(state)).toEqual(state.streams.map((s) => s.id));
  });

  it('makes the first stream of an empty set active at position 0, and later ones never', () => {
    const one = withStreams(1);
    expect(one).toMatchObject({ layout: '1', activeStreamId: 'e1', streamOrder: { e1: 0 } });
    const three = withStreams(3);
    expect(three.activeStreamId).toBe('e1');
    expect(getStreamOrder(three, 'e3')).toBe(2);
  });

  it.each([
    ['a tenth channel', withStreams(9), channel('c10'), 'Maximum streams reached'],
    ['a channel already open', withStreams(2), channel('c2'), 'Channel already in grid'],
  ])('refuses %s and changes nothing', (_name, state, ch, refusal) => {
    const result = addStream(state, ch, 'new');
    expect(result.refused).toBe(refusal);
    expect(result.state).toBe(state);
  });

  it('reports full capacity from the ninth stream on', () => {
    expect([0, 8, 9].map((n) => isAtMaxCapacity(withStreams(n)))).toEqual([false, false, true]);
  });

  it('does not mutate the state it is given', () => {
    const before = withStreams(2);
    const snapshot = structuredClone(before);
    addStream(before, channel('c3'), 'e3');
    expect(before).toEqual(snapshot);
  });
});

describe('removeStream', () => {
  it('renumbers the positions after the removed one and keeps the visual order', () => {
    const state = removeStream(withStreams(4), 'e2');
    expect(state.streamOrder).toEqual({ e1: 0, e3: 1, e4: 2 });
    expect(state.streams.map((s) => s.id)).toEqual(['e1', 'e3', 'e4']);
  });

  it.each([
    ['one of three in 2x2', 3, ['e2'], '1x2', 'e1'],
    ['the last stream', 1, ['e1'], '1', null],
    ['down from 3x3 to 2x2', 7, ['e1', 'e2', 'e3'], '2x2', 'e4'],
  ] as const)('shrinks the layout after removing %s', (_name, n, removed, layout, active) => {
    let state = withStreams(n);
    for (const id of removed) state = removeStream(state, id);
    expect(state.layout).toBe(layout);
    expect(state.activeStreamId).toBe(active);
  });

  it('makes the earliest added remaining stream active, not the first in the grid', () => {
    let state = withStreams(3);
    state = swapStreams(state, 'e2', 'e3'); // grid: e1 e3 e2
    state = swapStreams(state, 'e1', 'e3'); // grid: e3 e1 e2
    state = setActiveStream(state, 'e1');
    state = removeStream(state, 'e1');
    expect(gridOrder(state)).toEqual(['e3', 'e2']);
    expect(state.activeStreamId).toBe('e2');
  });

  it('keeps the active stream when another is removed, and ignores unknown ids', () => {
    const state = setActiveStream(withStreams(3), 'e3');
    expect(removeStream(state, 'e1').activeStreamId).toBe('e3');
    const unknown = removeStream(state, 'nope');
    expect(unknown.streamOrder).toEqual(state.streamOrder);
    expect(unknown.streams).toEqual(state.streams);
  });

  it('gives a channel added again a new entry at the last position', () => {
    let state = removeStream(withStreams(3), 'e1');
    const result = addStream(state, channel('c1'), 'e1-again');
    state = result.state;
    expect(result.refused).toBeNull();
    expect(getStreamOrder(state, 'e1-again')).toBe(2);
    expect(state.streams.at(-1)).toEqual({ id: 'e1-again', channel: channel('c1') });
  });
});

describe('swapStreams and getStreamOrder', () => {
  it('exchanges only the positions; the order of addition stays', () => {
    const before = withStreams(3);
    const after = swapStreams(before, 'e1', 'e3');
    expect(after.streamOrder).toEqual({ e1: 2, e2: 1, e3: 0 });
    expect(after.streams).toBe(before.streams);
  });

  it.each([
    ['the same id twice', 'e1', 'e1'],
    ['an id that is not open', 'e1', 'nope'],
  ])('changes nothing for %s', (_name, a, b) => {
    const state = withStreams(2);
    expect(swapStreams(state, a, b)).toBe(state);
  });

  it('answers 0 for an id without a position', () => {
    expect(getStreamOrder(withStreams(2), 'nope')).toBe(0);
  });

  it('sets any id active without checking it', () => {
    expect(setActiveStream(withStreams(1), 'whatever').activeStreamId).toBe('whatever');
  });
});

describe('silent sound', () => {
  it('is a complete 44-byte PCM WAVE file with no samples', () => {
    const [prefix, data] = SILENT_WAV_DATA_URI.split(',');
    expect(prefix).toBe('data:audio/wav;base64');
    const bytes = Buffer.from(data, 'base64');
    expect(bytes).toHaveLength(44);
    expect([bytes.toString('ascii', 0, 4), bytes.readUInt32LE(4), bytes.toString('ascii', 8, 16)]).toEqual(['RIFF', 36, 'WAVEfmt ']);
    const fmt = {
      chunkSize: bytes.readUInt32LE(16),
      format: bytes.readUInt16LE(20),
      channels: bytes.readUInt16LE(22),
      sampleRate: bytes.readUInt32LE(24),
      byteRate: bytes.readUInt32LE(28),
      blockAlign: bytes.readUInt16LE(32),
      bitsPerSample: bytes.readUInt16LE(34),
    };
    expect(fmt).toEqual({ chunkSize: 16, format: 1, channels: 1, sampleRate: 44100, byteRate: 88200, blockAlign: 2, bitsPerSample: 16 });
    expect([bytes.toString('ascii', 36, 40), bytes.readUInt32LE(40)]).toEqual(['data', 0]);
  });
});

describe('replaceStream (following a raid)', () => {
  it('puts the new channel in the same place under a new entry, audible if the old one was, the rest untouched', () => {
    const before = setActiveStream(swapStreams(withStreams(3), 'e1', 'e3'), 'e3');
    const after = replaceStream(before, 'e3', channel('c9'), 'e9');
    expect(gridOrder(after)).toEqual(['e9', 'e2', 'e1']);
    expect(after.activeStreamId).toBe('e9');
    expect(after.streams.map((e) => e.id)).toEqual(['e1', 'e2', 'e9']);
    expect(after.streams[0]).toBe(before.streams[0]);
    expect(after.layout).toBe(before.layout);
  });

  it.each([
    ['a stream that is not open', 'e7', 'c9'],
    ['a channel already open elsewhere', 'e1', 'c2'],
  ])('changes nothing for %s', (_, id, channelId) => {
    const before = withStreams(3);
    expect(replaceStream(before, id, channel(channelId), 'e9')).toBe(before);
  });
});
