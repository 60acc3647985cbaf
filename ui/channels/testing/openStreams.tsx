import { act, useMemo, useState, type ReactNode } from 'react';
import type { ChannelInfo } from '../../lib/channel';
import type { OpenStreams } from '../openStreams';

/**
 * The open streams as the app hands them in, kept by the test: `open` appends the channel (the
 * workspace's own rules, one stream per channel and nine at most, are tested there), `full` holds
 * with nine open. Render the component under test inside `WithStreams`.
 */
export function openStreamsStandIn() {
  let put: (channels: ChannelInfo[]) => void = () => {};
  const streams = {
    /** The channels opened, in order. */
    channels: [] as ChannelInfo[],
    /** Puts exactly these channels open, as opening and closing tiles elsewhere would. */
    set: (channels: ChannelInfo[]) => act(() => put(channels)),
  };
  function WithStreams({ children }: { children: (open: OpenStreams) => ReactNode }) {
    const [channels, setChannels] = useState<ChannelInfo[]>([]);
    streams.channels = channels;
    put = setChannels;
    const open = useMemo<OpenStreams>(
      () => ({
        channelIds: new Set(channels.map((channel) => channel.id)),
        full: channels.length >= 9,
        open: (channel) => setChannels((was) => [...was, channel]),
      }),
      [channels],
    );
    return children(open);
  }
  return { streams, WithStreams };
}
