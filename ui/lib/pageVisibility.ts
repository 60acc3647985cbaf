import { useSyncExternalStore } from 'react';

/**
 * Whether the window is out of sight, as the engine tells the page: minimized (the window manager
 * takes the window off the screen), or, in the desktop app, fully covered by other windows (the host
 * takes its web view off the screen then, which the engine tells the same way). While hidden the
 * page draws nothing for nobody: chats keep their lines without drawing them, figures wait.
 */
export function isPageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

/** Hears the window going out of sight and coming back. Returns the remover. */
export function onPageVisibility(listener: (hidden: boolean) => void): () => void {
  if (typeof document === 'undefined') return () => {};
  const heard = () => listener(isPageHidden());
  document.addEventListener('visibilitychange', heard);
  return () => document.removeEventListener('visibilitychange', heard);
}

/** Whether the window is out of sight, for a component. */
export function usePageHidden(): boolean {
  return useSyncExternalStore(
    (changed) => onPageVisibility(changed),
    isPageHidden,
    () => false,
  );
}
