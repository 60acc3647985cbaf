import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServiceError, type ApiRequestOptions } from '../../lib/request';
import { SignedInStub, testUser, withServices } from '../../lib/testing/services';
import { openStreamsStandIn } from '../testing/openStreams';
import { ChannelSearchBox } from './ChannelSearchBox';

/** The service's API as the search asks it, as the signed-in user. */
const request = vi.fn<(path: string, options?: ApiRequestOptions) => Promise<unknown>>();

const result = (n: number, extra: Record<string, unknown> = {}) => ({
  id: `c${n}`,
  broadcaster_login: `login${n}`,
  display_name: `Name ${n}`,
  thumbnail_url: `http://cdn/${n}.png`,
  is_live: true,
  game_name: `Game ${n}`,
  title: `Title ${n}`,
  broadcaster_language: 'en',
  started_at: '',
  ...extra,
});

/** The channel as the stream set keeps it: the search result without its language and start time. */
const info = (n: number) => {
  const { broadcaster_language: _language, started_at: _started, ...channel } = result(n);
  return channel;
};

/** Requests that the test answers by hand, in any order. */
function heldRequests() {
  const held: Array<{ query: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  request.mockImplementation(
    (_path, options) => new Promise((resolve, reject) => held.push({ query: String(options?.query?.query), resolve, reject })),
  );
  return held;
}

let streams: ReturnType<typeof openStreamsStandIn>['streams'];

function renderBox() {
  const standIn = openStreamsStandIn();
  streams = standIn.streams;
  render(
    <standIn.WithStreams>
      {(open) => (
        <>
          <ChannelSearchBox streams={open} />
          <p data-testid="outside">outside</p>
        </>
      )}
    </standIn.WithStreams>,
    {
      wrapper: withServices({
        api: { request: request as never, requestAs: (_userId, path, options) => request(path, options) as never },
        signedIn: new SignedInStub(testUser('me')),
      }),
    },
  );
  return screen.getByRole('textbox') as HTMLInputElement;
}

const type = (box: HTMLInputElement, text: string) => fireEvent.change(box, { target: { value: text } });
const wait = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
const list = () => screen.queryByTestId('search-list');

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(window.HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  request.mockReset();
});

describe('ChannelSearchBox', () => {
  it('sends one request for the text as typed after a 300 ms pause and lists the live channels', async () => {
    const held = heldRequests();
    const box = renderBox();
    type(box, 'a');
    await wait(100);
    type(box, 'ab');
    await wait(100);
    type(box, 'ab ');
    await wait(299);
    expect(request).not.toHaveBeenCalled();
    await wait(1);
    expect(request).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledWith('/search/channels', {
      query: { query: 'ab ', first: '10', live_only: 'true' },
    });
    expect(list()!.textContent).toBe('Searching...');

    await act(async () => held[0].resolve({ data: [result(1), result(2, { is_live: false, game_name: '' })] }));
    const entries = screen.getAllByRole('button');
    expect(entries.map((e) => e.textContent)).toEqual(['Name 1LIVEGame 1', 'Name 2']);
    expect(screen.getByAltText('Name 1').getAttribute('src')).toBe('http://cdn/1.png');
  });

  it.each([
    ['an unsuccessful answer', new ServiceError(500, 'nope')],
    ['no answer', new TypeError('Failed to fetch')],
  ])('shows "Search failed", not "No channels found", after %s; the next answer takes it away', async (_label, failure) => {
    request.mockRejectedValueOnce(failure).mockResolvedValue({ data: [] });
    const box = renderBox();
    type(box, 'zz');
    await wait(300);
    expect(list()!.textContent).toBe('Search failed');
    type(box, 'zzz');
    await wait(300);
    expect(list()!.textContent).toBe('No channels found');
  });

  it('sends nothing for blank text and empties the results', async () => {
    request.mockResolvedValue({ data: [result(1)] });
    const box = renderBox();
    type(box, 'na');
    await wait(300);
    expect(screen.getByText('Name 1')).toBeTruthy();
    type(box, '   ');
    await wait(1000);
    expect(request).toHaveBeenCalledTimes(1);
    expect(list()!.textContent).toBe('No channels found');
  });

  it('never lets an earlier answer overwrite a later one, and stays searching until the latest ends', async () => {
    const held = heldRequests();
    const box = renderBox();
    type(box, 'na');
    await wait(300);
    type(box, 'nam');
    await wait(300);
    expect(held.map((h) => h.query)).toEqual(['na', 'nam']);

    await act(async () => held[1].resolve({ data: [result(2)] }));
    await act(async () => held[0].resolve({ data: [result(1)] }));
    expect(screen.queryByText('Name 1')).toBeNull();
    expect(screen.getByText('Name 2')).toBeTruthy();

    type(box, 'name');
    await wait(300);
    type(box, 'names');
    await wait(300);
    await act(async () => held[2].resolve({ data: [result(3)] }));
    expect(list()!.textContent).toBe('Searching...');
    await act(async () => held[3].resolve({ data: [result(4)] }));
    expect(screen.getByText('Name 4')).toBeTruthy();
  });

  it('choosing a channel opens it, empties the box and closes the list', async () => {
    request.mockResolvedValue({ data: [result(1)] });
    const box = renderBox();
    type(box, 'name');
    await wait(300);
    fireEvent.click(screen.getByText('Name 1'));
    expect(streams.channels).toEqual([info(1)]);
    expect(box.value).toBe('');
    expect(list()).toBeNull();
    fireEvent.focus(box);
    expect(list()).toBeNull();
  });

  it('closes on a press outside, keeps the text and results, and reopens on focus', async () => {
    request.mockResolvedValue({ data: [result(1)] });
    const box = renderBox();
    type(box, 'name');
    await wait(300);
    fireEvent.mouseDown(box);
    expect(list()).not.toBeNull();
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(list()).toBeNull();
    fireEvent.focus(box);
    expect(screen.getByText('Name 1')).toBeTruthy();
    expect(box.value).toBe('name');
  });

  it('is disabled with "Max 9 streams" while nine streams are open, and enabled again after a removal', () => {
    const box = renderBox();
    const nine = Array.from({ length: 9 }, (_, i) => info(i + 1));
    streams.set(nine);
    expect(box.disabled).toBe(true);
    expect(box.placeholder).toBe('Max 9 streams');
    streams.set(nine.slice(1));
    expect(box.disabled).toBe(false);
    expect(box.placeholder).toBe('Add channel...');
  });
});
