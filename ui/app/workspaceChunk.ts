import type { ComponentType } from 'react';

declare module '../lib/appServices' {
  interface AppServices {
    /** The workspace's chunk, loaded after the first script. */
    workspaceChunk?: WorkspaceChunk;
  }
}

/** Where the workspace's chunk is: on its way, here (its main layout), or failed to load. */
export type WorkspaceChunkState = { status: 'loading' } | { status: 'loaded'; Layout: ComponentType } | { status: 'failed' };

/**
 * The workspace (grid, players, chat, drag and drop) is a chunk of its own so the first script stays
 * small. `load` starts its fetch with the page, beside the session check, so it is ready by the time
 * a sign-in completes; the screen reads where it is from here. It is not a lazy component under
 * Suspense: a boundary that showed its fallback holds the content back for 300 ms once it is ready,
 * which a start signed in would pay.
 */
export class WorkspaceChunk {
  private state: WorkspaceChunkState = { status: 'loading' };
  private readonly listeners = new Set<() => void>();
  private started = false;

  constructor(
    private readonly importLayout: () => Promise<ComponentType>,
    /** What "Reload" does when the chunk failed: the page loaded anew (nothing plays yet to lose). */
    readonly reloadPage: () => void = () => window.location.reload(),
  ) {}

  /** Starts the fetch (once). */
  load(): void {
    if (this.started) return;
    this.started = true;
    this.importLayout().then(
      (Layout) => this.set({ status: 'loaded', Layout }),
      (error: unknown) => {
        console.error('The workspace could not be loaded:', error);
        this.set({ status: 'failed' });
      },
    );
  }

  getState = (): WorkspaceChunkState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(state: WorkspaceChunkState): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }
}
