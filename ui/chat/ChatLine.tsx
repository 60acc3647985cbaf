import { memo } from 'react';
import { MessageFragments } from './MessageFragments';
import type { ChatMessage } from './types';

export interface ChatLineProps {
  msg: ChatMessage;
  compact: boolean;
}

/** One chat line: the sender in their colour, then the message. */
export const ChatLine = memo(function ChatLine({ msg, compact }: ChatLineProps) {
  return (
    <div data-message-id={msg.id} className={`break-words hover:bg-zinc-800/50 ${compact ? 'px-1.5 py-0.5' : 'px-3 py-1'}`}>
      {/* userColor is validated as a colour when the line is built, and only ever set as one. */}
      <span className="font-semibold" style={{ color: msg.userColor }}>
        {msg.userDisplayName}
      </span>
      <span className="text-zinc-400">: </span>
      <MessageFragments fragments={msg.fragments} compact={compact} />
    </div>
  );
});
