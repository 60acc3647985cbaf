import { openUrl } from '../lib/hostCommands';
import { SERVICE } from '../lib/serviceConfig';
import { needsOwnDirection } from './lineText';
import type { ChatFragment } from './types';

/** Address of a chat emote on the CDN: animated where the emote is, on the dark theme. */
export function chatEmoteImageUrl(emoteId: string, scale = '1.0'): string {
  return `${SERVICE.cdnBase}/emoticons/v2/${encodeURIComponent(emoteId)}/default/dark/${encodeURIComponent(scale)}`;
}

// An address as people type it in chat: up to the next space; closing punctuation is left out.
const ADDRESS = /https?:\/\/[^\s<>"]+/gi;
const TRAILING = /[.,;:!?'")\]}]+$/;

/**
 * The address a link in chat opens, or null: only http(s), with a host, and no user name or password
 * in it (those are used to disguise where a link goes).
 */
export function chatLinkUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname || url.username || url.password) return null;
  return url.href;
}

/** Opens a chat link in the user's default browser, through the host; never inside the app's window. */
function openLink(event: MouseEvent): void {
  event.preventDefault();
  const href = (event.currentTarget as HTMLAnchorElement).getAttribute('data-href');
  if (!href || chatLinkUrl(href) !== href) return;
  void openUrl({ url: href }).catch((error: unknown) => console.warn('Could not open link:', error));
}

/** Appends `text` to `span`, with its http(s) addresses as links. */
function appendText(span: HTMLElement, text: string): void {
  if (!text.includes('://')) {
    span.append(text);
    return;
  }
  let at = 0;
  for (const match of text.matchAll(ADDRESS)) {
    const raw = match[0].replace(TRAILING, '');
    const href = chatLinkUrl(raw);
    if (!href) continue;
    const start = match.index;
    if (start > at) span.append(text.slice(at, start));
    const link = document.createElement('a');
    link.textContent = raw;
    link.href = href;
    link.setAttribute('data-href', href);
    link.rel = 'noreferrer noopener';
    link.className = 'text-purple-300 underline hover:text-purple-200';
    link.addEventListener('click', openLink);
    span.append(link);
    at = start + raw.length;
  }
  if (at < text.length) span.append(text.slice(at));
}

/**
 * The text and emotes of one line, built with plain DOM calls (the chat list appends its lines
 * itself; see chatListView.ts). Text goes in as text nodes, never as markup; addresses in text become
 * links opened in the default browser; a mention of `selfId` stands out. The image's loading and
 * sizing are set before its sources, so a lazy image is not fetched before it is near the view.
 */
export function MessageFragments(fragments: readonly ChatFragment[], compact: boolean, selfId: string | null = null): HTMLSpanElement {
  const span = document.createElement('span');
  span.className = 'break-words text-zinc-100';
  if (fragments.some((fragment) => needsOwnDirection(fragment.text))) span.dir = 'auto';
  for (const fragment of fragments) {
    if (fragment.type === 'emote' && fragment.emoteId) {
      const image = document.createElement('img');
      image.setAttribute('loading', 'lazy');
      image.alt = fragment.text;
      image.title = fragment.text;
      image.className = `mx-0.5 inline-block w-auto align-middle ${compact ? 'h-4' : 'h-6'}`;
      image.setAttribute('srcset', `${chatEmoteImageUrl(fragment.emoteId, '1.0')} 1x, ${chatEmoteImageUrl(fragment.emoteId, '2.0')} 2x`);
      image.src = chatEmoteImageUrl(fragment.emoteId, '1.0');
      span.append(image);
    } else if (fragment.type === 'mention' && selfId !== null && fragment.mentionId === selfId) {
      const mention = document.createElement('span');
      mention.className = 'rounded bg-purple-600/60 px-0.5 font-semibold text-white';
      mention.textContent = fragment.text;
      span.append(mention);
    } else if (fragment.type === 'text') appendText(span, fragment.text);
    else span.append(fragment.text);
  }
  return span;
}
