import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppServices } from '../../lib/appServices';
import { ServiceError, type ApiRequestOptions } from '../../lib/request';
import { SignedInStub, testUser, withServices } from '../../lib/testing/services';
import { SERVICE } from '../../lib/serviceConfig';
import { openStreamsStandIn } from '../testing/openStreams';
import { DEFAULT_PROFILE_PICTURE_PATH } from './loadFollowedChannels';
import { FollowedPanel } from './FollowedPanel';

/** The service's API as the panel asks it, as the signed-in user "me". */
const request = vi.fn<(path: string, options?: ApiRequestOptions) => Promise<unknown>>();
const services = (): AppServices => ({
  api: { request: request as never, requestAs: (_userId, path, options) => request(path, options) as never },
  signedIn: new SignedInStub(testUser('me')),
});

interface Live {
  id: string;
  viewers: number;
  game?: string;
}

const live = (n: number, viewers = n): Live => ({ id: `u${n}`, viewers });

/**
 * A stand-in service: the followed streams in pages of `pageSize` with numeric cursors,
 * pictures for every user except those in `noPicture`, and failures on demand.
 */
function service(streams: Live[], opts: { pageSize?: number; noPicture?: string[]; usersFail?: boolean; followedFail?: Error } = {}) {
  const pageSize = opts.pageSize ?? 100;
  request.mockImplementation(async (path: string, { query }: ApiRequestOptions = {}) => {
    if (path === '/streams/followed') {
      if (opts.followedFail) throw opts.followedFail;
      const start = Number(query?.after ?? 0);
      const page = streams.slice(start, start + pageSize);
      const next = start + pageSize < streams.length ? String(start + pageSize) : undefined;
      return {
        data: page.map((s) => ({
          user_id: s.id,
          user_login: `login_${s.id}`,
          user_name: `Name ${s.id}`,
          game_name: s.game ?? 'Game',
          title: 'Title',
          viewer_count: s.viewers,
        })),
        pagination: next ? { cursor: next } : {},
      } as never;
    }
    if (path === '/users') {
      if (opts.usersFail) throw new ServiceError(500, 'down');
      const ids = query?.id as string[];
      return {
        data: ids.filter((id) => !opts.noPicture?.includes(id)).map((id) => ({ id, profile_image_url: `http://pic/${id}` })),
      } as never;
    }
    throw new Error(`unexpected ${path}`);
  });
}

let streams: ReturnType<typeof openStreamsStandIn>['streams'];

async function renderPanel(isOpen = true) {
  const onClose = vi.fn();
  const standIn = openStreamsStandIn();
  streams = standIn.streams;
  const panel = (open: boolean) => (
    <standIn.WithStreams>{(openStreams) => <FollowedPanel isOpen={open} onClose={onClose} streams={openStreams} />}</standIn.WithStreams>
  );
  const view = render(panel(isOpen), { wrapper: withServices(services()) });
  await act(async () => {});
  const reopen = async (open: boolean) => {
    view.rerender(panel(open));
    await act(async () => {});
  };
  return { onClose, reopen };
}

const names = () => screen.getAllByTestId('followed-entry').map((e) => e.querySelector('img')!.alt);
const footer = () => screen.getByTestId('followed-footer').textContent;
const callsTo = (path: string) => request.mock.calls.filter(([p]) => p === path).map(([, o]) => o?.query);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(window.HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  request.mockReset();
});

describe('FollowedPanel loading', () => {
  it('loads 250 live channels in pages of 100, 100 and 50 with one users lookup per page, most watched first', async () => {
    // Viewers repeat every 7 entries so that the stable order of equal counts shows.
    service(Array.from({ length: 250 }, (_, i) => live(i, i % 7)));
    await renderPanel();
    expect(callsTo('/streams/followed')).toEqual([
      { user_id: 'me', first: '100', after: undefined },
      { user_id: 'me', first: '100', after: '100' },
      { user_id: 'me', first: '100', after: '200' },
    ]);
    const lookups = callsTo('/users').map((q) => q!.id as string[]);
    expect(lookups.map((ids) => ids.length)).toEqual([100, 100, 50]);
    expect(lookups[1][0]).toBe('u100');
    const shown = names();
    expect(shown).toHaveLength(250);
    expect(shown.slice(0, 3)).toEqual(['Name u6', 'Name u13', 'Name u20']);
    expect(shown.at(-1)).toBe('Name u245');
    expect(footer()).toBe('250 channels live');
  });

  it.each([
    // The order moved between the two requests: the second page starts with the last of the first.
    ['a page repeats a channel of the one before', (after: unknown) => (after === undefined ? ['a', 'b'] : ['b', 'c']), 'next', ['a', 'b', 'c'], 2],
    // A cursor that comes back would page for ever.
    ['the service gives the same cursor again', (after: unknown) => (after === undefined ? ['a'] : ['b']), 'same', ['a', 'b'], 2],
  ])('shows each channel once when %s', async (_label, pageOf, cursorKind, shown, requests) => {
    request.mockImplementation(async (path: string, { query }: ApiRequestOptions = {}) => {
      if (path === '/users') return { data: [] } as never;
      const ids = pageOf(query?.after);
      const cursor = cursorKind === 'same' ? 'c1' : query?.after === undefined ? 'c1' : undefined;
      return {
        data: ids.map((id, i) => ({ user_id: id, user_login: id, user_name: id, game_name: 'G', title: 'T', viewer_count: 10 - i })),
        pagination: cursor ? { cursor } : {},
      } as never;
    });
    await renderPanel();
    expect(callsTo('/streams/followed')).toHaveLength(requests);
    expect(names().sort()).toEqual(shown);
    expect(footer()).toBe(`${shown.length} channels live`);
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    ['missing from the lookup', { noPicture: ['u2'] }, ['http://pic/u1', 'default']],
    ['when the lookup is refused', { usersFail: true }, ['default', 'default']],
  ])('uses the default picture for a user %s', async (_label, opts, pictures) => {
    service([live(1, 20), live(2, 10)], opts);
    await renderPanel();
    const defaultPicture = `${SERVICE.cdnBase}${DEFAULT_PROFILE_PICTURE_PATH}`;
    const srcs = screen.getAllByRole('img').map((img) => img.getAttribute('src'));
    expect(srcs).toEqual(pictures.map((p) => (p === 'default' ? defaultPicture : p)));
  });

  it.each([
    [[], '0 channels live'],
    [[live(1)], '1 channel live'],
    [[live(1), live(2)], '2 channels live'],
  ])('footer counts %j as "%s"', async (streams, text) => {
    service(streams);
    await renderPanel();
    expect(footer()).toBe(text);
    if (streams.length === 0) expect(screen.getByText('No followed channels are live')).toBeTruthy();
  });

  it('shows "Just Chatting" for a channel without a category', async () => {
    service([{ id: 'u1', viewers: 5, game: '' }]);
    await renderPanel();
    expect(screen.getByText('Just Chatting')).toBeTruthy();
  });

  it('shows the failure, keeps the old count, and replaces the error with the list on Retry', async () => {
    service([live(1), live(2)]);
    const { reopen } = await renderPanel();
    await reopen(false);
    service([], { followedFail: new ServiceError(500, 'down') });
    await reopen(true);
    expect(screen.getByText('Failed to load followed channels')).toBeTruthy();
    expect(footer()).toBe('2 channels live');
    expect(console.error).toHaveBeenCalledWith('Error fetching followed channels:', expect.any(Error));

    service([live(3)]);
    await act(async () => fireEvent.click(screen.getByText('Retry')));
    expect(screen.queryByText('Failed to load followed channels')).toBeNull();
    expect(names()).toEqual(['Name u3']);
  });

  it('shows the spinner while loading and loads afresh at every opening only', async () => {
    let release!: () => void;
    service([live(1)]);
    const answer = request.getMockImplementation()!;
    request.mockImplementation((path, options) => new Promise((r) => (release = () => r(answer(path, options)))) as never);
    const { reopen } = await renderPanel();
    expect(screen.getByTestId('followed-loading')).toBeTruthy();
    service([live(1)]);
    await act(async () => release());
    expect(names()).toEqual(['Name u1']);

    streams.set([{ id: 'x', broadcaster_login: 'x', display_name: 'X', thumbnail_url: '', is_live: true, game_name: '', title: '' }]);
    expect(callsTo('/streams/followed')).toHaveLength(1);
    await reopen(false);
    expect(screen.queryByTestId('followed-panel')).toBeNull();
    await reopen(true);
    expect(callsTo('/streams/followed')).toHaveLength(2);
  });
});

describe('FollowedPanel entries', () => {
  it('opens a channel, then shows it disabled while the panel stays open', async () => {
    service([live(1, 50), live(2, 10)]);
    await renderPanel();
    fireEvent.click(screen.getByAltText('Name u2'));
    expect(streams.channels).toEqual([
      {
        id: 'u2',
        broadcaster_login: 'login_u2',
        display_name: 'Name u2',
        thumbnail_url: 'http://pic/u2',
        is_live: true,
        game_name: 'Game',
        title: 'Title',
      },
    ]);
    const [first, second] = screen.getAllByTestId('followed-entry') as HTMLButtonElement[];
    expect([first.disabled, second.disabled]).toEqual([false, true]);
    fireEvent.click(second);
    expect(streams.channels).toHaveLength(1);
  });

  it('disables every entry and says "Max 9 streams reached" with nine streams open', async () => {
    service([live(100)]);
    await renderPanel();
    streams.set(
      Array.from({ length: 9 }, (_, i) => ({
        id: `o${i}`,
        broadcaster_login: `o${i}`,
        display_name: '',
        thumbnail_url: '',
        is_live: true,
        game_name: '',
        title: '',
      })),
    );
    expect((screen.getByTestId('followed-entry') as HTMLButtonElement).disabled).toBe(true);
    expect(footer()).toBe('Max 9 streams reached');
  });

  it('calls onClose from its close button', async () => {
    service([]);
    const { onClose } = await renderPanel();
    fireEvent.click(screen.getByLabelText('Close'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
