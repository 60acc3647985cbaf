import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StreamProvider, useStreamActions, useStreams } from './StreamProvider';
import type { ChannelInfo } from './types';

const channel = (id: string): ChannelInfo => ({
  id,
  broadcaster_login: id,
  display_name: id.toUpperCase(),
  thumbnail_url: '',
  is_live: true,
  game_name: '',
  title: '',
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('StreamProvider', () => {
  it('fails outside its provider with a clear message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useStreams())).toThrow('useStreams must be used within a StreamProvider');
  });

  it('applies several operations of one event on top of each other', () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    const { result } = renderHook(() => useStreams(), { wrapper: StreamProvider });
    act(() => {
      result.current.addStream(channel('a'));
      result.current.addStream(channel('b'));
      result.current.addStream(channel('c'));
    });
    const { streams, layout, activeStreamId, getStreamOrder } = result.current;
    expect(streams.map((s) => s.channel.id)).toEqual(['a', 'b', 'c']);
    expect(layout).toBe('2x2');
    expect(activeStreamId).toBe(streams[0].id);
    expect(streams.map((s) => getStreamOrder(s.id))).toEqual([0, 1, 2]);
    expect(streams[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(play).toHaveBeenCalledTimes(3);
  });

  it('warns on a refused addition, plays nothing and keeps the set', () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockRejectedValue(new Error('not allowed'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { result } = renderHook(() => useStreams(), { wrapper: StreamProvider });
    act(() => result.current.addStream(channel('a')));
    const before = result.current.streams;
    act(() => result.current.addStream(channel('a')));
    expect(warn).toHaveBeenCalledWith('Channel already in grid');
    expect(result.current.streams).toBe(before);
    expect(play).toHaveBeenCalledTimes(1);

    act(() => {
      for (let i = 0; i < 9; i++) result.current.addStream(channel(`x${i}`));
    });
    expect(result.current.streams).toHaveLength(9);
    expect(result.current.isAtMaxCapacity).toBe(true);
    expect(warn).toHaveBeenLastCalledWith('Maximum streams reached');
  });

  it('does not re-render a reader of the operations alone', () => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    let renders = 0;
    let add: ((c: ChannelInfo) => void) | undefined;
    function Opener() {
      renders++;
      add = useStreamActions().addStream;
      return null;
    }
    render(
      <StreamProvider>
        <Opener />
      </StreamProvider>,
    );
    act(() => add!(channel('a')));
    expect(renders).toBe(1);
  });
});
