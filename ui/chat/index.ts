// The chat feature: each channel's live chat (its lines, sending, emotes, badges) and the page's one
// EventSub connection. What the app may use of it; everything else here is the feature's own.
export { BadgeCatalogue } from './badgeCache';
export { ChatConnection, type SocketLike } from './ChatConnection';
export { type ChatDisplay, ChatDisplayStore } from './chatDisplay';
export { ChatPanel } from './ChatPanel';
export { EmoteCatalogue } from './emoteCache';
export { FlushScheduler, unbatchedByPage } from './flushScheduler';
export { ViewPlacer } from './viewPlacer';
