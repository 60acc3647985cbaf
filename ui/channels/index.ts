// The channels feature: finding channels to watch (the header's search, the followed channels that
// are live). What the app may use of it; everything else here is the feature's own.
export { ChannelSearchBox } from './search/ChannelSearchBox';
export { FollowedPanel } from './followed/FollowedPanel';
export type { OpenStreams } from './openStreams';
