import { useLayoutEffect, type RefObject } from 'react';

/**
 * While `open`, remembers what had the keyboard focus when it opened; when it closes with the focus
 * inside `inside` (or lost with the removed element), gives the focus back there, else to
 * `fallback` (a click does not focus a button in every engine). The focus is left alone when the
 * user has moved it elsewhere meanwhile.
 */
export function useReturnFocus(open: boolean, inside: RefObject<HTMLElement | null>, fallback?: () => HTMLElement | null): void {
  useLayoutEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? active : null;
    const container = inside.current;
    return () => {
      const now = document.activeElement;
      const lost = now === null || now === document.body || !now.isConnected || (container?.contains(now) ?? false);
      if (!lost) return;
      const target = opener?.isConnected ? opener : (fallback?.() ?? null);
      target?.focus();
    };
    // The fallback is read when closing; a new function each render must not reopen the effect.
  }, [open, inside]);
}
