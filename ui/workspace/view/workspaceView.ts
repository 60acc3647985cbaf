import { useSyncExternalStore } from 'react';
import { useAppService } from '../../lib/appServices';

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

/** The page's workspace view: one per page, among its services. */
export class WorkspaceViewStore {
  private view: WorkspaceView = { focusedId: null, soundMuted: false };
  private readonly listeners = new Set<() => void>();

  get = (): WorkspaceView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  focusStream = (id: string | null): void => this.set({ focusedId: id });
  toggleFocus = (id: string): void => this.set({ focusedId: this.view.focusedId === id ? null : id });
  leaveFocus = (): void => this.set({ focusedId: null });
  toggleSoundMuted = (): void => this.set({ soundMuted: !this.view.soundMuted });

  private set(change: Partial<WorkspaceView>): void {
    const next = { ...this.view, ...change };
    if (next.focusedId === this.view.focusedId && next.soundMuted === this.view.soundMuted) return;
    this.view = next;
    for (const listener of [...this.listeners]) listener();
  }
}

/** The store, for its actions and for reading it in event handlers. */
export const useWorkspaceViewStore = (): WorkspaceViewStore => useAppService('view');

/** The view, re-rendering on change. */
export function useWorkspaceView(): WorkspaceView {
  const store = useWorkspaceViewStore();
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
