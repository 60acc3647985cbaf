import type { AppServices } from '../../lib/appServices';
import type { ApiRequester } from '../../lib/request';
import { LayoutSettingsStore } from '../settings/layoutSettings';
import type { RaidSource } from '../tile/raids';
import { WorkspaceViewStore } from '../view/workspaceView';
import { VideoSupport } from '../player/videoSupport';

const NO_RAIDS: RaidSource = { watchRaids: () => () => {} };

/** Fresh workspace services for a test: `request` answers the service's API, `raids` the raid watches. */
export function workspaceServices(request: ApiRequester = async <T>() => ({}) as T, raids: RaidSource = NO_RAIDS): AppServices {
  return {
    view: new WorkspaceViewStore(),
    layout: new LayoutSettingsStore(),
    raids,
    restoredUsers: new Set(),
    videoSupport: new VideoSupport(),
    api: { request, requestAs: (_userId, path, options) => request(path, options) },
  };
}
