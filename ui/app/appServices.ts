import { AuthSession } from '../auth';
import {
  BadgeCatalogue,
  ChatConnection,
  type ChatDisplay,
  ChatDisplayStore,
  EmoteCatalogue,
  FlushScheduler,
  unbatchedByPage,
  ViewPlacer,
  type SocketLike,
} from '../chat';
import { Announcer } from '../lib/announce';
import type { AppServices } from '../lib/appServices';
import { openUrl, showViewChoices } from '../lib/hostCommands';
import { sendApiRequest, ServiceClient } from '../lib/request';
import { SERVICE } from '../lib/serviceConfig';
import { LayoutSettingsStore, VideoSupport, WorkspaceViewStore } from '../workspace';
import { WorkspaceChunk } from './workspaceChunk';

/** What the page's services reach the world through; tests hand in their own. */
export interface AppServiceDeps {
  /** Sends one REST request with the token given (`sendApiRequest`: the service's API host). */
  send?: typeof sendApiRequest;
  /** Opens the chat's EventSub socket. */
  openSocket?: (url: string) => SocketLike;
  /** Opens a URL in the user's default browser (the sign-in page), through the host. */
  openUrl?: (url: string) => Promise<void>;
  /** Tells the host's View menu what the chat lines show. */
  showViewChoices?: (display: ChatDisplay) => void;
}

/**
 * Builds the page's services, once per page (tests build fresh ones): the session, the one home of
 * the access token; the service client, which asks it for the token of every request; the chat
 * connection, which reads as whoever signed in last; the emote and badge catalogues; the chat's
 * display choices, the one timer of its arriving lines and the placing of its views; the
 * workspace's view and layout stores and what the engine can play; the workspace's chunk; the
 * screen-reader announcer. Nothing starts here: `main.tsx` asks the session to restore the stored
 * sign-in, the chunk to load and the chat's display choices to start (the View menu's marks).
 */
export function createAppServices(deps: AppServiceDeps = {}): Required<AppServices> {
  const session = new AuthSession({
    // The emotes are the signed-in user's: they go with the credentials.
    onCredentialsCleared: () => emotes.reset(),
    openUrl: deps.openUrl ?? (async (url) => void (await openUrl({ url }))),
  });
  const api = new ServiceClient(session, deps.send ?? sendApiRequest);
  const chat = new ChatConnection({
    eventSubUrl: SERVICE.eventSubUrl,
    openSocket: deps.openSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike),
    request: api.requestAs,
  });
  const emotes = new EmoteCatalogue(api.request);
  // The chat reads as whoever signs in; after a sign-out it stays theirs, to take down their subscriptions.
  session.subscribe(() => {
    const user = session.signedInUser();
    if (user) chat.setUser(user.id);
  });
  return {
    session,
    signedIn: session,
    api,
    chat,
    emotes,
    badges: new BadgeCatalogue(api.request, () => session.signedInUser() !== null),
    chatDisplay: new ChatDisplayStore(
      deps.showViewChoices ??
        ((display) =>
          // Without a host (a plain browser) there is no menu to mark.
          void showViewChoices({ show_badges: display.showBadges, show_timestamps: display.showTimestamps }).catch(() => {})),
    ),
    chatBatch: new FlushScheduler(undefined, unbatchedByPage),
    chatViews: new ViewPlacer(),
    view: new WorkspaceViewStore(),
    layout: new LayoutSettingsStore(),
    raids: chat,
    restoredUsers: new Set(),
    announcer: new Announcer(),
    videoSupport: new VideoSupport(),
    workspaceChunk: new WorkspaceChunk(() => import('./MainLayout').then((module) => module.MainLayout)),
  };
}
