import { useEffect, useRef, useState } from 'react';
import { useStreams } from '../streams/StreamProvider';
import { useFoldAllChats } from '../settings/LayoutControls';
import { useWorkspaceViewStore } from '../view/workspaceView';
import { useAnnounce } from '../../lib/announce';
import { commandFor, neighbour, SHORTCUTS_MENU_COMMAND, type Command } from './shortcuts';
import ShortcutsSheet from './ShortcutsSheet';

/** The channel search field the header marks; `/` and Ctrl+K put the caret in it. */
export const SEARCH_FIELD_SELECTOR = 'input[data-channel-search]';

/** How many columns the grid shows now, as the grid marks it on its element. */
function gridColumns(): number {
  const value = Number(document.querySelector('[data-testid="stream-grid"]')?.getAttribute('data-columns'));
  return Number.isInteger(value) && value > 0 ? value : 1;
}

/** The workspace's keyboard shortcuts and the "Keyboard shortcuts" sheet (`?`, the Help menu). */
export function KeyboardControl() {
  const streams = useStreams();
  const foldAll = useFoldAllChats();
  const view = useWorkspaceViewStore();
  const announce = useAnnounce();
  const [sheetOpen, setSheetOpen] = useState(false);
  // The handler is installed once and reads the latest of everything here.
  const latest = useRef({ streams, foldAll, sheetOpen });
  latest.current = { streams, foldAll, sheetOpen };

  useEffect(() => {
    const run = (command: Command): boolean => {
      const { streams: set, foldAll: fold } = latest.current;
      const { streams: open, activeStreamId, getStreamOrder, setActiveStream, swapStreams } = set;
      const at = (position: number) => open.find((entry) => getStreamOrder(entry.id) === position);
      switch (command.kind) {
        case 'activate': {
          const entry = at(command.tile - 1);
          if (!entry) return false;
          setActiveStream(entry.id);
          return true;
        }
        case 'mute':
          if (open.length === 0) return false;
          view.toggleSoundMuted();
          return true;
        case 'focus':
          if (!activeStreamId || open.length === 0) return false;
          view.toggleFocus(activeStreamId);
          return true;
        case 'leave-focus':
          if (view.get().focusedId === null) return false;
          view.leaveFocus();
          return true;
        case 'search': {
          const field = document.querySelector<HTMLInputElement>(SEARCH_FIELD_SELECTOR);
          if (!field || field.disabled) return false;
          field.focus();
          return true;
        }
        case 'fold-all':
          fold.toggle();
          return true;
        case 'move': {
          if (!activeStreamId) return false;
          const target = neighbour(getStreamOrder(activeStreamId), command.direction, gridColumns(), open.length);
          const other = target === null ? undefined : at(target);
          if (!other) return false;
          swapStreams(activeStreamId, other.id);
          const name = (id: string) => open.find((entry) => entry.id === id)?.channel.display_name;
          announce(`${name(activeStreamId)} moved to place ${target! + 1}, ${name(other.id)} to place ${getStreamOrder(activeStreamId) + 1}.`);
          return true;
        }
        case 'help':
          setSheetOpen((shown) => !shown);
          return true;
      }
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const command = commandFor(event);
      if (!command) return;
      if (latest.current.sheetOpen) {
        // The sheet is modal: Esc or ? closes it, nothing else happens behind it.
        if (command.kind === 'leave-focus' || command.kind === 'help') {
          event.preventDefault();
          setSheetOpen(false);
        }
        return;
      }
      if (run(command)) event.preventDefault();
    };
    const onMenu = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail === SHORTCUTS_MENU_COMMAND) setSheetOpen(true);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('quorvista:menu', onMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('quorvista:menu', onMenu);
    };
  }, [view, announce]);

  if (!sheetOpen) return null;
  return <ShortcutsSheet onClose={() => setSheetOpen(false)} />;
}
