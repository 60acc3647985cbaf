import type { ChatMessage } from './types';

export const MAX_MESSAGES = 500;

/**
 * The longest a line waits before it is put on screen (while the page draws frames). One render per
 * line does not keep up with busy channels (React fell below 50 fps at ~950 lines/s; WebKitGTK at
 * 12-30 fps when nine panels flushed every frame at 20 lines/s each); batches of this age keep the
 * wait from arrival to screen well inside a quarter second.
 */
export const FLUSH_INTERVAL_MS = 150;

/**
 * A panel's lines go on screen no sooner than this after the first of them arrived, so each batch
 * holds a handful of lines rather than one or two.
 */
export const FLUSH_MIN_WAIT_MS = 100;

/**
 * Frames that put chat lines on screen are at least this far apart (unless lines would otherwise
 * wait past FLUSH_INTERVAL_MS). Every frame that changes the page costs a style, layout and paint
 * pass of its own: a frame for every panel's batch made the chat cost a third more per line than
 * taking the panels that are due a few at a time.
 */
export const FLUSH_FRAME_SPACING_MS = 50;

/**
 * The list after `incoming` arrived in order: a line whose id is already kept is ignored, and only
 * the newest `max` lines stay. Returns `list` itself when nothing was added. `known`, when given,
 * holds the ids of `list` and is kept in step with the result (a panel keeps it between batches
 * rather than collecting 500 ids again for every batch).
 */
export function appendMessages(
  list: readonly ChatMessage[],
  incoming: readonly ChatMessage[],
  max = MAX_MESSAGES,
  known: Set<string> = new Set(list.map((m) => m.id)),
): readonly ChatMessage[] {
  const added: ChatMessage[] = [];
  for (const message of incoming) {
    if (known.has(message.id)) continue;
    known.add(message.id);
    added.push(message);
  }
  if (added.length === 0) return list;
  const next = list.concat(added);
  if (next.length <= max) return next;
  const gone = next.length - max;
  for (let i = 0; i < gone; i++) known.delete(next[i].id);
  return next.slice(gone);
}

type Flushable = { flush(): void };

/** The longest frame gap counted on when telling which lines would be too old by the next frame. */
const MAX_FRAME_GAP_MS = 20;

/**
 * Puts the waiting lines of the panels on screen spread over animation frames: a frame at most every
 * FLUSH_FRAME_SPACING_MS takes its share of the panels whose lines have waited FLUSH_MIN_WAIT_MS
 * (four or five of nine busy ones), and any frame takes a panel whose lines would pass
 * FLUSH_INTERVAL_MS before the next one. Busy panels thus go a few at a time, each at its own
 * moment: nine of them flushed together made one task of tens of ms every batch, and a frame missed
 * each time. A timer puts lines on screen at FLUSH_INTERVAL_MS when no frame comes (a hidden window
 * draws none), so lines never pile up unseen.
 */
export class FlushScheduler {
  /** Panels with lines waiting, and when the first of them arrived; oldest first. */
  private waiting = new Map<Flushable, number>();
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private timerAt = Number.POSITIVE_INFINITY;
  private lastFrame = Number.NaN;
  private frameGap = 1000 / 60;
  private lastBatch = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly maxWaitMs = FLUSH_INTERVAL_MS,
    private readonly minWaitMs = FLUSH_MIN_WAIT_MS,
    private readonly spacingMs = FLUSH_FRAME_SPACING_MS,
  ) {}

  request(buffer: Flushable): void {
    if (!this.waiting.has(buffer)) this.waiting.set(buffer, performance.now());
    this.arm();
  }

  cancel(buffer: Flushable): void {
    this.waiting.delete(buffer);
  }

  private arm(): void {
    if (this.waiting.size === 0) return;
    if (this.frame === null && typeof requestAnimationFrame === 'function') {
      this.frame = requestAnimationFrame(() => {
        this.frame = null;
        this.onFrame();
      });
    }
    // The oldest waiting panel is the first one in the map.
    const due = this.waiting.values().next().value! + this.maxWaitMs;
    if (this.timer !== null && this.timerAt <= due) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timerAt = due;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.timerAt = Number.POSITIVE_INFINITY;
      this.flushDue(performance.now(), false);
    }, Math.max(0, due - performance.now()));
  }

  private onFrame(): void {
    const now = performance.now();
    // How far apart frames come, to tell which lines would be too old by the next one.
    if (now - this.lastFrame < 1000) this.frameGap = 0.8 * this.frameGap + 0.2 * (now - this.lastFrame);
    this.lastFrame = now;
    this.flushDue(now, true);
  }

  /** Flushes the panels that are due: by the next frame's time on a frame, or right now on the timer. */
  private flushDue(now: number, onFrame: boolean): void {
    // Frames further apart than a normal one leave the rest to the timer: flushing every panel on a
    // slow frame makes the next one slower still.
    const limit = now - this.maxWaitMs + (onFrame ? Math.min(this.frameGap, MAX_FRAME_GAP_MS) : 0);
    // A batch takes its share of the waiting panels, so that they keep going at moments of their own.
    let share = onFrame && now - this.lastBatch >= this.spacingMs ? Math.ceil((this.waiting.size * this.spacingMs) / this.minWaitMs) : 0;
    const due: Flushable[] = [];
    for (const [buffer, since] of this.waiting) {
      // Oldest first: once one panel is not due, none after it is.
      if (since <= limit) share--;
      else if (share > 0 && now - since >= this.minWaitMs) share--;
      else break;
      due.push(buffer);
    }
    if (onFrame && due.length > 0) this.lastBatch = now;
    try {
      for (const buffer of due) {
        this.waiting.delete(buffer);
        buffer.flush();
      }
    } finally {
      // Should a panel's listener throw, the panels after it still wait for the next frame or timer.
      this.arm();
    }
  }
}

const sharedScheduler = new FlushScheduler();

/**
 * Puts every line on screen as it arrives, one render per line. Only the chat benchmark asks for
 * this (by setting `__QV_CHAT_UNBATCHED__` on the page before it loads), to measure the batching
 * against it in the same run.
 */
const immediateScheduler: Pick<FlushScheduler, 'request' | 'cancel'> = {
  request: (buffer) => buffer.flush(),
  cancel: () => {},
};

function defaultScheduler(): Pick<FlushScheduler, 'request' | 'cancel'> {
  return (globalThis as { __QV_CHAT_UNBATCHED__?: unknown }).__QV_CHAT_UNBATCHED__ === true
    ? immediateScheduler
    : sharedScheduler;
}

/** A panel's message list: lines are queued as they arrive and applied in batches. */
export class MessageBuffer {
  private messages: readonly ChatMessage[] = [];
  /** The ids of `messages`. */
  private ids = new Set<string>();
  private queue: ChatMessage[] = [];
  private listeners = new Set<() => void>();

  constructor(private readonly scheduler: Pick<FlushScheduler, 'request' | 'cancel'> = defaultScheduler()) {}

  add = (message: ChatMessage): void => {
    this.queue.push(message);
    if (this.queue.length === 1) this.scheduler.request(this);
  };

  /** Empties the list at once, dropping lines still waiting. */
  clear(): void {
    this.queue = [];
    this.scheduler.cancel(this);
    if (this.messages.length === 0) return;
    this.messages = [];
    this.ids.clear();
    this.emit();
  }

  flush(): void {
    const queue = this.queue;
    this.queue = [];
    const next = appendMessages(this.messages, queue, MAX_MESSAGES, this.ids);
    if (next === this.messages) return;
    this.messages = next;
    this.emit();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): readonly ChatMessage[] => this.messages;

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
