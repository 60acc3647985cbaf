import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServiceError, type ApiRequestOptions } from '../../lib/request';
import { clientWithToken, withServices } from '../../lib/testing/services';
import { StreamProvider, useStreams } from '../streams/StreamProvider';
import type { ChannelInfo } from '../streams/types';
import { workspaceServices } from '../testing/services';
import { TileInfoBar } from './TileInfoBar';

/** What goes out to the service: the token, the path, the options. */
const send = vi.fn<(token: string, path: string, options?: ApiRequestOptions) => Promise<unknown>>();
/** The signed-in user's token, or null while nobody is signed in. */
let token: string | null;

const channel = (id: string): ChannelInfo => ({
  id,
  broadcaster_login: `login${id}`,
  display_name: `Name ${id}`,
  thumbnail_url: '',
  is_live: true,
  game_name: '',
  title: '',
});

/** The service's answer by path; an Error is thrown as the request's failure. */
function answer(byPath: Record<string, unknown>) {
  send.mockImplementation(async (_token, path) => {
    const value = byPath[path];
    if (value instanceof Error) throw value;
    return value;
  });
}

const LIVE = { data: [{ viewer_count: 1234, started_at: new Date(Date.now() - 65 * 60_000).toISOString() }] };
const FOLLOWERS = { total: 999 };

// Two bars over a real stream set, so activation and removal are visible.
function Bars() {
  const { streams, activeStreamId, addStream } = useStreams();
  return (
    <>
      <button
        onClick={() => {
          addStream(channel('1'));
          addStream(channel('2'));
        }}
      >
        open
      </button>
      <output data-testid="state">{streams.map((s) => `${s.channel.id}${s.id === activeStreamId ? '*' : ''}`).join(',')}</output>
      {streams.map((s) => (
        <TileInfoBar key={s.id} stream={s} isActive={s.id === activeStreamId} dragHandleProps={{}} />
      ))}
    </>
  );
}

async function renderBars() {
  const api = clientWithToken(send, () => token);
  render(
    <StreamProvider>
      <Bars />
    </StreamProvider>,
    { wrapper: withServices(workspaceServices(api.request)) },
  );
  await act(async () => fireEvent.click(screen.getByText('open')));
}

beforeEach(() => {
  token = 'token-1';
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(window.HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  send.mockReset();
});

const shown = (id: string) => screen.queryAllByTestId(id).map((e) => e.textContent);

describe('TileInfoBar figures', () => {
  it('asks as the signed-in user for each channel and shows the figures it gets', async () => {
    answer({ '/streams': LIVE, '/channels/followers': FOLLOWERS });
    await renderBars();
    expect(send).toHaveBeenCalledWith('token-1', '/streams', { query: { user_id: '1' } });
    expect(send).toHaveBeenCalledWith('token-1', '/channels/followers', { query: { broadcaster_id: '2' } });
    expect(shown('viewers')).toEqual(['1.2K', '1.2K']);
    expect(shown('followers')).toEqual(['999', '999']);
    expect(shown('uptime')).toEqual(['01:05', '01:05']);
  });

  it('shows followers only for an offline channel', async () => {
    answer({ '/streams': { data: [] }, '/channels/followers': FOLLOWERS });
    await renderBars();
    expect(shown('viewers')).toEqual([]);
    expect(shown('uptime')).toEqual([]);
    expect(shown('followers')).toEqual(['999', '999']);
  });

  it('makes no request while nobody is signed in', async () => {
    token = null;
    await renderBars();
    expect(send).not.toHaveBeenCalled();
    expect(screen.getAllByTestId('tile-info-bar')).toHaveLength(2);
  });

  it.each([
    ['a refused answer', new ServiceError(500, 'boom'), true],
    ['a network failure', new TypeError('Failed to fetch'), false],
  ])('keeps the old figures after %s', async (_label, failure, followersAsked) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    answer({ '/streams': LIVE, '/channels/followers': FOLLOWERS });
    await renderBars();
    send.mockClear();
    answer({ '/streams': failure, '/channels/followers': { total: 2000 } });
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(shown('viewers')).toEqual(['1.2K', '1.2K']);
    expect(shown('uptime')).toEqual(['01:06', '01:06']);
    // A refused stream answer still lets the follower total through; a failure without
    // an answer ends that refresh and is logged.
    expect(shown('followers')).toEqual(followersAsked ? ['2.0K', '2.0K'] : ['999', '999']);
    expect(send.mock.calls.filter(([, p]) => p === '/channels/followers')).toHaveLength(followersAsked ? 2 : 0);
    expect(console.error).toHaveBeenCalledTimes(followersAsked ? 0 : 2);
  });
});

describe('TileInfoBar clicks', () => {
  it.each([
    ['the channel badge', '1,2*', () => screen.getByText('Name 2')],
    ['the bar itself', '1,2*', () => screen.getAllByTestId('tile-info-bar')[1]],
    ['the drag handle', '1*,2', () => screen.getAllByTitle('Drag to swap position')[1]],
    ['the remove button', '1*', () => screen.getAllByTitle('Remove stream')[1]],
  ])('a click on %s of the second tile leaves %s', async (_label, state, target) => {
    answer({ '/streams': { data: [] }, '/channels/followers': {} });
    await renderBars();
    expect(screen.getByTestId('state').textContent).toBe('1*,2');
    fireEvent.click(target());
    expect(screen.getByTestId('state').textContent).toBe(state);
  });

  it('shows the active and inactive faces of the badge', async () => {
    answer({ '/streams': { data: [] }, '/channels/followers': {} });
    await renderBars();
    expect(screen.getByTitle('Currently active (has audio)').textContent).toBe('Name 1');
    expect(screen.getByTitle('Click to activate (enable audio)').textContent).toBe('Name 2');
  });
});
