import { memo, useCallback, useMemo, useRef, useState, type FormEvent } from 'react';
import { useChannelBadges } from './badgeCache';
import type { LineOptions } from './ChatLine';
import { useChatDisplay } from './chatDisplay';
import { EmotePicker } from './EmotePicker';
import { SendIcon, SmileyIcon } from './icons';
import type { Emote } from './types';
import { useChat } from './useChat';
import { useChatListView } from './useChatListView';

/** The service takes chat messages of up to 500 characters. */
export const MAX_INPUT_LENGTH = 500;
/** The input shows how many characters are left from this many on. */
export const COUNTER_FROM = 400;

/** The input after picking an emote: a separating space when needed, the name, then one space. */
export function insertEmoteName(text: string, name: string): string {
  const separator = text === '' || text.endsWith(' ') ? '' : ' ';
  return `${text}${separator}${name} `;
}

export interface ChatPanelProps {
  broadcasterId: string;
  /** The channel's name, as the list's label for screen readers. */
  channelName?: string;
  compact?: boolean;
}

/** The live chat of one channel: its list of lines (a `ChatListView`, see useChatListView), and the input row with emotes. */
export const ChatPanel = memo(function ChatPanel({ broadcasterId, channelName, compact = false }: ChatPanelProps) {
  const chat = useChat(broadcasterId);
  const { hasMessages, isConnected, error, unavailable, sendMessage, selfId } = chat;
  const { showTimestamps, showBadges } = useChatDisplay();
  const badges = useChannelBadges(broadcasterId, showBadges);
  const lineOptions = useMemo<LineOptions>(() => ({ compact, selfId, showTimestamps, badges }), [compact, selfId, showTimestamps, badges]);
  const list = useChatListView(broadcasterId, chat, lineOptions);
  const [input, setInput] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);

  // The input empties as the line goes, not when the service has answered: a second Enter meanwhile
  // would send the same line again, and whatever the user typed meanwhile would be wiped.
  // A line the service refused comes back into the input, unless the user has typed another meanwhile.
  const handleSubmit = async (event: FormEvent) => {
    event.preventDefault();
    if (!input.trim()) return;
    const text = input;
    setInput('');
    setPickerOpen(false);
    if (!(await sendMessage(text))) setInput((current) => (current === '' ? text : current));
  };

  const handleSelectEmote = useCallback((emote: Emote) => {
    setInput((text) => insertEmoteName(text, emote.name).slice(0, MAX_INPUT_LENGTH));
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
      {unavailable && (
        <div
          data-testid="chat-unavailable"
          role="status"
          aria-live="polite"
          className="bg-amber-900/40 px-3 py-2 text-xs text-amber-200 first-letter:uppercase"
        >
          chat unavailable: {unavailable}
        </div>
      )}
      {/* The log is positioned in a box of its own rather than being the column's flex item: the engine
          lays out a contained scroll box by itself only when it is not a flex item, and nine logs taking
          lines every batch otherwise laid out the whole page each time. */}
      <div className="relative min-h-0 flex-1">
        <div
          ref={list.boxRef}
          onWheel={list.onScrollIntent}
          onTouchStart={list.onScrollIntent}
          onPointerDown={list.onScrollIntent}
          onKeyDown={list.onScrollIntent}
          // A log the keyboard can scroll; readers are not made to speak every arriving line.
          role="log"
          aria-live="off"
          aria-label={channelName ? `Chat of ${channelName}` : 'Chat'}
          tabIndex={0}
          data-testid="chat-messages"
          className={`absolute inset-0 overflow-x-hidden overflow-y-auto [overflow-anchor:none] [contain:strict] ${compact ? 'text-xs' : 'text-sm'}`}
        >
          {!hasMessages && isConnected && <div className="flex h-full items-center justify-center text-zinc-400">Waiting for messages...</div>}
          <div ref={list.linesRef} />
        </div>
      </div>
      {list.reading && hasMessages && (
        <button
          type="button"
          onClick={list.scrollToBottom}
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
            maxLength={MAX_INPUT_LENGTH}
            onChange={(event) => setInput(event.target.value.slice(0, MAX_INPUT_LENGTH))}
            placeholder="Message"
            disabled={!isConnected}
            className="min-w-0 flex-1 rounded bg-zinc-700 px-2 py-1.5 text-xs text-white placeholder-zinc-400 focus:outline-none focus:ring-2 focus:ring-purple-500 disabled:opacity-50"
          />
          {input.length >= COUNTER_FROM && (
            <span
              data-testid="chat-counter"
              className={`shrink-0 self-center text-xs tabular-nums ${input.length >= MAX_INPUT_LENGTH ? 'text-red-300' : 'text-zinc-400'}`}
            >
              {MAX_INPUT_LENGTH - input.length}
            </span>
          )}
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
