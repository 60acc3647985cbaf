import { memo, useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { ChatLine } from './ChatLine';
import { EmotePicker } from './EmotePicker';
import { SendIcon, SmileyIcon } from './icons';
import type { Emote } from './types';
import { useChat } from './useChat';

/** Lines closer than this to the bottom keep the list following new lines. */
export const AUTO_SCROLL_THRESHOLD_PX = 50;

/** The input after picking an emote: a separating space when needed, the name, then one space. */
export function insertEmoteName(text: string, name: string): string {
  const separator = text === '' || text.endsWith(' ') ? '' : ' ';
  return `${text}${separator}${name} `;
}

export interface ChatPanelProps {
  broadcasterId: string;
  compact?: boolean;
}

/** The live chat of one channel: its lines, following new ones, and the input row with emotes. */
export const ChatPanel = memo(function ChatPanel({ broadcasterId, compact = false }: ChatPanelProps) {
  const { messages, isConnected, error, sendMessage } = useChat(broadcasterId);
  const [input, setInput] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  const [autoScroll, setAutoScroll] = useState(true);
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  // Set while a scroll that the panel started is on its way down: its intermediate positions
  // (new lines keep arriving during a smooth scroll) are not the user scrolling up.
  const followingRef = useRef(false);

  useEffect(() => {
    if (!autoScroll) return;
    followingRef.current = true;
    endRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [messages, autoScroll]);

  const handleScroll = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight < AUTO_SCROLL_THRESHOLD_PX;
    if (nearBottom) followingRef.current = false;
    else if (followingRef.current) return;
    setAutoScroll(nearBottom);
  }, []);

  // Any input of the user's own ends the panel's scroll, so the next scroll event is theirs.
  const handleUserScrollIntent = useCallback(() => {
    followingRef.current = false;
  }, []);

  const scrollToBottom = useCallback(() => {
    setAutoScroll(true);
    followingRef.current = true;
    endRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, []);

  const handleSubmit = async (event: FormEvent) => {
    event.preventDefault();
    if (!input.trim()) return;
    await sendMessage(input);
    setInput('');
    setPickerOpen(false);
  };

  const handleSelectEmote = useCallback((emote: Emote) => {
    setInput((text) => insertEmoteName(text, emote.name));
    inputRef.current?.focus();
  }, []);
  const closePicker = useCallback(() => setPickerOpen(false), []);

  const canSend = isConnected && input.trim() !== '';

  return (
    <section className="relative flex h-full min-h-0 flex-col bg-zinc-900" data-testid="chat-panel" data-broadcaster-id={broadcasterId}>
      {error && (
        <div role="alert" className="bg-red-900/50 px-3 py-2 text-xs text-red-300">
          {error}
        </div>
      )}
      <div
        ref={listRef}
        onScroll={handleScroll}
        onWheel={handleUserScrollIntent}
        onTouchStart={handleUserScrollIntent}
        onPointerDown={handleUserScrollIntent}
        onKeyDown={handleUserScrollIntent}
        data-testid="chat-messages"
        className={`min-h-0 flex-1 overflow-x-hidden overflow-y-auto ${compact ? 'text-xs' : 'text-sm'}`}
      >
        {messages.length === 0 && isConnected ? (
          <div className="flex h-full items-center justify-center text-zinc-500">Waiting for messages...</div>
        ) : (
          messages.map((message) => <ChatLine key={message.id} msg={message} compact={compact} />)
        )}
        <div ref={endRef} />
      </div>
      {!autoScroll && messages.length > 0 && (
        <button
          type="button"
          onClick={scrollToBottom}
          className="absolute bottom-16 left-1/2 -translate-x-1/2 rounded-full bg-purple-600 px-3 py-1 text-xs text-white shadow-lg transition-colors hover:bg-purple-500"
        >
          Scroll to bottom
        </button>
      )}
      <form onSubmit={handleSubmit} className="relative border-t border-zinc-700 bg-zinc-800 p-2">
        {pickerOpen && <EmotePicker onSelectEmote={handleSelectEmote} onClose={closePicker} />}
        <div className="flex gap-1">
          <input
            ref={inputRef}
            type="text"
            value={input}
            onChange={(event) => setInput(event.target.value)}
            placeholder="Message"
            disabled={!isConnected}
            className="min-w-0 flex-1 rounded bg-zinc-700 px-2 py-1.5 text-xs text-white placeholder-zinc-500 focus:outline-none focus:ring-2 focus:ring-purple-500 disabled:opacity-50"
          />
          <button
            type="button"
            title="Emotes"
            onClick={() => setPickerOpen((open) => !open)}
            disabled={!isConnected}
            aria-pressed={pickerOpen}
            className={`shrink-0 rounded p-1.5 transition-colors disabled:opacity-50 ${
              pickerOpen ? 'bg-purple-600 text-white' : 'bg-zinc-700 text-zinc-400 hover:bg-zinc-600 hover:text-white'
            }`}
          >
            <SmileyIcon />
          </button>
          <button
            type="submit"
            title="Send"
            disabled={!canSend}
            className="shrink-0 rounded bg-purple-600 p-1.5 text-white transition-colors hover:bg-purple-500 disabled:cursor-not-allowed disabled:opacity-50"
          >
            <SendIcon />
          </button>
        </div>
      </form>
    </section>
  );
});
