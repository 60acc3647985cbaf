import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { withServices } from '../lib/testing/services';
import { StreamProvider, useStreams, type StreamsValue } from '../workspace';
import { AppHeader } from './AppHeader';
import { createAppServices } from './appServices';

vi.mock('../channels', () => ({ ChannelSearchBox: () => null }));
vi.mock('../traffic', () => ({ NetworkIndicator: () => null }));

const noStreams = { channelIds: new Set<string>(), full: false, open: () => {} };

const channel = (id: string) => ({
  id,
  broadcaster_login: id,
  display_name: `Name ${id}`,
  thumbnail_url: `https://cdn.example/${id}.png`,
  is_live: true,
  game_name: '',
  title: '',
});

function renderHeader() {
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  let streams!: StreamsValue;
  function Probe() {
    streams = useStreams();
    return null;
  }
  const onToggle = vi.fn();
  render(
    <StreamProvider>
      <Probe />
      <AppHeader showFollowed={false} onToggleFollowed={onToggle} streams={noStreams} />
    </StreamProvider>,
    { wrapper: withServices(createAppServices()) },
  );
  return { streams: () => streams, onToggle };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const stripNames = () =>
  screen
    .queryAllByRole('button')
    .map((b) => b.getAttribute('title'))
    .filter((t) => t?.startsWith('Name'));
const activeName = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.getAttribute('title'))[0];

describe('AppHeader stream strip', () => {
  it('is absent without streams', () => {
    renderHeader();
    expect(screen.queryByTestId('stream-strip')).toBeNull();
  });

  it('lists streams in the order of addition whatever the grid order, and activates on click', () => {
    const { streams } = renderHeader();
    act(() => ['a', 'b', 'c'].forEach((id) => streams().addStream(channel(id))));
    const [a, , c] = streams().streams;
    act(() => streams().swapStreams(a.id, c.id));
    expect(stripNames()).toEqual(['Name a', 'Name b', 'Name c']);
    expect(activeName()).toBe('Name a');

    fireEvent.click(screen.getByTitle('Name c'));
    expect(streams().activeStreamId).toBe(c.id);
    expect(screen.getByAltText('Name c')).toHaveProperty('src', 'https://cdn.example/c.png');

    // Removing the active stream moves the ring to the earliest added one left.
    act(() => streams().removeStream(c.id));
    expect(activeName()).toBe('Name a');
  });

  it('toggles the followed panel', () => {
    const { onToggle } = renderHeader();
    fireEvent.click(screen.getByTitle('Live Followed Channels'));
    expect(onToggle).toHaveBeenCalledTimes(1);
  });
});
