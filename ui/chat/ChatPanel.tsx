import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { ChatLine, drawnLine, fillLine, type LineOptions } from './ChatLine';
import { EmotePicker } from './EmotePicker';
import { SendIcon, SmileyIcon } from './icons';
import type { ChatMessage, Emote } from './types';
import { useChat } from './useChat';
import { useChannelBadges } from './badgeCache';
import { useChatDisplay } from './chatDisplay';

/** The service takes chat messages of up to 500 characters. */
export const MAX_INPUT_LENGTH = 500;
/** The input shows how many characters are left from this many on. */
export const COUNTER_FROM = 400;

/** Lines closer than this to the bottom keep the list following new lines. */
export const AUTO_SCROLL_THRESHOLD_PX = 50;

/**
 * While the list follows new lines only the newest ones are in the document: enough to fill the
 * tallest panel several times over. Every kept line (up to 500) is there once the user scrolls up.
 * Nine busy panels laying out and painting 500 lines each on every batch fell to a few frames a
 * second; a hundred keep the page near its idle frame rate.
 */
export const FOLLOW_WINDOW_LINES = 100;
/**
 * Lines leave the top of a following list in chunks of this many, not one per arriving line: a
 * line leaving the top moves every other line, so all of them are laid out and painted again,
 * while a line joining at the bottom moves nothing.
 */
export const FOLLOW_WINDOW_SLACK = 50;

/**
 * A follow this soon after the previous one jumps to the end instead of gliding there: lines come
 * faster than a glide can finish, and gliding without end keeps every panel repainting each frame.
 */
export const GLIDE_MIN_INTERVAL_MS = 500;

/** Keys that move a list's view up. */
const KEYS_UP = new Set(['ArrowUp', 'PageUp', 'Home']);

/**
 * A line of the list and where its top was when it was picked. The view is held by moving it with
 * that line: when lines leave the top (or more lines are drawn above), the view follows the line by
 * the same distance, without undoing whatever the user's own scroll did meanwhile.
 */
interface Anchor {
  line: HTMLElement;
  offsetTop: number;
}

/** The line that covers `y` (a position in the list's content), or the last one above it. */
function lineAt(list: HTMLElement, y: number): HTMLElement | null {
  const lines = list.querySelectorAll<HTMLElement>('[data-message-id]');
  let low = 0;
  let high = lines.length - 1;
  if (high < 0) return null;
  while (low < high) {
    const middle = (low + high) >> 1;
    const line = lines[middle];
    if (line.offsetTop + line.offsetHeight > y) high = middle;
    else low = middle + 1;
  }
  return lines[low];
}

/**
 * The lines at the top and at the bottom of the view. Lines leave the list at the top only, so when
 * the top one has gone the bottom one is still there to hold the view by.
 */
function anchorsInView(list: HTMLElement): Anchor[] {
  const anchors: Anchor[] = [];
  for (const y of [list.scrollTop, list.scrollTop + list.clientHeight - 1]) {
    const line = lineAt(list, y);
    if (line) anchors.push({ line, offsetTop: line.offsetTop });
  }
  return anchors;
}

/** The lines a list has drawn, oldest first, and how they were drawn. */
interface Drawn {
  messages: readonly ChatMessage[];
  options: LineOptions | null;
}

/**
 * Brings the line nodes in `container` (nothing else is in it) in step with `shown`. Drawn and shown
 * lines are runs of the same sequence of arriving messages, so lines only join or leave at either
 * end: new ones are appended, more lines drawn above are inserted before the first, lines leaving
 * the top are removed; a line already drawn is never touched again. Anything else (another channel,
 * compact switched) draws the list anew.
 *
 * Answers the first line appended when the lines drawn before stay where they were (so its top is
 * where they end), null when nothing changed, and false when lines left the top, were drawn above
 * or the list was drawn anew.
 */
function drawLines(container: HTMLElement, drawn: Drawn, shown: readonly ChatMessage[], options: LineOptions): HTMLElement | null | false {
  const lines = (messages: readonly ChatMessage[]) => {
    const fragment = document.createDocumentFragment();
    for (const message of messages) fragment.append(ChatLine(message, options));
    return fragment;
  };
  const old = drawn.messages;
  drawn.messages = shown;
  const same = old.length > 0 && options === drawn.options;
  drawn.options = options;
  // Where the first drawn line is among those shown, or how many drawn lines left the top.
  let first = same ? shown.indexOf(old[0]) : -1;
  let gone = 0;
  if (same && first < 0 && shown.length > 0) {
    gone = old.indexOf(shown[0]);
    if (gone > 0) first = 0;
  }
  const kept = old.length - gone;
  if (first < 0 || first + kept > shown.length || shown[first + kept - 1] !== old[old.length - 1]) {
    container.replaceChildren(lines(shown));
    return false;
  }
  for (let i = 0; i < gone; i++) container.firstElementChild?.remove();
  if (first > 0) container.insertBefore(lines(shown.slice(0, first)), container.firstChild);
  if (first + kept === shown.length) return gone > 0 || first > 0 ? false : null;
  const appended = lines(shown.slice(first + kept));
  const firstAppended = appended.firstElementChild as HTMLElement | null;
  container.append(appended);
  return gone > 0 || first > 0 ? false : firstAppended;
}

/**
 * Where each panel's view goes once every panel has put in the lines of this batch. Reading the
 * layout (where the view is, how tall the lines are) makes the engine lay out what changed; when
 * each panel read it right after putting in its own lines, a batch of nine panels cost nine layouts,
 * now one. The steps run after the render that drew the lines, before the frame is drawn.
 */
const viewSteps: Array<() => void> = [];

function afterEveryPanelDrew(step: () => void): void {
  viewSteps.push(step);
  if (viewSteps.length > 1) return;
  queueMicrotask(() => {
    let failure: unknown = null;
    for (const next of viewSteps.splice(0)) {
      try {
        next();
      } catch (error) {
        // The other panels still place their views.
        failure ??= error;
      }
    }
    if (failure !== null) throw failure;
  });
}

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

/** The live chat of one channel: its lines, following new ones, and the input row with emotes. */
export const ChatPanel = memo(function ChatPanel({ broadcasterId, channelName, compact = false }: ChatPanelProps) {
  const { messages, isConnected, error, unavailable, sendMessage, selfId, clears, hold, onLinesChanged } = useChat(broadcasterId);
  const { showTimestamps, showBadges } = useChatDisplay();
  const badges = useChannelBadges(broadcasterId, showBadges);
  const lineOptions = useMemo<LineOptions>(() => ({ compact, selfId, showTimestamps, badges }), [compact, selfId, showTimestamps, badges]);
  const lineOptionsRef = useRef(lineOptions);
  lineOptionsRef.current = lineOptions;
  const [input, setInput] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  const [autoScroll, setAutoScroll] = useState(true);
  // Only the newest lines are drawn, from when the list is at its very end until the user scrolls up.
  const [windowed, setWindowed] = useState(true);
  const listRef = useRef<HTMLDivElement>(null);
  // The lines themselves: the panel appends and removes them (see drawLines), React never does.
  const linesRef = useRef<HTMLDivElement>(null);
  const drawnRef = useRef<Drawn>({ messages: [], options: null });
  const endRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  // The user is reading above the newest lines: the view is theirs until they come back to the
  // bottom or press "Scroll to bottom". Read synchronously by the handlers and the layout effect;
  // `autoScroll` is its opposite for what is drawn.
  const readingRef = useRef(false);
  // Where the list's view was when the panel last saw or put it. A view above that, not at the end of
  // the lines drawn then, was moved up by the user, even when no scroll event has told so yet (a busy
  // page may run the next batch first). A view the engine moves because the lines got shorter or the
  // box taller (the grid changing) ends at the end of the lines it had, so that never counts as the
  // user's, also when more lines were appended before the panel looked.
  const lastTopRef = useRef(0);
  // The first line appended since the view was last placed, while the lines before it stayed in place
  // (its top is where they ended); false once lines left the top or were drawn anew.
  const appendedRef = useRef<HTMLElement | null | false>(null);
  // Set while a scroll that the panel started is on its way down: its intermediate positions
  // (new lines keep arriving during a smooth scroll) are not the user scrolling.
  const followingRef = useRef(false);
  const lastFollowRef = useRef(Number.NEGATIVE_INFINITY);
  // Scrolled up, the line the user is looking at stays where it is while lines come and go around it.
  // The panel does this itself (the list opts out of the engine's own scroll anchoring, which not
  // every engine has), so the view behaves the same in every web view.
  const anchorsRef = useRef<Anchor[]>([]);

  // While the user reads, the list shows the lines it had when reading began: in a busy channel the
  // oldest kept lines leave within seconds, and the line being read would go with them. The chat
  // itself keeps taking lines in; they are drawn when the user comes back to the bottom.
  const latestRef = useRef(messages);
  latestRef.current = messages;
  // A chat cleared by a moderator takes the held lines with it (`clears` tells which clear they saw).
  const [held, setHeld] = useState<{ channel: string; messages: readonly ChatMessage[]; clears: number } | null>(null);
  const holding = held !== null && held.channel === broadcasterId && held.clears === clears;
  const lines = holding ? held.messages : messages;
  const clearsRef = useRef(clears);
  clearsRef.current = clears;
  useLayoutEffect(() => {
    setHeld((was) => (was !== null && was.clears !== clears ? { channel: was.channel, messages: latestRef.current, clears } : was));
  }, [clears]);
  // A moderator's action reaches the lines held on screen as well as those kept.
  useEffect(() => hold(holding && held ? held.messages : null), [hold, holding, held]);
  // A line a moderator removed is drawn again where it is, whether it is the newest or being read.
  useEffect(
    () =>
      onLinesChanged((changed) => {
        const container = linesRef.current;
        if (!container) return;
        for (const message of changed) {
          const line = drawnLine(message);
          if (line && line.parentNode === container) fillLine(line, message, lineOptionsRef.current);
        }
      }),
    [onLinesChanged],
  );

  // The oldest line drawn while following; it stays first until the lines after it pass the window and its slack.
  const windowStartRef = useRef<string | null>(null);
  const shown = useMemo(() => {
    if (!windowed || lines.length <= FOLLOW_WINDOW_LINES) {
      windowStartRef.current = null;
      return lines;
    }
    let start = windowStartRef.current === null ? -1 : lines.findIndex((m) => m.id === windowStartRef.current);
    if (start < 0 || lines.length - start > FOLLOW_WINDOW_LINES + FOLLOW_WINDOW_SLACK) start = lines.length - FOLLOW_WINDOW_LINES;
    windowStartRef.current = lines[start].id;
    return start === 0 ? lines : lines.slice(start);
  }, [lines, windowed]);

  const setReading = useCallback(
    (reading: boolean) => {
      readingRef.current = reading;
      // Setting the same value again renders nothing.
      setAutoScroll(!reading);
      if (reading) setWindowed(false);
      setHeld((was) =>
        reading
          ? was?.channel === broadcasterId && was.clears === clearsRef.current
            ? was
            : { channel: broadcasterId, messages: latestRef.current, clears: clearsRef.current }
          : null,
      );
    },
    [broadcasterId],
  );

  // Moves the view with the line the user is reading when the lines above it changed height.
  const holdView = useCallback((list: HTMLElement) => {
    const anchor = anchorsRef.current.find((a) => a.line.isConnected);
    if (anchor && anchor.line.offsetTop !== anchor.offsetTop) {
      list.scrollTop += anchor.line.offsetTop - anchor.offsetTop;
      for (const a of anchorsRef.current) a.offsetTop = a.line.offsetTop;
    }
    lastTopRef.current = list.scrollTop;
  }, []);

  // While the user reads no lines come or go, but lines above the view still change height (an emote
  // image arriving): the view follows its line then too, before the frame is drawn.
  useLayoutEffect(() => {
    const list = listRef.current;
    const lines = linesRef.current;
    if (!list || !lines || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (readingRef.current) holdView(list);
    });
    observer.observe(lines);
    return () => observer.disconnect();
  }, [holdView]);

  // Follows the newest line, or holds the line the user reads, with the lines as they are drawn now.
  const placeView = useCallback(
    (list: HTMLElement) => {
      const appended = appendedRef.current;
      appendedRef.current = null;
      const linesEnded = appended ? appended.offsetTop : list.scrollHeight;
      if (!readingRef.current && list.scrollTop < lastTopRef.current - 1 && list.scrollTop + list.clientHeight < linesEnded - 1) {
        // The user's scroll got here before its scroll event: from here on the view is theirs.
        followingRef.current = false;
        anchorsRef.current = anchorsInView(list);
        setReading(true);
      }
      if (readingRef.current) {
        holdView(list);
        return;
      }
      const now = performance.now();
      const glide = now - lastFollowRef.current >= GLIDE_MIN_INTERVAL_MS;
      lastFollowRef.current = now;
      // A jump is over at once; only a glide passes through positions that are not the user's.
      followingRef.current = glide;
      endRef.current?.scrollIntoView?.({ behavior: glide ? 'smooth' : 'auto', block: 'end' });
      lastTopRef.current = list.scrollTop;
    },
    [setReading, holdView],
  );

  // Before the frame is drawn, so a line never shows in one place and then another. The lines are
  // put in now; where the view goes is decided once every panel of this batch has put in its own.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !linesRef.current) return;
    const appended = drawLines(linesRef.current, drawnRef.current, shown, lineOptions);
    if (appendedRef.current !== false) appendedRef.current = appended === false ? false : (appendedRef.current ?? appended);
    afterEveryPanelDrew(() => {
      if (list.isConnected) placeView(list);
    });
  }, [shown, lineOptions, autoScroll, placeView]);

  const handleScroll = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const top = list.scrollTop;
    const movedUp = top < lastTopRef.current - 0.5;
    const movedDown = top > lastTopRef.current + 0.5;
    lastTopRef.current = top;
    const fromBottom = list.scrollHeight - top - list.clientHeight;
    if (followingRef.current) {
      if (fromBottom >= AUTO_SCROLL_THRESHOLD_PX) return;
      followingRef.current = false;
    }
    // At the very bottom the list follows; moved up by the user, or moved down but still 50 px or more
    // away, it holds; moved back down to within 50 px it follows again. Otherwise it stays as it was: a
    // view that has not moved was not scrolled, only laid out anew (a shorter box as the grid changes
    // leaves a following view above the bottom until the next line is followed).
    let reading = readingRef.current;
    if (fromBottom < 1) reading = false;
    else if (movedUp || (movedDown && fromBottom >= AUTO_SCROLL_THRESHOLD_PX)) reading = true;
    else if (movedDown) reading = false;
    setReading(reading);
    if (reading) anchorsRef.current = anchorsInView(list);
    else if (fromBottom < 1) setWindowed(true);
  }, [setReading]);

  // Any input of the user's own ends the panel's scroll, so the next scroll event is theirs. An input
  // that moves the view up holds it at once: the engine may take a while to move it (a wheel glides).
  const handleUserScrollIntent = useCallback(
    (event: { type: string; deltaY?: number; key?: string }) => {
      const list = listRef.current;
      if (!list) return;
      followingRef.current = false;
      anchorsRef.current = anchorsInView(list);
      const up = (event.type === 'wheel' && (event.deltaY ?? 0) < 0) || (event.type === 'keydown' && KEYS_UP.has(event.key ?? ''));
      if (up && list.scrollTop > 0) setReading(true);
    },
    [setReading],
  );

  const scrollToBottom = useCallback(() => {
    followingRef.current = true;
    lastFollowRef.current = Number.NEGATIVE_INFINITY;
    setReading(false);
  }, [setReading]);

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
      <div
        ref={listRef}
        onScroll={handleScroll}
        onWheel={handleUserScrollIntent}
        onTouchStart={handleUserScrollIntent}
        onPointerDown={handleUserScrollIntent}
        onKeyDown={handleUserScrollIntent}
        // A log the keyboard can scroll; readers are not made to speak every arriving line.
        role="log"
        aria-live="off"
        aria-label={channelName ? `Chat of ${channelName}` : 'Chat'}
        tabIndex={0}
        data-testid="chat-messages"
        className={`relative min-h-0 flex-1 overflow-x-hidden overflow-y-auto [overflow-anchor:none] [contain:strict] ${compact ? 'text-xs' : 'text-sm'}`}
      >
        {messages.length === 0 && isConnected && <div className="flex h-full items-center justify-center text-zinc-400">Waiting for messages...</div>}
        <div ref={linesRef} />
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
