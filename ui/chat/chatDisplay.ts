import { useSyncExternalStore } from 'react';
import { useAppService } from '../lib/appServices';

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

/**
 * The chat's display choices, one store per page: read from storage on first use, changed by the
 * View menu. `showInMenu` hears every change, for the menu's check marks.
 */
export class ChatDisplayStore {
  private display: ChatDisplay | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly showInMenu: (display: ChatDisplay) => void = () => {}) {}

  get = (): ChatDisplay => (this.display ??= load());

  /**
   * From the page's start on: tells the menu the choices as stored, and hears the menu's commands
   * whether or not a chat is open (a choice made then holds for the chats opened later).
   */
  start(): () => void {
    this.showInMenu(this.get());
    return this.subscribe(() => {});
  }

  /** Turns one of the choices on or off, remembers it across launches and redraws every chat. */
  set(change: Partial<ChatDisplay>): void {
    this.display = { ...this.get(), ...change };
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(this.display));
    } catch {
      // Storage full or refused: the choice holds until the app closes.
    }
    this.showInMenu(this.display);
    for (const listener of [...this.listeners]) listener();
  }

  /** Listens, and while anybody does, hears the View menu's commands. */
  subscribe = (listener: () => void): (() => void) => {
    if (this.listeners.size === 0) window.addEventListener('quorvista:menu', this.onMenu);
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0) window.removeEventListener('quorvista:menu', this.onMenu);
    };
  };

  private readonly onMenu = (event: Event): void => {
    const command = (event as CustomEvent<unknown>).detail;
    if (command === TOGGLE_BADGES_COMMAND) this.set({ showBadges: !this.get().showBadges });
    else if (command === TOGGLE_TIMESTAMPS_COMMAND) this.set({ showTimestamps: !this.get().showTimestamps });
  };
}

/** The chat's display choices (View → Show Badges, Show Timestamps). */
export function useChatDisplay(): ChatDisplay {
  const store = useAppService('chatDisplay');
  return useSyncExternalStore(store.subscribe, store.get);
}
