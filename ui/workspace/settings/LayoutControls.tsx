import { useCallback, useEffect, useRef } from 'react';
import { useStreams } from '../streams/StreamProvider';
import { ChatIcon, GridAutoIcon, GridTallIcon, GridWideIcon } from '../icons';
import { GRID_ORIENTATIONS, isChatFolded, useLayoutSettings, useLayoutSettingsStore, type GridOrientation } from './layoutSettings';

/** The keyboard shortcut that folds or shows every chat, as the View menu shows it. */
export const FOLD_ALL_SHORTCUT = 'Ctrl+Shift+C';
/** What the host's View menu sends to the page (as the `detail` of a "quorvista:menu" event). */
export const FOLD_ALL_MENU_COMMAND = 'toggle-all-chats';

// By the key's character, as the host's menu accelerator matches it, whatever the keyboard layout.
const isFoldAllKey = (e: KeyboardEvent) => e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === 'c';

/** Whether every open tile's chat is folded, and the one action that folds them all or shows them all. */
export function useFoldAllChats(): { allFolded: boolean; toggle: () => void } {
  const { streams } = useStreams();
  const store = useLayoutSettingsStore();
  const settings = useLayoutSettings();
  const allFolded = streams.length > 0 ? streams.every((s) => isChatFolded(settings, s.channel.id)) : settings.chatFolded;
  const latest = useRef(allFolded);
  latest.current = allFolded;
  const toggle = useCallback(() => store.setAllChatsFolded(!latest.current), [store]);
  return { allFolded, toggle };
}

/** The shortcut and the host's View menu item, both folding or showing every chat. */
export function useFoldAllCommands(toggle: () => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isFoldAllKey(event) || event.repeat) return;
      event.preventDefault();
      toggle();
    };
    const onMenu = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail === FOLD_ALL_MENU_COMMAND) toggle();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('quorvista:menu', onMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('quorvista:menu', onMenu);
    };
  }, [toggle]);
}

/** Listens for the shortcut and the View menu's command; shows nothing. */
export function FoldAllCommands() {
  useFoldAllCommands(useFoldAllChats().toggle);
  return null;
}

const headerButton = 'rounded p-1.5 transition-colors lg:p-2';
const idle = 'text-zinc-400 hover:bg-zinc-700 hover:text-white';

export function FoldAllChatsButton({ allFolded, onToggle }: { allFolded: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      title={`${allFolded ? 'Show all chats' : 'Fold all chats'} (${FOLD_ALL_SHORTCUT})`}
      aria-pressed={allFolded}
      className={`${headerButton} ${allFolded ? 'bg-purple-600 text-white' : idle}`}
      onClick={onToggle}
      data-testid="fold-all-chats"
    >
      <ChatIcon size={20} />
    </button>
  );
}

const ORIENTATION_LABEL: Record<GridOrientation, string> = {
  auto: 'Grid orientation: fits the window',
  wide: 'Grid orientation: more columns',
  tall: 'Grid orientation: more rows',
};
const ORIENTATION_ICON = { auto: GridAutoIcon, wide: GridWideIcon, tall: GridTallIcon };

/** Cycles the grid's orientation: fits the window, more columns, more rows. */
export function OrientationButton() {
  const store = useLayoutSettingsStore();
  const { orientation } = useLayoutSettings();
  const Icon = ORIENTATION_ICON[orientation];
  const next = GRID_ORIENTATIONS[(GRID_ORIENTATIONS.indexOf(orientation) + 1) % GRID_ORIENTATIONS.length];
  return (
    <button
      type="button"
      title={ORIENTATION_LABEL[orientation]}
      className={`${headerButton} ${orientation === 'auto' ? idle : 'bg-purple-600 text-white'}`}
      onClick={() => store.setGridOrientation(next)}
      data-testid="grid-orientation"
      data-orientation={orientation}
    >
      <Icon size={20} />
    </button>
  );
}
