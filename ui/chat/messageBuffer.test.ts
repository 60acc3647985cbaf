import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FLUSH_INTERVAL_MS, FlushScheduler } from './flushScheduler';
import { appendMessages, MAX_MESSAGES, MessageBuffer } from './messageBuffer';
import { setPageHidden } from '../lib/testing/pageVisibility';
import type { ChatMessage } from './types';

const msg = (id: string | number): ChatMessage => ({
  id: String(id),
  userId: 'u',
  userName: 'u',
  userDisplayName: 'U',
  userColor: '#9146FF',
  fragments: [{ type: 'text', text: `line ${id}` }],
  timestamp: new Date(0),
  badges: [],
  broadcasterId: '1',
});
const ids = (list: readonly ChatMessage[]) => list.map((m) => m.id);
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => String(from + i));

describe('appendMessages', () => {
  it.each([
    { name: 'appends in arrival order', list: ['a'], incoming: ['b', 'c'], want: ['a', 'b', 'c'] },
    { name: 'ignores an id already kept', list: ['a', 'b'], incoming: ['b', 'c'], want: ['a', 'b', 'c'] },
    { name: 'ignores a repeat inside one batch', list: [], incoming: ['x', 'y', 'x'], want: ['x', 'y'] },
  ])('$name', ({ list, incoming, want }) => {
    expect(ids(appendMessages(list.map(msg), incoming.map(msg)))).toEqual(want);
  });

  it('keeps the newest 500, dropping the oldest', () => {
    const full = range(0, MAX_MESSAGES).map(msg);
    expect(ids(appendMessages(full, [msg('new')]))).toEqual([...range(1, MAX_MESSAGES), 'new']);
    const flood = range(0, 1200).map(msg);
    expect(ids(appendMessages([], flood))).toEqual(range(700, 1200));
  });

  it('keeps a given id set in step with the list, through repeats and the cap', () => {
    let list: readonly ChatMessage[] = [];
    const known = new Set<string>();
    for (let i = 0; i < 700; i += 7) list = appendMessages(list, range(i, i + 10).map(msg), MAX_MESSAGES, known);
    expect(ids(list)).toEqual(range(203, 703));
    expect([...known].sort()).toEqual(ids(list).sort());
    // A line pushed out by the cap is new again when it comes back; one still kept is not.
    expect(ids(appendMessages(list, [msg(202), msg(203)], MAX_MESSAGES, known)).slice(-2)).toEqual(['702', '202']);
  });

  it('returns the same list when nothing is new, and never changes its input', () => {
    const list = [msg('a')];
    expect(appendMessages(list, [msg('a')])).toBe(list);
    appendMessages(list, [msg('b')]);
    expect(ids(list)).toEqual(['a']);
  });
});

/** The page's one timer of every panel's lines, new for each test. */
let batch: FlushScheduler;
beforeEach(() => {
  batch = new FlushScheduler();
});

describe('MessageBuffer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('puts the lines of every panel on screen together, once per interval', () => {
    const a = new MessageBuffer(batch);
    const b = new MessageBuffer(batch);
    const seenA = vi.fn();
    const seenB = vi.fn();
    a.subscribe(seenA);
    b.subscribe(seenB);
    for (let i = 0; i < 40; i++) (i % 2 ? a : b).add(msg(i));
    a.add(msg(1)); // a resent notification
    expect(a.getSnapshot()).toEqual([]);

    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    expect(seenA).toHaveBeenCalledTimes(1);
    expect(seenB).toHaveBeenCalledTimes(1);
    expect(ids(a.getSnapshot())).toEqual(range(0, 40).filter((i) => Number(i) % 2));
    expect(ids(b.getSnapshot())).toHaveLength(20);

    vi.advanceTimersByTime(FLUSH_INTERVAL_MS * 3);
    expect(seenA).toHaveBeenCalledTimes(1);
  });

  it("still puts the other panels' lines on screen when one panel's listener throws", () => {
    const a = new MessageBuffer(batch);
    const b = new MessageBuffer(batch);
    a.subscribe(() => {
      throw new Error('listener failed');
    });
    a.add(msg('a1'));
    b.add(msg('b1'));
    expect(() => vi.advanceTimersByTime(FLUSH_INTERVAL_MS)).toThrow('listener failed');
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    expect(ids(b.getSnapshot())).toEqual(['b1']);
    // and b keeps asking for its next lines as before
    b.add(msg('b2'));
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    expect(ids(b.getSnapshot())).toEqual(['b1', 'b2']);
  });

  it('puts every line on screen as it arrives when the page asks for one draw per line, but not out of sight', () => {
    const buffer = new MessageBuffer(new FlushScheduler(FLUSH_INTERVAL_MS, () => true));
    buffer.add(msg('a'));
    expect(ids(buffer.getSnapshot())).toEqual(['a']);
    setPageHidden(true);
    buffer.add(msg('b'));
    expect(ids(buffer.getSnapshot())).toEqual(['a']);
    setPageHidden(false);
    expect(ids(buffer.getSnapshot())).toEqual(['a', 'b']);
  });

  it('clear empties the list at once and drops lines still waiting', () => {
    const buffer = new MessageBuffer(batch);
    buffer.add(msg('old'));
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    buffer.add(msg('queued'));
    buffer.clear();
    expect(buffer.getSnapshot()).toEqual([]);
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    expect(buffer.getSnapshot()).toEqual([]);
  });
});

describe('MessageBuffer moderation', () => {
  const from = (id: string, userId: string): ChatMessage => ({ ...msg(id), userId });

  /**
   * A buffer with a line in each state: `kept` on screen, `waiting` in the batch, and `read`, held on
   * screen by a reader after 600 later lines pushed it out of the kept 500.
   */
  function buffer() {
    // Batches go on screen when the test says so.
    const b = new MessageBuffer({ request: () => {}, cancel: () => {} });
    const read = from('read', 'x');
    b.add(read);
    b.flush();
    b.hold([read]);
    for (let i = 0; i < 600; i++) b.add(msg(`later-${i}`));
    const kept = from('kept', 'x');
    b.add(kept);
    b.flush();
    const waiting = from('waiting', 'x');
    b.add(waiting);
    const changed: string[] = [];
    b.onLinesChanged((lines) => changed.push(...ids(lines)));
    return { b, read, kept, waiting, changed };
  }

  it('deletes the copy of a resent line that is shown', () => {
    const b = new MessageBuffer({ request: () => {}, cancel: () => {} });
    const shown = msg('twice');
    b.add(shown);
    b.flush();
    b.add(msg('twice'));
    b.flush();
    b.moderate({ kind: 'delete', messageId: 'twice' });
    expect(b.getSnapshot()).toEqual([shown]);
    expect(shown.deleted).toBe(true);
  });

  it.each(['read', 'kept', 'waiting'] as const)('deletes a line by id when it is %s', (state) => {
    const lines = buffer();
    lines.b.moderate({ kind: 'delete', messageId: state });
    expect(lines.changed).toEqual([state]);
    expect([lines.read, lines.kept, lines.waiting].filter((l) => l.deleted).map((l) => l.id)).toEqual([state]);
  });

  it("removes a banned user's lines in every state, and none of the others", () => {
    const { b, read, kept, waiting, changed } = buffer();
    b.moderate({ kind: 'clearUser', userId: 'x' });
    expect(changed.sort()).toEqual(['kept', 'read', 'waiting']);
    expect([read, kept, waiting].every((l) => l.deleted)).toBe(true);
    b.flush();
    expect(
      b
        .getSnapshot()
        .filter((l) => l.deleted)
        .map((l) => l.id),
    ).toEqual(['kept', 'waiting']);
    b.moderate({ kind: 'delete', messageId: 'no-such-line' });
    expect(changed).toHaveLength(3);
  });

  it('a cleared chat drops kept and waiting lines for one notice, and tells a holding panel', () => {
    const { b } = buffer();
    const clearsBefore = b.getClears();
    b.moderate({ kind: 'clear' });
    expect(b.getSnapshot().map((l) => l.notice?.systemMessage)).toEqual(['Chat was cleared by a moderator']);
    expect(b.getClears()).toBe(clearsBefore + 1);
    b.flush();
    expect(b.getSnapshot()).toHaveLength(1);
    b.add(msg('after'));
    b.flush();
    expect(ids(b.getSnapshot()).slice(1)).toEqual(['after']);
  });
});

describe('MessageBuffer out of sight', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    setPageHidden(false);
    vi.useRealTimers();
  });

  it('takes lines in without drawing them, and shows them all at once when the window shows', () => {
    const a = new MessageBuffer(batch);
    const b = new MessageBuffer(batch);
    const seen = vi.fn();
    a.subscribe(seen);
    b.subscribe(seen);
    a.add(msg('before'));
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    seen.mockClear();

    setPageHidden(true);
    for (let i = 0; i < 30; i++) a.add(msg(`a${i}`));
    b.add(msg('b0'));
    vi.advanceTimersByTime(60 * FLUSH_INTERVAL_MS);
    expect(seen).not.toHaveBeenCalled();
    expect(ids(a.getSnapshot())).toEqual(['before']);

    // No timer needed: the lines are there when the page is told it shows.
    setPageHidden(false);
    expect(ids(a.getSnapshot())).toEqual(['before', ...range(0, 30).map((i) => `a${i}`)]);
    expect(ids(b.getSnapshot())).toEqual(['b0']);
    expect(seen).toHaveBeenCalledTimes(2);
    // And the panels go on as before.
    a.add(msg('after'));
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    expect(ids(a.getSnapshot()).at(-1)).toBe('after');
  });

  it('keeps the newest 500 of an evening hidden, moderated as they came', () => {
    const buffer = new MessageBuffer(batch);
    setPageHidden(true);
    const lines = range(0, 5000).map((i) => ({ ...msg(i), userId: Number(i) % 2 ? 'odd' : 'even' }));
    for (const line of lines) buffer.add(line);
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    buffer.moderate({ kind: 'clearUser', userId: 'odd' });
    buffer.moderate({ kind: 'delete', messageId: '4998' });
    setPageHidden(false);
    const shown = buffer.getSnapshot();
    expect(ids(shown)).toEqual(range(4500, 5000));
    expect(shown.filter((l) => l.deleted).map((l) => l.id)).toEqual([...range(4500, 5000).filter((i) => Number(i) % 2), '4998'].sort());
  });

  it('a chat cleared meanwhile shows only its notice and what came after', () => {
    const buffer = new MessageBuffer(batch);
    buffer.add(msg('shown'));
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    setPageHidden(true);
    buffer.add(msg('gone'));
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    buffer.moderate({ kind: 'clear' });
    buffer.add(msg('after'));
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS);
    setPageHidden(false);
    expect(buffer.getSnapshot().map((l) => l.notice?.systemMessage ?? l.id)).toEqual(['Chat was cleared by a moderator', 'after']);
  });
});
