// The traffic feature: the header's badge of what the app downloads and uploads. What the app may
// use of it.
export { NetworkIndicator } from './NetworkIndicator';
