import type { ChatMessage } from './types';

export const MAX_MESSAGES = 500;

/**
 * How often arriving lines are put on screen. One render per line does not keep up with busy
 * channels (React fell below 50 fps at ~950 lines/s; WebKitGTK at 12-30 fps when nine panels
 * flushed every frame at 20 lines/s each), while 250 ms held the idle frame rate at 9 x 50 lines/s.
 * 150 ms keeps the wait well inside a quarter second from arrival to screen, and one shared
 * timer lets all nine panels commit in a single render pass per tick.
 */
export const FLUSH_INTERVAL_MS = 150;

/**
 * The list after `incoming` arrived in order: a line whose id is already kept is ignored, and only
 * the newest `max` lines stay. Returns `list` itself when nothing was added.
 */
export function appendMessages(
  list: readonly ChatMessage[],
  incoming: readonly ChatMessage[],
  max = MAX_MESSAGES,
): readonly ChatMessage[] {
  const known = new Set(list.map((m) => m.id));
  const added: ChatMessage[] = [];
  for (const message of incoming) {
    if (known.has(message.id)) continue;
    known.add(message.id);
    added.push(message);
  }
  if (added.length === 0) return list;
  const next = list.concat(added);
  return next.length > max ? next.slice(next.length - max) : next;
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
    for (const buffer of buffers) buffer.flush();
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
  return (globalThis as { __QV_CHAT_UNBATCHED__?: unknown }).__QV_CHAT_UNBATCHED__ === true
    ? immediateScheduler
    : sharedScheduler;
}

/** A panel's message list: lines are queued as they arrive and applied in batches. */
export class MessageBuffer {
  private messages: readonly ChatMessage[] = [];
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
    this.emit();
  }

  flush(): void {
    const queue = this.queue;
    this.queue = [];
    const next = appendMessages(this.messages, queue);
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
