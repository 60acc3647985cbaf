import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LineOptions } from './ChatLine';
import { ChatListView, FOLLOW_WINDOW_LINES, FOLLOW_WINDOW_SLACK, GLIDE_MS, type ScrollBox } from './chatListView';
import { ViewPlacer } from './viewPlacer';
import { MAX_MESSAGES } from './messageBuffer';
import type { ChatMessage } from './types';

const LINE = 20;
const VIEW = 300;
const OPTIONS: LineOptions = { compact: false, selfId: null, showTimestamps: false, badges: null };

const message = (id: string): ChatMessage => ({
  id,
  userId: `u-${id}`,
  userName: 'u',
  userDisplayName: 'U',
  userColor: '#9146FF',
  fragments: [{ type: 'text', text: `line ${id}` }],
  timestamp: new Date(0),
  badges: [],
  broadcasterId: '1',
});

/** Lines are 20 px high, one under the other; "message deleted" takes half that. */
const heightOf = (line: Element) => (line.hasAttribute('data-deleted') ? LINE / 2 : LINE);
const heightOfAll = (lines: Element[]) => lines.reduce((sum, line) => sum + heightOf(line), 0);

let restoreLayout: () => void = () => {};
beforeEach(() => {
  const offsetTop = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetTop')!;
  const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
  Object.defineProperties(HTMLElement.prototype, {
    offsetTop: {
      configurable: true,
      get(this: HTMLElement) {
        if (!this.dataset.messageId || !this.parentElement) return 0;
        const siblings = [...this.parentElement.children];
        return heightOfAll(siblings.slice(0, siblings.indexOf(this)));
      },
    },
    offsetHeight: {
      configurable: true,
      get(this: HTMLElement) {
        return this.dataset.messageId ? heightOf(this) : 0;
      },
    },
  });
  restoreLayout = () => Object.defineProperties(HTMLElement.prototype, { offsetTop, offsetHeight });
});
afterEach(() => {
  restoreLayout();
  document.body.replaceChildren();
});

/**
 * A chat list on a fake scroll box laid out as an engine would: a 300 px view, a scroll position
 * kept within the content (also when the content or the box changes size: a view the engine had to
 * pull back to the end of shorter content is counted, as the engine does that in a layout), and
 * frames drawn one after the other, 16 ms apart. Scroll events are left to the test, as the engine
 * sends them late.
 * Its owner does what the panel's hook does: keeps the newest 500 lines, holds the lines it had
 * while the user reads, and shows them again after each change, placing the views once per batch.
 */
function chatList({ reducedMotion = false } = {}) {
  const container = document.createElement('div');
  document.body.append(container);
  const lines = () => [...container.querySelectorAll<HTMLElement>('[data-message-id]')];
  let top = 0;
  let height = VIEW;
  let pulledBack = 0;
  const max = () => Math.max(0, heightOfAll(lines()) - height);
  // The engine lays the list out when its layout is read or its view moved: a view past the end of
  // shorter content is pulled back then.
  const layout = () => {
    if (top > max()) {
      pulledBack++;
      top = max();
    }
  };
  const box: ScrollBox = {
    get scrollTop() {
      layout();
      return top;
    },
    set scrollTop(value: number) {
      layout();
      top = Math.max(0, Math.min(value, max()));
    },
    get scrollHeight() {
      layout();
      return Math.max(height, heightOfAll(lines()));
    },
    get clientHeight() {
      return height;
    },
    isConnected: true,
  };
  let clock = 0;
  let frames: Array<() => void> = [];
  const nextFrame = vi.fn((step: () => void) => frames.push(step));
  const drawFrame = () => {
    clock += 16;
    const steps = frames;
    frames = [];
    for (const step of steps) step();
  };
  /** Draws frames until no glide asks for another. */
  const drawFrames = () => {
    while (frames.length > 0) drawFrame();
  };

  // The owner: the kept lines, those held while reading, and what it showed last.
  let kept: readonly ChatMessage[] = [];
  let held: readonly ChatMessage[] | null = null;
  let reading = false;
  let shown: { lines: readonly ChatMessage[]; reading: boolean } | null = null;
  const view = new ChatListView(box, container, {
    placer: new ViewPlacer(),
    onReading: (now) => {
      reading = now;
      held = now ? (held ?? kept) : null;
    },
    now: () => clock,
    reducedMotion: () => reducedMotion,
    nextFrame,
  });
  /** The owner's render after a change, then the views placed (as before the frame is drawn). */
  const rendered = async () => {
    const lines = held ?? kept;
    if (!shown || shown.lines !== lines || shown.reading !== reading) {
      shown = { lines, reading };
      view.show(lines, OPTIONS);
    }
    await Promise.resolve();
  };

  let next = 0;
  const list = {
    view,
    box,
    nextFrame,
    drawFrame,
    drawFrames,
    /**
     * `n` new lines, as one batch, `after` ms after the last (by default past the glide's interval),
     * and the frames after it drawn unless told not to.
     */
    arrive: async (n: number, { after = 1000, frames = true } = {}) => {
      clock += after;
      const arriving = Array.from({ length: n }, () => message(`l${next++}`));
      kept = [...kept, ...arriving].slice(-MAX_MESSAGES);
      await rendered();
      if (frames) drawFrames();
    },
    /** The engine's scroll event for the view where it is now. */
    scrollEvent: async () => {
      view.scrolled();
      await rendered();
    },
    scrolledTo: async (position: number) => {
      box.scrollTop = position;
      await list.scrollEvent();
    },
    intent: async (event: { type: string; deltaY?: number; key?: string }) => {
      view.userIntent(event);
      await rendered();
    },
    scrollToBottom: async () => {
      view.scrollToBottom();
      await rendered();
    },
    /** A moderator's action on the newest `n` lines, and the views placed after it. */
    deleteNewest: async (n: number) => {
      const lines = kept.slice(-n);
      for (const line of lines) line.deleted = true;
      view.redraw(lines);
      await Promise.resolve();
    },
    /** A moderator clears the chat: one line says so. */
    clear: async () => {
      kept = [message(`cleared-${next++}`)];
      await rendered();
    },
    /** How often the engine had to pull the view back to the end itself. */
    pulledBack: () => pulledBack,
    /** A new size laid out at once: a view past the new bottom is pulled up to it. */
    resize: (to: number) => {
      height = to;
      top = Math.min(top, max());
    },
    drawn: () => lines().map((line) => line.dataset.messageId),
    /** The ids of the newest `n` lines that arrived. */
    newest: (n: number) => Array.from({ length: n }, (_, i) => `l${next - n + i}`),
    fromBottom: () => box.scrollHeight - box.scrollTop - height,
    /** The id of the line at the top of the view and how far its top is above the view's. */
    lineAtTop: () => {
      const index = Math.floor(box.scrollTop / LINE);
      return `${lines()[index].dataset.messageId} ${box.scrollTop - index * LINE}`;
    },
    reading: () => reading,
    kept: () => kept,
  };
  return list;
}

/** A list that has followed 40 lines to the bottom, the engine's scroll event for that come. */
async function busyList(options?: { reducedMotion?: boolean }) {
  const list = chatList(options);
  await list.arrive(40);
  await list.scrollEvent();
  expect(list.fromBottom()).toBe(0);
  return list;
}

describe('ChatListView following the newest lines', () => {
  it.each([
    { name: 'gliding to lines after a quiet while', after: 1000 },
    { name: 'jumping to lines that come fast', after: 100 },
  ])(
    'keeps only the newest lines in the document, lines leaving the top in chunks without the engine pulling the view back, and every kept line once scrolled up ($name)',
    async ({ after }) => {
      const list = chatList();
      await list.arrive(FOLLOW_WINDOW_LINES + 30);
      expect(list.drawn()).toEqual(list.newest(FOLLOW_WINDOW_LINES));
      for (let round = 0; round < 6; round++) {
        await list.arrive(17, { after });
        const drawn = list.drawn();
        expect(drawn.length).toBeGreaterThanOrEqual(FOLLOW_WINDOW_LINES);
        expect(drawn.length).toBeLessThanOrEqual(FOLLOW_WINDOW_LINES + FOLLOW_WINDOW_SLACK);
        expect(drawn).toEqual(list.newest(drawn.length));
        expect(list.fromBottom()).toBe(0);
        await list.scrollEvent();
        expect(list.reading()).toBe(false);
      }
      // Lines left the top twice; the view had moved up by their height before they went.
      expect(list.pulledBack()).toBe(0);

      await list.intent({ type: 'wheel', deltaY: -100 });
      await list.scrolledTo(list.box.scrollTop - 100);
      const read = list.newest(FOLLOW_WINDOW_LINES + 30 + 6 * 17);
      expect(list.drawn()).toEqual(read);
      // Lines arriving meanwhile wait until the user is back at the end.
      await list.arrive(5);
      expect(list.drawn()).toEqual(read);

      // Back at the very end, the list follows again with the short window.
      await list.scrolledTo(Number.POSITIVE_INFINITY);
      expect(list.drawn()).toEqual(list.newest(FOLLOW_WINDOW_LINES));
    },
  );

  it('glides to a line that comes after a quiet while, a step each frame, and jumps to lines that come faster', async () => {
    const list = await busyList();
    const top = list.box.scrollTop;
    await list.arrive(5, { frames: false });
    expect(list.box.scrollTop).toBe(top);
    // Frame by frame down to the end; the scroll events on the way are not the user's.
    const steps: number[] = [];
    while (list.fromBottom() > 0 && steps.length <= GLIDE_MS / 16 + 1) {
      list.drawFrame();
      steps.push(list.box.scrollTop);
      await list.scrollEvent();
    }
    expect(steps.length).toBeGreaterThan(2);
    expect(steps).toEqual([...steps].sort((a, b) => a - b));
    expect(list.fromBottom()).toBe(0);
    expect(list.reading()).toBe(false);

    // The next batch within the glide's interval: at the end at once, no frame asked for.
    const asked = list.nextFrame.mock.calls.length;
    await list.arrive(3, { after: 100, frames: false });
    expect(list.fromBottom()).toBe(0);
    expect(list.nextFrame).toHaveBeenCalledTimes(asked);
  });

  it('glides on to the end of lines that come while it glides, also when lines leave the top meanwhile', async () => {
    const list = chatList();
    await list.arrive(FOLLOW_WINDOW_LINES + 45);
    await list.scrollEvent();
    await list.arrive(3, { frames: false });
    list.drawFrame();
    const drawnBefore = list.drawn().length;
    await list.arrive(60, { after: 50, frames: false });
    expect(list.drawn().length).toBeLessThan(drawnBefore);
    expect(list.fromBottom()).toBeGreaterThan(0);
    list.drawFrames();
    expect(list.fromBottom()).toBe(0);
    expect(list.pulledBack()).toBe(0);
    expect(list.reading()).toBe(false);
  });

  it('stays at the end, without the engine pulling the view back, when a moderator shortens the newest lines or clears the chat', async () => {
    const list = await busyList();
    await list.deleteNewest(3);
    expect(list.fromBottom()).toBe(0);
    await list.arrive(5, { after: 100 });
    await list.deleteNewest(1);
    expect(list.fromBottom()).toBe(0);
    await list.clear();
    expect(list.drawn()).toHaveLength(1);
    expect(list.pulledBack()).toBe(0);
    await list.scrollEvent();
    expect(list.reading()).toBe(false);
    await list.arrive(20);
    expect(list.fromBottom()).toBe(0);
  });

  it('a wheel turn during a glide ends it where the user has the view', async () => {
    const list = await busyList();
    await list.arrive(10, { frames: false });
    await list.intent({ type: 'wheel', deltaY: -100 });
    const top = list.box.scrollTop;
    list.drawFrames();
    expect(list.box.scrollTop).toBe(top);
    expect(list.reading()).toBe(true);
  });

  it('jumps instead of gliding when the system asks for less motion, also for "Scroll to bottom"', async () => {
    const list = await busyList({ reducedMotion: true });
    await list.arrive(5, { frames: false });
    expect(list.fromBottom()).toBe(0);
    await list.intent({ type: 'wheel', deltaY: -100 });
    await list.scrolledTo(0);
    await list.scrollToBottom();
    expect(list.fromBottom()).toBe(0);
    expect(list.nextFrame).not.toHaveBeenCalled();
  });

  it('"Scroll to bottom" glides back and follows from there', async () => {
    const list = await busyList();
    await list.intent({ type: 'wheel', deltaY: -100 });
    await list.scrolledTo(0);
    await list.arrive(5);
    expect(list.box.scrollTop).toBe(0);
    await list.scrollToBottom();
    expect(list.reading()).toBe(false);
    expect(list.box.scrollTop).toBe(0);
    list.drawFrames();
    expect(list.drawn().at(-1)).toBe(list.newest(1)[0]);
    expect(list.fromBottom()).toBe(0);
  });
});

describe('ChatListView holding the view of a user who reads above the newest lines', () => {
  it('a wheel turn up holds the view however late the next batch lands, until the user is back at the bottom', async () => {
    const list = await busyList();
    const top = list.box.scrollTop;
    // The wheel has turned; the engine has not moved the view yet.
    await list.intent({ type: 'wheel', deltaY: -100 });
    expect(list.reading()).toBe(true);
    await list.arrive(5);
    expect(list.box.scrollTop).toBe(top);

    // The wheel's glide moves the view up a little at a time: less than 50 px away, still held.
    await list.scrolledTo(top - 10);
    await list.arrive(5);
    expect(list.reading()).toBe(true);
    expect(list.box.scrollTop).toBe(top - 10);

    // Back at the bottom the list follows again.
    await list.scrolledTo(Number.POSITIVE_INFINITY);
    expect(list.reading()).toBe(false);
    await list.arrive(5);
    expect(list.fromBottom()).toBe(0);
  });

  it.each([
    { name: 'a wheel turn down', event: { type: 'wheel', deltaY: 100 }, reading: false },
    { name: 'a key that moves down', event: { type: 'keydown', key: 'End' }, reading: false },
    { name: 'a key that moves up', event: { type: 'keydown', key: 'PageUp' }, reading: true },
    { name: 'a press', event: { type: 'pointerdown' }, reading: false },
  ])('$name holds the view at once: $reading', async ({ event, reading }) => {
    const list = await busyList();
    await list.intent(event);
    expect(list.reading()).toBe(reading);
  });

  it('holds a view the user moved up before its scroll event came', async () => {
    const list = await busyList();
    // A touch drag moved the view up; the batch runs before the scroll event.
    await list.intent({ type: 'touchstart' });
    list.box.scrollTop -= 30;
    await list.arrive(5);
    expect(list.reading()).toBe(true);
    expect(list.fromBottom()).toBe(30 + 5 * LINE);
  });

  it.each([
    { name: 'the user moves the view up a little', moves: [-10], reading: true },
    { name: 'the user moves the view up by 50 px or more', moves: [-60], reading: true },
    { name: 'the user comes back to within 50 px of the bottom', moves: [-200, 170], reading: false },
    { name: 'the user moves further up while within 50 px', moves: [-200, 170, -5], reading: true },
    { name: 'the user scrolls down while 50 px or more away', moves: [-200, 100], reading: true },
  ])('scroll events: $name (reading: $reading)', async ({ moves, reading }) => {
    const list = await busyList();
    for (const move of moves) await list.scrolledTo(list.box.scrollTop + move);
    expect(list.reading()).toBe(reading);
    const before = list.fromBottom();
    await list.arrive(3);
    expect(list.fromBottom()).toBe(reading ? before : 0);
  });

  it('keeps following when the engine moves the view because the list got shorter', async () => {
    const list = await busyList();
    // The view sits at the bottom; a taller box (or fewer lines) pulls its top up to the new bottom.
    const top = list.box.scrollTop;
    list.resize(VIEW + 100);
    expect(list.box.scrollTop).toBe(top - 100);
    await list.scrollEvent();
    expect(list.reading()).toBe(false);
    await list.arrive(3);
    expect(list.fromBottom()).toBe(0);
  });

  // The grid changing (tiles added or removed, a panel opening beside it) resizes every chat's box:
  // the engine moves a view that sits at the bottom, and its scroll event comes late, after the next
  // batch or after the next layout. None of that is the user scrolling.
  it.each([
    { name: 'a taller box pulls the view up, and lines arrive before its scroll event', height: VIEW + 100, scrollEventFirst: false },
    { name: 'a shorter box leaves the view 100 px above the bottom, and a late scroll event comes', height: VIEW - 100, scrollEventFirst: true },
    { name: 'a shorter box, and lines arrive first', height: VIEW - 100, scrollEventFirst: false },
  ])('keeps following when the list is resized: $name', async ({ height, scrollEventFirst }) => {
    const list = await busyList();
    list.resize(height);
    if (scrollEventFirst) await list.scrollEvent();
    await list.arrive(3);
    await list.scrollEvent();
    expect(list.reading()).toBe(false);
    await list.arrive(3);
    expect(list.fromBottom()).toBe(0);
  });

  it('keeps the newest line in view at once when the box gets shorter, and leaves a held view where it is', async () => {
    const list = await busyList();
    list.resize(VIEW - 100);
    expect(list.fromBottom()).toBe(100);
    list.view.boxResized();
    expect(list.fromBottom()).toBe(0);
    expect(list.reading()).toBe(false);

    await list.intent({ type: 'wheel', deltaY: -100 });
    await list.scrolledTo(list.box.scrollTop - 100);
    const held = list.lineAtTop();
    list.resize(VIEW - 150);
    list.view.boxResized();
    expect(list.lineAtTop()).toBe(held);
    expect(list.reading()).toBe(true);
  });

  it('keeps the line under the view in place while more lines are drawn above it, however many arrive meanwhile', async () => {
    const list = await busyList();
    await list.arrive(600); // past the 500 kept lines; only the newest are drawn
    const seen = list.lineAtTop();
    await list.intent({ type: 'wheel', deltaY: -100 });
    // Every kept line is drawn now, most of them above the view, which stays on the line it showed.
    expect(list.drawn()).toHaveLength(MAX_MESSAGES);
    expect(list.lineAtTop()).toBe(seen);
    await list.scrolledTo(list.box.scrollTop - 75);
    const held = list.lineAtTop();
    // More than the 500 kept lines arrive: the line being read would have left the chat by now.
    for (let round = 0; round < 3; round++) {
      await list.arrive(200);
      expect(list.drawn()).toHaveLength(MAX_MESSAGES);
      expect(list.lineAtTop()).toBe(held);
    }
    // Back at the bottom, the newest lines are there.
    await list.scrolledTo(Number.POSITIVE_INFINITY);
    await list.arrive(1);
    expect(list.drawn().at(-1)).toBe('l1240');
  });

  it('draws a line a moderator removed again in its place, the view held on it', async () => {
    const list = await busyList();
    await list.intent({ type: 'wheel', deltaY: -100 });
    await list.scrolledTo(list.box.scrollTop - 75);
    const held = list.lineAtTop();
    const [read] = list.kept().filter((line) => held.startsWith(`${line.id} `));
    const element = document.querySelector(`[data-message-id="${read.id}"]`);
    read.deleted = true;
    list.view.redraw([read]);
    expect(document.querySelector(`[data-message-id="${read.id}"]`)).toBe(element);
    expect(element?.hasAttribute('data-deleted')).toBe(true);
    expect(element?.textContent).toBe('U: message deleted');
    expect(list.lineAtTop()).toBe(held);
  });
});
