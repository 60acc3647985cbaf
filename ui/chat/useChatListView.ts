import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useAppService } from '../lib/appServices';
import { prefersReducedMotion } from '../lib/reducedMotion';
import type { LineOptions } from './ChatLine';
import { ChatListView, type ScrollIntent } from './chatListView';
import type { ChatBinding } from './useChat';
import type { ChatMessage } from './types';
import { hearChatList } from './unheardEvents';

export interface ChatListBinding {
  /** The scroll box and the lines' container (nothing else goes in it). */
  boxRef: RefObject<HTMLDivElement | null>;
  linesRef: RefObject<HTMLDivElement | null>;
  /** The user's own inputs on the scroll box (wheel, touch, press, key); the view hears its scroll events itself. */
  onScrollIntent: (event: ScrollIntent) => void;
  /** The user reads above the newest lines: "Scroll to bottom" is offered. */
  reading: boolean;
  scrollToBottom: () => void;
}

/**
 * One chat list's view (a `ChatListView` on the panel's elements) with the lines of `chat`. While
 * the user reads, the list shows the lines it had when reading began: in a busy channel the oldest
 * kept lines leave within seconds, and the line being read would go with them. The chat itself
 * keeps taking lines in; they are drawn when the user comes back to the bottom.
 */
export function useChatListView(broadcasterId: string, chat: ChatBinding, lineOptions: LineOptions): ChatListBinding {
  const { lines: kept, clears, hold, onLinesChanged } = chat;
  const placer = useAppService('chatViews');
  const boxRef = useRef<HTMLDivElement>(null);
  const linesRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<ChatListView | null>(null);
  const [reading, setReadingState] = useState(false);

  // A chat cleared by a moderator takes the held lines with it (`clears` tells which clear they saw).
  const [held, setHeld] = useState<{ channel: string; messages: readonly ChatMessage[]; clears: number } | null>(null);
  const holding = held !== null && held.channel === broadcasterId && held.clears === clears;
  const clearsRef = useRef(clears);
  clearsRef.current = clears;
  useLayoutEffect(() => {
    setHeld((was) => (was !== null && was.clears !== clears ? { channel: was.channel, messages: kept.getSnapshot(), clears } : was));
  }, [kept, clears]);
  // A moderator's action reaches the lines held on screen as well as those kept.
  useEffect(() => hold(holding && held ? held.messages : null), [hold, holding, held]);

  // Whether the panel was last told the user reads: the view tells it after each of its scroll
  // events, and setting the same state again still made React render the panel once more (a render of
  // every panel for each follow of a busy chat).
  const toldReadingRef = useRef(false);
  const setReading = useCallback(
    (reading: boolean) => {
      if (!reading && !toldReadingRef.current) return;
      toldReadingRef.current = reading;
      setReadingState(reading);
      // The lines on screen now: the view draws the newest as they come, until the user reads.
      const shown = kept.getSnapshot();
      setHeld((was) =>
        reading
          ? was?.channel === broadcasterId && was.clears === clearsRef.current
            ? was
            : { channel: broadcasterId, messages: shown, clears: clearsRef.current }
          : null,
      );
    },
    [broadcasterId, kept],
  );
  const setReadingRef = useRef(setReading);
  setReadingRef.current = setReading;

  // The view lives as long as the panel's elements; while the user reads, lines above the view still
  // change height (an emote image arriving), and the view follows its line then too (the lines are
  // watched only then: following, they grow with every batch, and the view has nothing to do about
  // it); the box changes size as the grid does, and a following view stays on the newest line.
  useLayoutEffect(() => {
    const box = boxRef.current;
    const lines = linesRef.current;
    if (!box || !lines) return;
    let watchingLines = false;
    const view = new ChatListView(box, lines, {
      placer,
      onReading: (reading) => {
        if (observer && reading !== watchingLines) {
          watchingLines = reading;
          if (reading) observer.observe(lines);
          else observer.unobserve(lines);
        }
        setReadingRef.current(reading);
      },
      reducedMotion: prefersReducedMotion,
    });
    viewRef.current = view;
    const observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver((entries) => {
            if (entries.some((entry) => entry.target === box)) view.boxResized();
            if (entries.some((entry) => entry.target === lines)) view.linesResized();
          });
    observer?.observe(box);
    // Heard before React's listeners on the page's root (see unheardEvents.ts).
    const stopHearing = hearChatList(box, lines, () => view.scrolled());
    return () => {
      stopHearing();
      observer?.disconnect();
      viewRef.current = null;
    };
  }, [placer]);

  // A line a moderator removed is drawn again where it is, whether it is the newest or being read.
  useEffect(() => onLinesChanged((changed) => viewRef.current?.redraw(changed)), [onLinesChanged]);

  // Before the frame is drawn, so a line never shows in one place and then another. The lines are
  // put in now; where the view goes is decided once every panel of this batch has put in its own.
  // The held lines, or the newest, whenever the panel renders with other ones or other options...
  useLayoutEffect(() => {
    viewRef.current?.show(holding && held ? held.messages : kept.getSnapshot(), lineOptions);
  }, [holding, held, kept, lineOptions, reading]);
  // ...and the newest as each batch comes, without a render: the batch is put in as the page's flush
  // hands it over, and every panel's view placed after the last. A view whose user began reading
  // meanwhile keeps its lines: the render that holds them comes next.
  useLayoutEffect(() => {
    if (holding) return;
    return kept.subscribe(() => {
      const view = viewRef.current;
      if (view && !view.isReading()) view.show(kept.getSnapshot(), lineOptions);
    });
  }, [holding, kept, lineOptions]);

  const onScrollIntent = useCallback((event: ScrollIntent) => viewRef.current?.userIntent(event), []);
  const scrollToBottom = useCallback(() => viewRef.current?.scrollToBottom(), []);
  return { boxRef, linesRef, onScrollIntent, reading, scrollToBottom };
}
