import { beforeEach, describe, expect, it } from 'vitest';
import * as rules from '../streams/streamSet';
import type { ChannelInfo, StreamSetState } from '../streams/types';
import { forgetSavedSession, loadSavedSession, restoredFocus, restoredStreamSet, saveSession, sessionOf } from './savedSession';

const channel = (n: number): ChannelInfo => ({
  id: `c${n}`,
  broadcaster_login: `login${n}`,
  display_name: `Name ${n}`,
  thumbnail_url: `http://127.0.0.1/${n}.png`,
  is_live: true,
  game_name: 'Game',
  title: 'Title',
});

function ids() {
  let n = 0;
  return () => `e${++n}`;
}

/** Five streams added, then rearranged and one made audible, as a user would leave them. */
function arranged(): StreamSetState {
  const next = ids();
  let state = rules.EMPTY_STREAM_SET;
  for (let i = 1; i <= 5; i++) state = rules.addStream(state, channel(i), next()).state;
  state = rules.swapStreams(state, 'e1', 'e4');
  state = rules.swapStreams(state, 'e2', 'e5');
  return rules.setActiveStream(state, 'e3');
}

const gridOf = (state: StreamSetState) =>
  [...state.streams].sort((a, b) => state.streamOrder[a.id] - state.streamOrder[b.id]).map((e) => e.channel.id);
const asSet = (state: StreamSetState) => ({ ...state, getStreamOrder: (id: string) => rules.getStreamOrder(state, id) });

beforeEach(() => window.localStorage.clear());

describe('a saved session', () => {
  it('comes back with the same channels, grid places, layout, audible and focused stream, under new entry ids', () => {
    const before = arranged();
    saveSession('u1', sessionOf(asSet(before), { focusedId: 'e5', followedOpen: true }));
    const saved = loadSavedSession('u1')!;
    const after = restoredStreamSet(saved, () => crypto.randomUUID());
    const focused = after.streams.find((e) => e.id === restoredFocus(saved, after));
    expect(focused?.channel.id).toBe('c5');

    expect(gridOf(after)).toEqual(gridOf(before));
    expect(after.streams.map((e) => e.channel.id)).toEqual(before.streams.map((e) => e.channel.id));
    expect(after.layout).toBe('2x3');
    expect(after.streams.find((e) => e.id === after.activeStreamId)!.channel.id).toBe('c3');
    expect(after.streams.some((e) => before.streams.some((b) => b.id === e.id))).toBe(false);
    expect(saved.followedOpen).toBe(true);
  });

  it('is kept per user and forgotten at logout', () => {
    saveSession('u1', sessionOf(asSet(arranged()), { focusedId: null, followedOpen: false }));
    expect(loadSavedSession('u2')).toBeNull();
    forgetSavedSession('u1');
    expect(loadSavedSession('u1')).toBeNull();
  });

  it.each([
    ['not JSON', '{'],
    ['not an object', '42'],
    ['streams not a list', '{"streams":7,"activeChannelId":"c1"}'],
  ])('that cannot be read (%s) brings back nothing, without an error', (_, text) => {
    window.localStorage.setItem('quorvista.session.u1', text);
    const saved = loadSavedSession('u1');
    expect(saved === null || saved.streams.length === 0).toBe(true);
  });

  it('drops damaged or repeated entries and falls back to the order of addition when places do not fit', () => {
    window.localStorage.setItem(
      'quorvista.session.u1',
      JSON.stringify({
        streams: [
          { channel: channel(1), position: 5 },
          { channel: { id: 'c9' }, position: 0 },
          { channel: channel(2), position: 5 },
          { channel: channel(1), position: 1 },
        ],
        activeChannelId: 'gone',
        followedOpen: 'yes',
      }),
    );
    const saved = loadSavedSession('u1')!;
    const after = restoredStreamSet(saved, ids());
    expect(gridOf(after)).toEqual(['c1', 'c2']);
    expect(after.layout).toBe('1x2');
    expect(after.activeStreamId).toBe(after.streams[0].id);
    expect(saved.followedOpen).toBe(false);
  });

  const good = (n: number) => ({ channel: channel(n), position: n - 1 });
  it.each([
    ['a null entry', [good(1), null, good(2)]],
    ['entries of the wrong type', [7, good(1), 'c3', [good(3)], true, good(2)]],
    ['an entry whose channel is null', [good(1), { channel: null, position: 1 }, good(2)]],
    ['an entry whose fields have the wrong types', [good(1), { channel: { ...channel(3), title: ['x'] }, position: 2 }, good(2)]],
    ['an entry with a position that is not a whole number', [good(1), { ...good(3), position: '2' }, { ...good(4), position: 1.5 }, good(2)]],
    ['a huge list of damaged entries', [good(1), ...Array.from({ length: 10_000 }, () => null), good(2)]],
    ['a huge list of repeats', [good(1), ...Array.from({ length: 10_000 }, () => good(1)), good(2)]],
    ['a huge array in place of a channel', [good(1), { channel: Array.from({ length: 10_000 }, () => 'x'), position: 1 }, good(2)]],
  ])('with %s keeps its good entries', (_, streams) => {
    window.localStorage.setItem(
      'quorvista.session.u1',
      JSON.stringify({ streams, activeChannelId: 'c2', focusedChannelId: 'c2', followedOpen: true }),
    );
    const saved = loadSavedSession('u1')!;
    const after = restoredStreamSet(saved, ids());
    expect(after.streams.map((e) => e.channel.id)).toEqual(['c1', 'c2']);
    expect(after.streams.find((e) => e.id === after.activeStreamId)?.channel.id).toBe('c2');
    expect(saved.followedOpen).toBe(true);
  });

  it('longer than a grid holds brings back the first full grid of good entries', () => {
    const streams = [null, ...Array.from({ length: 50 }, (_, i) => good(i + 1))];
    window.localStorage.setItem('quorvista.session.u1', JSON.stringify({ streams }));
    const after = restoredStreamSet(loadSavedSession('u1')!, ids());
    expect(after.streams.map((e) => e.channel.id)).toEqual(['c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9']);
  });

  it.each([
    ['saved before focus was kept', {}],
    ['focused on nothing', { focusedChannelId: null }],
    ['focused on a channel that did not come back', { focusedChannelId: 'c9' }],
    ['with a damaged focus', { focusedChannelId: 7 }],
  ])('%s comes back with every stream and no focus', (_, focus) => {
    window.localStorage.setItem(
      'quorvista.session.u1',
      JSON.stringify({
        streams: [
          { channel: channel(1), position: 0 },
          { channel: channel(2), position: 1 },
        ],
        activeChannelId: 'c2',
        followedOpen: true,
        ...focus,
      }),
    );
    const saved = loadSavedSession('u1')!;
    const after = restoredStreamSet(saved, ids());
    expect(gridOf(after)).toEqual(['c1', 'c2']);
    expect(restoredFocus(saved, after)).toBeNull();
  });

  it('of a channel no longer live still comes back (its tile says offline)', () => {
    saveSession('u1', {
      streams: [{ channel: { ...channel(1), is_live: false }, position: 0 }],
      activeChannelId: 'c1',
      focusedChannelId: 'c1',
      followedOpen: false,
    });
    expect(gridOf(restoredStreamSet(loadSavedSession('u1')!, ids()))).toEqual(['c1']);
  });
});
