// The workspace feature: the open streams, their grid of tiles and players, the layout choices, the
// keyboard, and the streams that come back at the next start. What the app may use of it;
// everything else here is the feature's own.
export { StreamGrid } from './grid/StreamGrid';
export { KeyboardControl } from './keyboard/KeyboardControl';
export { forgetSavedSession } from './session/savedSession';
export { useSessionRestore } from './session/useSessionRestore';
export { FoldAllChatsButton, FoldAllCommands, OrientationButton, useFoldAllChats } from './settings/LayoutControls';
export { LayoutSettingsStore } from './settings/layoutSettings';
export { StreamProvider, useStreams } from './streams/StreamProvider';
export { StreamStrip } from './streams/StreamStrip';
export type { StreamsValue } from './streams/types';
export { WorkspaceViewStore } from './view/workspaceView';
export { VideoSupport } from './player/videoSupport';
