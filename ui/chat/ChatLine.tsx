import { MessageFragments } from './MessageFragments';
import type { ChatMessage } from './types';

/**
 * One chat line: the sender in their colour, then the message. Built with plain DOM calls: the
 * chat list appends its lines itself (see ChatPanel), as putting nearly a thousand lines a second on
 * screen through React's reconciliation cost well above what the engine itself needs (the chat
 * benchmarks measure the app against a plain-DOM floor page).
 */
export function ChatLine(msg: ChatMessage, compact: boolean): HTMLDivElement {
  const line = document.createElement('div');
  line.setAttribute('data-message-id', msg.id);
  line.className = `break-words hover:bg-zinc-800/50 ${compact ? 'px-1.5 py-0.5' : 'px-3 py-1'}`;
  const name = document.createElement('span');
  name.className = 'chat-name font-semibold';
  // userColor is validated as a colour when the line is built, and only ever set as one. The theme
  // lifts a colour too dark to read on the chat's background (see chat-name).
  name.style.color = msg.userColor;
  name.style.setProperty('--chat-name-color', msg.userColor);
  name.textContent = msg.userDisplayName;
  // A name or message in a right-to-left script reads right to left, without turning the line around.
  name.dir = 'auto';
  const colon = document.createElement('span');
  colon.className = 'text-zinc-400';
  colon.textContent = ': ';
  line.append(name, colon, MessageFragments(msg.fragments, compact));
  return line;
}
