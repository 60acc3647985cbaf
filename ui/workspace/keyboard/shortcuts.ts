/** What a key press asks of the workspace, decided from the event alone. */
export type Command =
  | { kind: 'activate'; tile: number }
  | { kind: 'mute' }
  | { kind: 'focus' }
  | { kind: 'leave-focus' }
  | { kind: 'search' }
  | { kind: 'fold-all' }
  | { kind: 'move'; direction: Direction }
  | { kind: 'help' };

export type Direction = 'left' | 'right' | 'up' | 'down';

/** What the host's Help menu sends to the page (the `detail` of a "quorvista:menu" event). */
export const SHORTCUTS_MENU_COMMAND = 'show-shortcuts';

const ARROWS: Record<string, Direction> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };

/** Whether the key goes to something the user types into: then no shortcut takes it. */
export function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image'].includes(target.type);
  }
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

type KeyLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey' | 'shiftKey' | 'repeat' | 'target'>;

/**
 * The workspace command of a key press, or none. Letters and digits count without Ctrl, Alt or
 * the logo key (so the host's and the engine's own shortcuts pass), a held key repeats only the
 * arrows, and nothing is taken while the user types into a field.
 */
export function commandFor(event: KeyLike): Command | null {
  if (isTyping(event.target)) return null;
  const arrow = ARROWS[event.key];
  if (arrow) return event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey ? { kind: 'move', direction: arrow } : null;
  if (event.repeat || event.altKey || event.metaKey) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (event.ctrlKey) return key === 'k' && !event.shiftKey ? { kind: 'search' } : null;
  if (key >= '1' && key <= '9' && !event.shiftKey) return { kind: 'activate', tile: Number(key) };
  switch (key) {
    case 'm':
      return { kind: 'mute' };
    case 'f':
      return { kind: 'focus' };
    case 'c':
      return { kind: 'fold-all' };
    case '/':
      return { kind: 'search' };
    case '?':
      return { kind: 'help' };
    case 'Escape':
      return { kind: 'leave-focus' };
    default:
      return null;
  }
}

/**
 * The grid position a tile moves to from `position` in a grid of `columns` columns holding
 * `count` tiles; none at an edge.
 */
export function neighbour(position: number, direction: Direction, columns: number, count: number): number | null {
  const cols = Math.max(1, columns);
  let target: number;
  switch (direction) {
    case 'left':
      if (position % cols === 0) return null;
      target = position - 1;
      break;
    case 'right':
      if (position % cols === cols - 1) return null;
      target = position + 1;
      break;
    case 'up':
      target = position - cols;
      break;
    case 'down':
      target = position + cols;
      break;
  }
  return target >= 0 && target < count ? target : null;
}
