import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OpenStreams } from '../channels';
import { StreamProvider } from '../workspace';
import { useOpenStreams } from './openStreams';

const channel = (id: string) => ({ id, broadcaster_login: id, display_name: id, thumbnail_url: '', is_live: true, game_name: '', title: '' });

afterEach(() => vi.restoreAllMocks());

describe('the open streams handed to the channel lists', () => {
  it('opens streams in the workspace, knows which channels are open, and is full at nine', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let open!: OpenStreams;
    function Probe() {
      open = useOpenStreams();
      return null;
    }
    render(
      <StreamProvider>
        <Probe />
      </StreamProvider>,
    );
    act(() => open.open(channel('a')));
    expect([...open.channelIds]).toEqual(['a']);
    expect(open.full).toBe(false);
    // The workspace keeps one stream per channel.
    act(() => open.open(channel('a')));
    expect(open.channelIds.size).toBe(1);
    act(() => Array.from({ length: 8 }, (_, i) => open.open(channel(`c${i}`))));
    expect(open.channelIds.size).toBe(9);
    expect(open.full).toBe(true);
  });
});
