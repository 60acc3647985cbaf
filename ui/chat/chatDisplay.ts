import { useSyncExternalStore } from 'react';

/** What the chat lines show besides the sender and text; both start off. */
export interface ChatDisplay {
  showBadges: boolean;
  showTimestamps: boolean;
}

const STORAGE_KEY = 'quorvista.chat.display';
/** The View menu's commands, as the host sends them to the page. */
export const TOGGLE_BADGES_COMMAND = 'toggle-chat-badges';
export const TOGGLE_TIMESTAMPS_COMMAND = 'toggle-chat-timestamps';

function load(): ChatDisplay {
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '{}');
    const saved = typeof raw === 'object' && raw !== null ? (raw as Record<string, unknown>) : {};
    return { showBadges: saved.showBadges === true, showTimestamps: saved.showTimestamps === true };
  } catch {
    return { showBadges: false, showTimestamps: false };
  }
}

let display: ChatDisplay | null = null;
const listeners = new Set<() => void>();

function current(): ChatDisplay {
  display ??= load();
  return display;
}

/** Turns one of the choices on or off, remembers it across launches and redraws every chat. */
export function setChatDisplay(change: Partial<ChatDisplay>): void {
  display = { ...current(), ...change };
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(display));
  } catch {
    // Storage full or refused: the choice holds until the app closes.
  }
  for (const listener of [...listeners]) listener();
}

function onMenu(event: Event): void {
  const command = (event as CustomEvent<unknown>).detail;
  if (command === TOGGLE_BADGES_COMMAND) setChatDisplay({ showBadges: !current().showBadges });
  else if (command === TOGGLE_TIMESTAMPS_COMMAND) setChatDisplay({ showTimestamps: !current().showTimestamps });
}

function subscribe(listener: () => void): () => void {
  if (listeners.size === 0) window.addEventListener('quorvista:menu', onMenu);
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) window.removeEventListener('quorvista:menu', onMenu);
  };
}

/** The chat's display choices (View → Show Badges, Show Timestamps). */
export function useChatDisplay(): ChatDisplay {
  return useSyncExternalStore(subscribe, current);
}
