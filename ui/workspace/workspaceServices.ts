import type { VideoSupport } from './player/videoSupport';
import type { LayoutSettingsStore } from './settings/layoutSettings';
import type { RaidSource } from './tile/raids';
import type { WorkspaceViewStore } from './view/workspaceView';

// The workspace's services among the page's (built by app/appServices.ts).
declare module '../lib/appServices' {
  interface AppServices {
    /** The focused stream and the user's mute. */
    view?: WorkspaceViewStore;
    /** Chat folding and grid orientation, kept across launches. */
    layout?: LayoutSettingsStore;
    /** Where raids out of the tiles' channels are heard. */
    raids?: RaidSource;
    /** Users whose saved session this page run has already brought back (or found nothing for). */
    restoredUsers?: Set<string>;
    /** Whether the engine can decode the streams at all. */
    videoSupport?: VideoSupport;
  }
}

export {};
