import type { BatchScheduler } from './flushScheduler';
import { NOTICE_ACCENT } from './chatMessage';
import type { ChatMessage, ChatModeration } from './types';

export const CHAT_CLEARED_TEXT = 'Chat was cleared by a moderator';

export const MAX_MESSAGES = 500;

// The benchmarks' floor page puts its lines on screen as often as the panels do.
export { FLUSH_INTERVAL_MS } from './flushScheduler';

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

/**
 * A panel's message list: lines are queued as they arrive and applied in batches. A moderator's
 * action reaches every line the panel may still show: kept, waiting in the batch, or held on screen
 * for a user reading above the newest (`hold`). Lines are found by id and by sender in maps kept as
 * they arrive; lines that left the list are dropped from the maps now and then, not one by one.
 */
export class MessageBuffer {
  private messages: readonly ChatMessage[] = [];
  /** The ids of `messages`. */
  private ids = new Set<string>();
  private queue: ChatMessage[] = [];
  private listeners = new Set<() => void>();
  private changeListeners = new Set<(lines: readonly ChatMessage[]) => void>();
  /** Lines a moderator may still remove, by id and by sender: kept, waiting, or held. */
  private byId = new Map<string, ChatMessage>();
  private byUser = new Map<string, Set<ChatMessage>>();
  /** The lines a reader holds on screen, or null. */
  private held: readonly ChatMessage[] | null = null;
  /** How many times the chat was cleared: a panel holding lines lets them go when it grows. */
  private clears = 0;

  constructor(private readonly scheduler: BatchScheduler) {}

  add = (message: ChatMessage): void => {
    this.queue.push(message);
    this.index(message);
    if (this.queue.length === 1) this.scheduler.request(this);
    // Out of sight the queue is not applied: of what waits, only the newest MAX_MESSAGES can ever
    // be shown, so the queue stays within twice that however long the window stays hidden.
    else if (this.queue.length > 2 * MAX_MESSAGES) this.queue.splice(0, this.queue.length - MAX_MESSAGES);
  };

  /** Empties the list at once, dropping lines still waiting. */
  clear(): void {
    this.queue = [];
    this.scheduler.cancel(this);
    this.byId.clear();
    this.byUser.clear();
    if (this.messages.length === 0) return;
    this.messages = [];
    this.ids.clear();
    this.emit();
  }

  /** The lines a reader holds on screen (null when none): a moderator's action reaches them too. */
  hold(lines: readonly ChatMessage[] | null): void {
    this.held = lines;
  }

  /**
   * Applies a moderator's action. A deleted line, or every line of a banned or timed-out user,
   * shows "message deleted" (the changed lines are told to `onLinesChanged`); a cleared chat drops
   * every line, kept or waiting, and shows one notice instead.
   */
  moderate(action: ChatModeration): void {
    if (action.kind === 'clear') {
      this.clearByModerator();
      return;
    }
    const changed: ChatMessage[] = [];
    if (action.kind === 'delete') {
      const line = this.byId.get(action.messageId);
      if (line) changed.push(line);
    } else {
      for (const line of this.byUser.get(action.userId) ?? []) changed.push(line);
    }
    if (changed.length === 0) return;
    // A line shared with another panel of the channel may be marked already; both panels redraw it.
    for (const line of changed) line.deleted = true;
    for (const listener of [...this.changeListeners]) listener(changed);
  }

  /** Hears lines a moderator removed, to redraw them where they are shown. Returns the remover. */
  onLinesChanged = (listener: (lines: readonly ChatMessage[]) => void): (() => void) => {
    this.changeListeners.add(listener);
    return () => {
      this.changeListeners.delete(listener);
    };
  };

  getClears = (): number => this.clears;

  private clearByModerator(): void {
    this.queue = [];
    this.scheduler.cancel(this);
    this.byId.clear();
    this.byUser.clear();
    this.held = null;
    this.clears++;
    const notice: ChatMessage = {
      id: `chat-cleared-${this.clears}`,
      userId: '',
      userName: '',
      userDisplayName: '',
      userColor: NOTICE_ACCENT,
      fragments: [],
      timestamp: new Date(),
      badges: [],
      broadcasterId: this.messages[0]?.broadcasterId ?? '',
      notice: { type: 'chat_cleared', systemMessage: CHAT_CLEARED_TEXT, accent: NOTICE_ACCENT },
    };
    this.messages = [notice];
    this.ids = new Set([notice.id]);
    this.emit();
  }

  private index(line: ChatMessage): void {
    // A notification sent again (delivery is at least once) is dropped by the list: the first copy is the line shown.
    if (this.byId.has(line.id)) return;
    this.byId.set(line.id, line);
    if (line.userId) {
      let lines = this.byUser.get(line.userId);
      if (!lines) this.byUser.set(line.userId, (lines = new Set()));
      lines.add(line);
    }
    // Lines that left the list stay in the maps until they outnumber the kept ones; then the maps
    // are built again from what can still be shown, so each arriving line pays a constant share.
    if (this.byId.size > 2 * MAX_MESSAGES + this.queue.length + (this.held?.length ?? 0)) this.reindex();
  }

  private reindex(): void {
    this.byId.clear();
    this.byUser.clear();
    const keep = (lines: readonly ChatMessage[]) => {
      for (const line of lines) {
        this.byId.set(line.id, line);
        if (!line.userId) continue;
        let set = this.byUser.get(line.userId);
        if (!set) this.byUser.set(line.userId, (set = new Set()));
        set.add(line);
      }
    };
    keep(this.held ?? []);
    keep(this.messages);
    keep(this.queue);
  }

  /** Puts the waiting lines on screen (the scheduler calls it). */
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
