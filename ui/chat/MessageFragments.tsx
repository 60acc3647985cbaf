import { SERVICE } from '../lib/serviceConfig';
import type { ChatFragment } from './types';

/** Address of a chat emote on the CDN: animated where the emote is, on the dark theme. */
export function chatEmoteImageUrl(emoteId: string, scale = '1.0'): string {
  return `${SERVICE.cdnBase}/emoticons/v2/${encodeURIComponent(emoteId)}/default/dark/${encodeURIComponent(scale)}`;
}

/**
 * The text and emotes of one line, built with plain DOM calls (the chat list appends its lines
 * itself; see ChatPanel). Text goes in as text nodes, never as markup. The image's loading and
 * sizing are set before its sources, so a lazy image is not fetched before it is near the view.
 */
export function MessageFragments(fragments: readonly ChatFragment[], compact: boolean): HTMLSpanElement {
  const span = document.createElement('span');
  span.className = 'break-words text-zinc-100';
  span.dir = 'auto';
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
    } else span.append(fragment.text);
  }
  return span;
}
