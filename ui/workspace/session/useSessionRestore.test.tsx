// The saved session coming back into the real grid: the focus must survive the grid's first look,
// when the restored streams and the focus arrive together.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { StreamProvider } from '../streams/StreamProvider';
import type { ChannelInfo } from '../streams/types';
import { StreamGrid } from '../grid/StreamGrid';
import type { AppServices } from '../../lib/appServices';
import { withServices } from '../../lib/testing/services';
import { workspaceServices } from '../testing/services';
import { loadSavedSession } from './savedSession';
import { useSessionRestore } from './useSessionRestore';

vi.mock('../player/EmbeddedPlayer', () => ({ EmbeddedPlayer: () => <div data-testid="player" /> }));

const channel = (n: number): ChannelInfo => ({
  id: `c${n}`,
  broadcaster_login: `login${n}`,
  display_name: `Name ${n}`,
  thumbnail_url: '',
  is_live: true,
  game_name: '',
  title: '',
});

function Workspace({ userId }: { userId: string }) {
  useSessionRestore(userId);
  return <StreamGrid renderChat={() => null} />;
}

const focusedLogin = () => {
  const id = screen.getByTestId('stream-grid').getAttribute('data-focused');
  return id && document.querySelector(`[data-stream-id="${id}"] [data-testid="stream-tile"]`)?.getAttribute('data-channel');
};

/** The page's services, as if the page had just started. */
let services: AppServices;

beforeEach(() => {
  window.localStorage.clear();
  services = workspaceServices();
});
afterEach(cleanup);

it.each([
  ['focused on the second stream', 'c2', 'login2'],
  ['not focused', null, null],
  ['focused on a stream that did not come back', 'c7', null],
])('comes back %s, and is saved so again', async (_, focusedChannelId, expected) => {
  const saved = {
    streams: [1, 2, 3].map((n) => ({ channel: channel(n), position: n - 1 })),
    activeChannelId: 'c2',
    focusedChannelId,
    followedOpen: false,
  };
  window.localStorage.setItem('quorvista.session.u1', JSON.stringify(saved));
  await act(async () => {
    render(
      <StreamProvider>
        <Workspace userId="u1" />
      </StreamProvider>,
      { wrapper: withServices(services) },
    );
  });
  expect(screen.getAllByTestId('stream-tile')).toHaveLength(3);
  expect(focusedLogin() ?? null).toBe(expected);
  expect(services.view!.get().focusedId === null).toBe(expected === null);
  expect(loadSavedSession('u1')!.focusedChannelId).toBe(expected === null ? null : focusedChannelId);
});

const mount = () =>
  act(async () => {
    render(
      <StreamProvider>
        <Workspace userId="u1" />
      </StreamProvider>,
      { wrapper: withServices(services) },
    );
  });

it('brings back the good streams of a session with damaged entries and saves them without the damage', async () => {
  const streams = [null, { channel: channel(1), position: 0 }, { channel: 'c9' }, { channel: channel(2), position: 1 }];
  window.localStorage.setItem('quorvista.session.u1', JSON.stringify({ streams, activeChannelId: 'c2' }));
  await mount();
  expect(screen.getAllByTestId('stream-tile').map((t) => t.getAttribute('data-channel'))).toEqual(['login1', 'login2']);
  expect(loadSavedSession('u1')!.streams.map((s) => s.channel.id)).toEqual(['c1', 'c2']);
});

it.each([
  ['not JSON', '{"streams":[{"channel"'],
  ['not a session', '[1,2,3]'],
])('leaves a stored session that cannot be read (%s) in place while the grid is empty', async (_, text) => {
  window.localStorage.setItem('quorvista.session.u1', text);
  await mount();
  expect(screen.queryAllByTestId('stream-tile')).toHaveLength(0);
  expect(window.localStorage.getItem('quorvista.session.u1')).toBe(text);
});
