import type { BadgeCatalogue } from './badgeCache';
import type { ChatConnection } from './ChatConnection';
import type { ChatDisplayStore } from './chatDisplay';
import type { ViewPlacer } from './viewPlacer';
import type { EmoteCatalogue } from './emoteCache';
import type { FlushScheduler } from './flushScheduler';

// The chat's services among the page's (built by app/appServices.ts).
declare module '../lib/appServices' {
  interface AppServices {
    /** The page's one EventSub connection: every panel's lines, and the raid watches. */
    chat?: ChatConnection;
    /** The signed-in user's emotes for the picker. */
    emotes?: EmoteCatalogue;
    /** Chat badge images, per channel. */
    badges?: BadgeCatalogue;
    /** The View menu's choices for the chat lines. */
    chatDisplay?: ChatDisplayStore;
    /** The one timer that puts every panel's arriving lines on screen together. */
    chatBatch?: FlushScheduler;
    /** Places every panel's view once the panels of a batch have drawn. */
    chatViews?: ViewPlacer;
  }
}

export {};
