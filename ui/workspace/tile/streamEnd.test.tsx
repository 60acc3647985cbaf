// A tile whose stream ends, is raided out of, or comes back: what the tile shows, which player it
// runs and where focus goes, over a real stream set with the player and the service stood in for.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiRequester, ApiRequestOptions } from '../../lib/request';
import { withServices } from '../../lib/testing/services';
import { StreamProvider, useStreamActions, useStreams } from '../streams/StreamProvider';
import type { ChannelInfo } from '../streams/types';
import { StreamTile } from '../grid/StreamTile';
import { useWorkspaceView, useWorkspaceViewStore } from '../view/workspaceView';
import type { Raid, RaidSource } from './raids';
import { ENDED_RECHECK_MS } from './useStreamEnded';
import { workspaceServices } from '../testing/services';

// The player stands in as a record of the players made and a way to speak for the newest of each channel.
const players = vi.hoisted(() => ({ made: [] as string[], say: new Map<string, (live: boolean) => void>(), stopped: new Map<string, boolean>() }));
vi.mock('../player/EmbeddedPlayer', async () => {
  const { useEffect, useRef } = await import('react');
  return {
    EmbeddedPlayer: ({ channel, onLiveChange, stopped }: { channel: string; onLiveChange?: (live: boolean) => void; stopped?: boolean }) => {
      const said = useRef(onLiveChange);
      said.current = onLiveChange;
      players.stopped.set(channel, stopped === true);
      useEffect(() => {
        players.made.push(channel);
        players.say.set(channel, (live) => said.current?.(live));
      }, [channel]);
      return <div data-testid="player" />;
    },
  };
});

/** The service's API as the tiles ask it. */
const request = vi.fn<(path: string, options?: ApiRequestOptions) => Promise<unknown>>();

const channel = (id: string): ChannelInfo => ({
  id,
  broadcaster_login: `login${id}`,
  display_name: `Name ${id}`,
  thumbnail_url: '',
  is_live: true,
  game_name: '',
  title: '',
});

/** Channels the service's stream lookup finds live. */
let liveIds: Set<string>;
const raidListeners = new Map<string, (raid: Raid) => void>();
const raids: RaidSource = {
  watchRaids: (channelId, onRaid) => {
    raidListeners.set(channelId, onRaid);
    return () => raidListeners.delete(channelId);
  },
};

// Each stream as channel id, * when audible, ^ when focused; in grid order.
function Tiles() {
  const { streams, activeStreamId, getStreamOrder } = useStreams();
  const { addStream, setActiveStream } = useStreamActions();
  const view = useWorkspaceViewStore();
  const { focusedId } = useWorkspaceView();
  const inGrid = [...streams].sort((a, b) => getStreamOrder(a.id) - getStreamOrder(b.id));
  return (
    <>
      <button onClick={() => ['1', '2'].forEach((id) => addStream(channel(id)))}>open</button>
      {streams.map((s) => (
        <div key={s.id}>
          <button onClick={() => (setActiveStream(s.id), view.focusStream(s.id))}>focus {s.channel.id}</button>
          <StreamTile stream={s} isActive={s.id === activeStreamId} compact={false} renderChat={() => null} />
        </div>
      ))}
      <output data-testid="state">
        {inGrid.map((s) => `${s.channel.id}${s.id === activeStreamId ? '*' : ''}${s.id === focusedId ? '^' : ''}`).join(',')}
      </output>
    </>
  );
}

async function renderTiles() {
  render(
    <StreamProvider>
      <Tiles />
    </StreamProvider>,
    { wrapper: withServices(workspaceServices(request as ApiRequester, raids)) },
  );
  await act(async () => fireEvent.click(screen.getByText('open')));
}

const say = (id: string, live: boolean) => act(async () => players.say.get(`login${id}`)!(live));
const raid = (from: string, to: string) => act(async () => raidListeners.get(from)!({ toId: to, toLogin: `login${to}`, toName: `Name ${to}` }));
const aMinute = () => act(() => vi.advanceTimersByTimeAsync(ENDED_RECHECK_MS));
const tileOf = (id: string) => document.querySelector(`[data-channel="login${id}"]`) as HTMLElement | null;
const offline = (id: string) => tileOf(id)?.querySelector('[data-testid="stream-ended"]')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(window.HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  liveIds = new Set(['1', '2', '3']);
  players.made = [];
  players.say.clear();
  players.stopped.clear();
  raidListeners.clear();
  request.mockImplementation(async (path, options) => {
    if (path === '/streams') {
      const id = String(options?.query?.user_id);
      return { data: liveIds.has(id) ? [{ viewer_count: 1, started_at: new Date().toISOString() }] : [] };
    }
    return { data: [] };
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a tile whose channel ends', () => {
  it('says so once the lookup agrees, and leaves that state when the player says the channel is live again', async () => {
    await renderTiles();
    await say('1', false);
    expect(offline('1')).toBeNull(); // the lookup still finds it live: a hiccup of the player
    liveIds.delete('1');
    await say('1', false);
    expect(offline('1')).toContain('Name 1 is offline');
    expect(offline('2')).toBeNull();

    liveIds.add('1');
    await say('1', true);
    expect(offline('1')).toBeNull();
    expect(players.made).toEqual(['login1', 'login2']); // the player that said so plays on
  });

  it('leaves it with a new player when the lookup, asked every minute, finds the channel live before the player says so', async () => {
    await renderTiles();
    liveIds.delete('1');
    await say('1', false);
    await aMinute();
    expect(offline('1')).toContain('is offline');
    liveIds.add('1');
    await aMinute();
    expect(offline('1')).toBeNull();
    expect(players.made).toEqual(['login1', 'login2', 'login1']);
  });
});

describe('a tile raided out of', () => {
  it('stays ended while the lookup still finds the channel live, and forgets the raid once the player says it is live', async () => {
    await renderTiles();
    await raid('1', '3');
    expect(tileOf('1')!.textContent).toContain('Follow raid to Name 3');
    await say('1', false); // the broadcast runs on for a while after the raid
    await aMinute();
    await aMinute();
    expect(tileOf('1')!.textContent).toContain('Follow raid to Name 3');

    await say('1', true);
    expect(offline('1')).toBeNull();
    liveIds.delete('1');
    await say('1', false);
    expect(offline('1')).toContain('is offline');
    expect(tileOf('1')!.textContent).not.toContain('Follow raid');
  });

  it.each([
    ['a channel not open: it takes the tile', '3', '3*^,2'],
    ['a channel open in another tile: that one takes over, this one closes', '2', '2*^'],
  ])('keeps sound and focus on the followed stream (raid to %s)', async (_, to, after) => {
    await renderTiles();
    await act(async () => fireEvent.click(screen.getByText('focus 1')));
    expect(screen.getByTestId('state').textContent).toBe('1*^,2');
    await raid('1', to);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: `Follow raid to Name ${to}` })));
    expect(screen.getByTestId('state').textContent).toBe(after);
  });
});

// What the player says and what the lookup (and the figures, from the same lookup) find over time,
// and what the tile shows after each step. A lookup lags the player; a player may report an end
// as pause + ended (the tile hears "not live" either way) and may never say the stream is back.
interface Step {
  /** Seconds since the tiles opened. */
  at: number;
  lookup?: boolean;
  player?: boolean;
  tile: 'live' | 'ended';
}

describe('a tile follows what the player and the lookup say over time', () => {
  it.each<[string, Step[], number]>([
    ['the player says it ended and the lookup agrees', [{ at: 0, lookup: false, player: false, tile: 'ended' }], 1],
    [
      'the lookup lags the end by 90 s: asked again each minute, the tile ends once it agrees',
      [
        { at: 0, player: false, tile: 'live' },
        { at: 60, tile: 'live' },
        { at: 90, lookup: false, tile: 'live' },
        { at: 121, tile: 'ended' },
      ],
      1,
    ],
    [
      'the player never says the stream is back: the lookup brings it back with a new player',
      [
        { at: 0, lookup: false, player: false, tile: 'ended' },
        { at: 200, lookup: true, tile: 'ended' },
        { at: 241, tile: 'live' },
      ],
      2,
    ],
    [
      'the player says the stream is back while the lookup lags 90 s behind: live at once and stays',
      [
        { at: 0, lookup: false, player: false, tile: 'ended' },
        { at: 100, player: true, tile: 'live' },
        { at: 181, tile: 'live' },
        { at: 190, lookup: true, tile: 'live' },
      ],
      1,
    ],
    [
      'a player that says nothing: the figures end the stream and bring it back',
      [
        { at: 30, lookup: false, tile: 'live' },
        { at: 61, tile: 'ended' },
        { at: 100, lookup: true, tile: 'ended' },
        { at: 121, tile: 'live' },
      ],
      2,
    ],
    [
      'the player says it ended but the lookup keeps finding it live: asked on, never dropped',
      [
        { at: 0, player: false, tile: 'live' },
        { at: 600, tile: 'live' },
        { at: 601, lookup: false, tile: 'live' },
        { at: 661, tile: 'ended' },
      ],
      1,
    ],
  ])('%s', async (_, steps, playersMade) => {
    await renderTiles();
    let now = 0;
    for (const step of steps) {
      await act(() => vi.advanceTimersByTimeAsync((step.at - now) * 1000));
      now = step.at;
      if (step.lookup === true) liveIds.add('1');
      if (step.lookup === false) liveIds.delete('1');
      if (step.player !== undefined) await say('1', step.player);
      const shown = offline('1') === null ? 'live' : 'ended';
      expect({ at: step.at, tile: shown, stopped: players.stopped.get('login1') }).toEqual({
        at: step.at,
        tile: step.tile,
        stopped: step.tile === 'ended',
      });
    }
    expect(players.made.filter((c) => c === 'login1')).toHaveLength(playersMade);
    expect(offline('2')).toBeNull();
  });
});

describe('on a system whose engine cannot play the streams', () => {
  it('every tile says so and what to install instead of a black box; an ended one says it ended', async () => {
    const asked: string[] = [];
    vi.spyOn(MediaSource, 'isTypeSupported').mockImplementation((type) => (asked.push(type), false));
    await renderTiles();
    expect(asked).toEqual(['video/mp4; codecs="avc1.42E01E,mp4a.40.2"']);
    for (const id of ['1', '2']) {
      const notice = tileOf(id)!.querySelector('[data-testid="no-video"]')!;
      expect(notice.textContent).toContain("cannot play the streams' video");
      expect(notice.textContent).toContain('gstreamer1.0-libav');
    }
    liveIds.delete('1');
    await say('1', false);
    expect(offline('1')).toContain('is offline');
    expect(tileOf('1')!.querySelector('[data-testid="no-video"]')).toBeNull();
  });
});
