import type { BadgeImages } from './badgeCache';
import { needsOwnDirection, readableNameColor } from './lineText';
import { MessageFragments } from './MessageFragments';
import type { ChatMessage } from './types';

export const DELETED_TEXT = 'message deleted';

/** How a panel draws its lines; a change redraws them all. */
export interface LineOptions {
  compact: boolean;
  /** The signed-in user's id: lines mentioning them stand out. */
  selfId: string | null;
  showTimestamps: boolean;
  /** The channel's badge images when badges are shown, else null. */
  badges: BadgeImages | null;
}

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });

/**
 * One chat line: the sender in their colour, then the message; a notice (sub, gift, raid,
 * announcement, the chat cleared) with an accent bar and the service's own words first; a reply
 * with the line it answers above it. Built with plain DOM calls: the chat list appends its lines
 * itself (see chatListView.ts), as putting nearly a thousand lines a second on screen through React's
 * reconciliation cost well above what the engine itself needs (the chat benchmarks measure the app
 * against a plain-DOM floor page).
 */
export function ChatLine(msg: ChatMessage, options: LineOptions): HTMLDivElement {
  const line = document.createElement('div');
  line.setAttribute('data-message-id', msg.id);
  fillLine(line, msg, options);
  return line;
}

/** Draws `msg` into `line` again (a moderator removed it): the element stays, so a view held by it stays put. */
export function fillLine(line: HTMLDivElement, msg: ChatMessage, options: LineOptions): void {
  const { compact } = options;
  const pad = compact ? 'px-1.5 py-0.5' : 'px-3 py-1';
  const mentioned = !msg.deleted && options.selfId !== null && msg.fragments.some((f) => f.mentionId === options.selfId);
  line.className = `break-words hover:bg-zinc-800/50 ${pad}${mentioned ? ' bg-purple-500/20' : ''}${msg.notice ? ' border-l-4 bg-zinc-800/60' : ''}`;
  if (mentioned) line.setAttribute('data-mention', '');
  else line.removeAttribute('data-mention');
  if (msg.deleted) line.setAttribute('data-deleted', '');
  line.replaceChildren();
  if (msg.notice) {
    line.setAttribute('data-notice', msg.notice.type);
    line.style.borderLeftColor = msg.notice.accent;
    if (msg.notice.systemMessage) {
      const system = document.createElement('div');
      system.className = 'font-semibold text-zinc-200';
      system.textContent = msg.notice.systemMessage;
      line.append(system);
    }
    // Announcements and messages with a sub: the user's own words, under the service's.
    if (msg.fragments.length > 0 || msg.deleted) line.append(sayLine(msg, options));
    return;
  }
  if (msg.reply) {
    const reply = document.createElement('div');
    reply.className = 'truncate text-xs text-zinc-500';
    reply.setAttribute('data-reply', '');
    reply.textContent = `Replying to @${msg.reply.userName}: ${msg.reply.text}`;
    reply.title = reply.textContent;
    line.append(reply);
  }
  line.append(...saidParts(msg, options));
}

function sayLine(msg: ChatMessage, options: LineOptions): HTMLDivElement {
  const div = document.createElement('div');
  div.append(...saidParts(msg, options));
  return div;
}

/** Time (when shown), the sender in their colour, then the text or "message deleted". */
function saidParts(msg: ChatMessage, options: LineOptions): Node[] {
  const parts: Node[] = [];
  if (options.showTimestamps) {
    const time = document.createElement('time');
    time.className = 'mr-1 text-xs text-zinc-500 tabular-nums';
    time.dateTime = msg.timestamp.toISOString();
    time.textContent = timeFormat.format(msg.timestamp);
    parts.push(time);
  }
  if (options.badges) {
    for (const badge of msg.badges) {
      const image = options.badges.get(`${badge.setId}/${badge.id}`);
      if (!image) continue;
      const img = document.createElement('img');
      img.className = 'mr-1 inline-block h-[18px] w-[18px] align-middle';
      img.alt = image.title;
      img.title = image.title;
      img.setAttribute('data-badge', badge.setId);
      img.setAttribute('srcset', `${image.url1x} 1x, ${image.url2x} 2x`);
      img.src = image.url1x;
      parts.push(img);
    }
  }
  const name = document.createElement('span');
  name.className = 'font-semibold';
  // userColor is validated as a colour when the line is built, and only ever set as one; a colour too
  // dark to read on the chat's background is drawn lighter.
  name.style.color = readableNameColor(msg.userColor);
  name.textContent = msg.userDisplayName;
  // A name or message in a right-to-left script reads right to left, without turning the line around.
  if (needsOwnDirection(msg.userDisplayName)) name.dir = 'auto';
  const colon = document.createElement('span');
  colon.className = 'text-zinc-400';
  colon.textContent = ': ';
  parts.push(name, colon);
  if (msg.deleted) {
    const gone = document.createElement('span');
    gone.className = 'italic text-zinc-500';
    gone.textContent = DELETED_TEXT;
    parts.push(gone);
  } else parts.push(MessageFragments(msg.fragments, options.compact, options.selfId));
  return parts;
}
