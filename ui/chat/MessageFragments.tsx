import { Fragment, memo } from 'react';
import { SERVICE } from '../auth/serviceConfig';
import type { ChatFragment } from './types';

/** Address of a chat emote on the CDN: animated where the emote is, on the dark theme. */
export function chatEmoteImageUrl(emoteId: string, scale = '1.0'): string {
  return `${SERVICE.cdnBase}/emoticons/v2/${encodeURIComponent(emoteId)}/default/dark/${encodeURIComponent(scale)}`;
}

export interface MessageFragmentsProps {
  fragments: readonly ChatFragment[];
  compact: boolean;
}

export const MessageFragments = memo(function MessageFragments({ fragments, compact }: MessageFragmentsProps) {
  return (
    <span className="break-words text-zinc-100">
      {fragments.map((fragment, index) =>
        fragment.type === 'emote' && fragment.emoteId ? (
          <img
            key={index}
            src={chatEmoteImageUrl(fragment.emoteId, '1.0')}
            srcSet={`${chatEmoteImageUrl(fragment.emoteId, '1.0')} 1x, ${chatEmoteImageUrl(fragment.emoteId, '2.0')} 2x`}
            alt={fragment.text}
            title={fragment.text}
            loading="lazy"
            className={`mx-0.5 inline-block w-auto align-middle ${compact ? 'h-4' : 'h-6'}`}
          />
        ) : (
          <Fragment key={index}>{fragment.text}</Fragment>
        ),
      )}
    </span>
  );
});
