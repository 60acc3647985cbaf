import type { ChannelInfo } from '../lib/channel';

/**
 * What the channel lists need of the streams open in the workspace: the app hands it in (from the
 * workspace's stream set), so this feature never imports the workspace.
 */
export interface OpenStreams {
  /** The channels open now, by id. */
  channelIds: ReadonlySet<string>;
  /** No room for another stream. */
  full: boolean;
  /** Opens a stream of the channel (the workspace ignores one already open). */
  open: (channel: ChannelInfo) => void;
}
