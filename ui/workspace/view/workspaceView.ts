import { useSyncExternalStore } from 'react';

/**
 * How the workspace is being looked at, beside the stream set itself: the focused stream (it takes
 * the main area, the others wait in a strip beside it) and whether the audible stream is muted by
 * the user. Held in memory for this run.
 */
export interface WorkspaceView {
  /** Entry id of the focused stream, or none while the grid shows every stream alike. */
  focusedId: string | null;
  /** The audible stream is muted (M); making another stream audible keeps it so. */
  soundMuted: boolean;
}

let view: WorkspaceView = { focusedId: null, soundMuted: false };
const listeners = new Set<() => void>();

function set(change: Partial<WorkspaceView>): void {
  const next = { ...view, ...change };
  if (next.focusedId === view.focusedId && next.soundMuted === view.soundMuted) return;
  view = next;
  for (const listener of [...listeners]) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
export const getWorkspaceView = () => view;

export function useWorkspaceView(): WorkspaceView {
  return useSyncExternalStore(subscribe, getWorkspaceView, getWorkspaceView);
}

export const focusStream = (id: string | null) => set({ focusedId: id });
export const toggleFocus = (id: string) => set({ focusedId: view.focusedId === id ? null : id });
export const leaveFocus = () => set({ focusedId: null });
export const toggleSoundMuted = () => set({ soundMuted: !view.soundMuted });

/** Test hook. */
export function resetWorkspaceView(): void {
  view = { focusedId: null, soundMuted: false };
}
