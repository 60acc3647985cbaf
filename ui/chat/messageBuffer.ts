import type { ChatMessage } from './types';

export const MAX_MESSAGES = 500;

/**
 * How often arriving lines are put on screen. One render per line does not keep up with busy
 * channels (React fell below 50 fps at ~950 lines/s; WebKitGTK at 12-30 fps when nine panels
 * flushed every frame at 20 lines/s each), while 250 ms held the idle frame rate at 9 x 50 lines/s.
 * One shared timer lets all nine panels commit in a single render pass per tick. At 150 ms the
 * WebKit window put lines on screen 230-260 ms after they were sent (p95, 9 x 100 lines/s), too
 * close to a quarter second; 100 ms brought that to 170-180 ms (Chromium 177 -> 127 ms) for about
 * the same main thread per line, and smaller batches keep Chromium at its idle frame rate.
 */
export const FLUSH_INTERVAL_MS = 100;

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

/** One timer for every panel's buffer, so the lines of all panels reach the screen together. */
class FlushScheduler {
  private dirty = new Set<Flushable>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly intervalMs: number) {}

  request(buffer: Flushable): void {
    this.dirty.add(buffer);
    this.timer ??= setTimeout(() => this.run(), this.intervalMs);
  }

  cancel(buffer: Flushable): void {
    this.dirty.delete(buffer);
  }

  private run(): void {
    this.timer = null;
    const buffers = [...this.dirty];
    this.dirty.clear();
    for (let i = 0; i < buffers.length; i++) {
      try {
        buffers[i].flush();
      } catch (error) {
        // The panels after it still get their lines: they would not ask again while lines wait.
        for (const buffer of buffers.slice(i + 1)) this.request(buffer);
        throw error;
      }
    }
  }
}

const sharedScheduler = new FlushScheduler(FLUSH_INTERVAL_MS);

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
  return (globalThis as { __QV_CHAT_UNBATCHED__?: unknown }).__QV_CHAT_UNBATCHED__ === true ? immediateScheduler : sharedScheduler;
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
