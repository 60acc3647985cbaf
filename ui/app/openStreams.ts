import { useMemo } from 'react';
import type { OpenStreams } from '../channels';
import { useStreams } from '../workspace';

/** The workspace's open streams as the channel lists take them. */
export function useOpenStreams(): OpenStreams {
  const { streams, addStream, isAtMaxCapacity } = useStreams();
  return useMemo(
    () => ({ channelIds: new Set(streams.map((stream) => stream.channel.id)), full: isAtMaxCapacity, open: addStream }),
    [streams, addStream, isAtMaxCapacity],
  );
}
