import { ChatLine, fillLine, type LineOptions } from './ChatLine';
import type { ChatMessage } from './types';
import type { PlacingStep, ViewPlacer } from './viewPlacer';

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

/** How long a glide to the newest line takes. */
export const GLIDE_MS = 250;

/** Keys that move a list's view up. */
const KEYS_UP = new Set(['ArrowUp', 'PageUp', 'Home']);

/** What the view reads and moves of the list's scroll box. */
export type ScrollBox = Pick<HTMLElement, 'scrollTop' | 'scrollHeight' | 'clientHeight' | 'isConnected'>;

/** The input of the user's own that may move the view: a wheel turn, a touch, a press or a key. */
export interface ScrollIntent {
  type: string;
  deltaY?: number;
  key?: string;
}

export interface ChatListViewOptions {
  /** The page's one placer, shared by every panel. */
  placer: ViewPlacer;
  /**
   * Told each time the view decides whether the user is reading above the newest lines (also when
   * that stays as it was): the panel shows "Scroll to bottom" and holds the lines being read. When
   * it changed, the panel shows its lines again (`show`): those held, or the newest.
   */
  onReading: (reading: boolean) => void;
  /** The clock of glides (tests give their own). */
  now?: () => number;
  /** Whether the system asks for less motion: the view then jumps to new lines instead of gliding. */
  reducedMotion?: () => boolean;
  /** Runs a step of a glide before the next frame is drawn (tests give their own). */
  nextFrame?: (step: () => void) => void;
}

/**
 * A line of the list and where its top was when it was picked. The view is held by moving it with
 * that line: when lines leave the top (or more lines are drawn above), the view follows the line by
 * the same distance, without undoing whatever the user's own scroll did meanwhile.
 */
interface Anchor {
  line: HTMLElement;
  offsetTop: number;
}

/**
 * The DOM of one chat list: its lines, appended and trimmed as they come and go; the view following
 * the newest line, or holding still on the line the user reads above it; the view placed once per
 * batch, after every panel drew. The panel's hook hands it the lines to show and the scroll box's
 * events; React never touches the lines.
 *
 * While following only the newest lines are drawn (`FOLLOW_WINDOW_LINES`); once the user scrolls up,
 * every line given is. The view holds itself (the list opts out of the engine's own scroll
 * anchoring, which not every engine has), so it behaves the same in every web view.
 *
 * The view is only ever moved by writing the list's own scroll position, never by the engine during
 * a layout: WebKitGTK takes every player frame of the page for out of sight while it lays the page
 * out, and a scroll position changed then (a smooth scroll under way, or a view the engine pulls back
 * because the lines under it got shorter: lines leaving the top, "message deleted", a cleared chat)
 * makes every muted player pause its pipeline and resume it right after, several times a second with
 * busy chats (see `moveUpForLeaving`, `redraw` and `glideToEnd`).
 */
export class ChatListView {
  /** The lines drawn, oldest first, and how they were drawn. */
  private drawn: readonly ChatMessage[] = [];
  private drawnOptions: LineOptions | null = null;
  /**
   * The element of each line drawn, so a moderator's action finds it without a search. A Map pruned
   * now and then rather than a WeakMap: a WeakMap's entries are ephemerons, which the garbage
   * collector marks in rounds of their own (in a profile of nine busy chats that marking took
   * seven times what the rest of the page's took).
   */
  private readonly elements = new Map<ChatMessage, HTMLDivElement>();
  /** The lines last given, and how to draw them. */
  private lines: readonly ChatMessage[] = [];
  private options: LineOptions | null = null;
  // The user is reading above the newest lines: the view is theirs until they come back to the
  // bottom or press "Scroll to bottom".
  private reading = false;
  // Only the newest lines are drawn, from when the list is at its very end until the user scrolls up.
  private windowed = true;
  // The oldest line drawn while following; it stays first until the lines after it pass the window and its slack.
  private windowStart: ChatMessage | null = null;
  // Where the list's view was when the view last saw or put it. A view above that, not at the end of
  // the lines drawn then, was moved up by the user, even when no scroll event has told so yet (a busy
  // page may run the next batch first). A view the engine moves because the lines got shorter or the
  // box taller (the grid changing) ends at the end of the lines it had, so that never counts as the
  // user's, also when more lines were appended before the view looked.
  private lastTop = 0;
  // The first line appended since the view was last placed, while the lines before it stayed in place
  // (its top is where they ended); false once lines left the top or were drawn anew.
  private appended: HTMLElement | null | false = null;
  // Set while a scroll that the view started is on its way down: its intermediate positions
  // (new lines keep arriving during a smooth scroll) are not the user scrolling.
  private following = false;
  private lastFollow = Number.NEGATIVE_INFINITY;
  // Scrolled up, the line the user is looking at stays where it is while lines come and go around it.
  private anchors: Anchor[] = [];
  // Lines that left the top since the view was last placed: still in the document until the view has
  // been moved up by their height, so that taking them out never leaves it past the end.
  private leaving: Element[] = [];
  // The glide under way, if any, from where and when it began: it goes on to the end as lines come,
  // until it is over or a jump or the user's own input ends it.
  private glide: { from: number; start: number } | null = null;
  // The view is to be placed once every panel has drawn.
  private placing = false;
  private readonly now: () => number;
  private readonly nextFrame: (step: () => void) => void;

  constructor(
    private readonly box: ScrollBox,
    /** Holds the line nodes and nothing else. */
    private readonly container: HTMLElement,
    private readonly deps: ChatListViewOptions,
  ) {
    this.now = deps.now ?? (() => performance.now());
    this.nextFrame = deps.nextFrame ?? ((step) => requestAnimationFrame(step));
  }

  /** Whether the user reads above the newest lines. */
  isReading(): boolean {
    return this.reading;
  }

  /**
   * Draws `lines` (the newest of them while following) as `options` say, and places the view once
   * every panel of this batch has drawn. Called before the frame is drawn, so a line never shows in
   * one place and then another.
   */
  show(lines: readonly ChatMessage[], options: LineOptions): void {
    this.lines = lines;
    this.options = options;
    const appended = this.draw(this.shown(lines), options);
    if (this.appended !== false) this.appended = appended === false ? false : (this.appended ?? appended);
    // Placed once however often the lines were given meanwhile: a second decision before the first one's
    // move would take a glide just begun for none.
    if (this.placing) return;
    this.placing = true;
    this.deps.placer.afterEveryPanelDrew(() => {
      this.placing = false;
      return this.box.isConnected ? this.place() : undefined;
    });
  }

  /** Draws lines a moderator removed again where they are, whether the newest or being read. */
  redraw(changed: readonly ChatMessage[]): void {
    const options = this.options;
    if (!options) return;
    const drawn = changed.flatMap((message) => {
      const line = this.elements.get(message);
      return line && line.parentNode === this.container ? [{ line, message }] : [];
    });
    if (drawn.length === 0) return;
    // "message deleted" is shorter than most lines: a following view moves up first by what the lines
    // could lose at most, so the shorter list never ends above it, and back to the end after.
    const following = !this.reading;
    if (following) this.moveUp(drawn.reduce((sum, { line }) => sum + line.offsetHeight, 0) + 1);
    for (const { line, message } of drawn) fillLine(line, message, options);
    // Going to the end reads the layout: in the round where the other views do.
    if (following)
      this.deps.placer.afterEveryPanelDrew(() => () => () => {
        if (this.box.isConnected && !this.reading && this.glide === null) this.jumpToEnd();
      });
  }

  /** The lines changed height (an emote image arriving): a held view follows its line. */
  linesResized(): void {
    if (this.reading) this.holdView();
  }

  /**
   * The scroll box changed size (the grid changing): a following view stays on the newest line at
   * once, rather than leaving it below the view of a shorter box until the next line comes.
   */
  boxResized(): void {
    if (this.reading) return;
    this.following = false;
    this.jumpToEnd();
  }

  /** The scroll box's scroll event. */
  scrolled(): void {
    const top = this.box.scrollTop;
    const movedUp = top < this.lastTop - 0.5;
    const movedDown = top > this.lastTop + 0.5;
    this.lastTop = top;
    const fromBottom = this.box.scrollHeight - top - this.box.clientHeight;
    if (this.following) {
      if (fromBottom >= AUTO_SCROLL_THRESHOLD_PX) return;
      this.following = false;
    }
    // At the very bottom the list follows; moved up by the user, or moved down but still 50 px or more
    // away, it holds; moved back down to within 50 px it follows again. Otherwise it stays as it was: a
    // view that has not moved was not scrolled, only laid out anew (a shorter box as the grid changes
    // leaves a following view above the bottom until the next line is followed).
    const was = this.reading;
    let reading = was;
    if (fromBottom < 1) reading = false;
    else if (movedUp || (movedDown && fromBottom >= AUTO_SCROLL_THRESHOLD_PX)) reading = true;
    else if (movedDown) reading = false;
    this.setReading(reading);
    if (reading) this.anchors = this.anchorsInView();
    else if (fromBottom < 1 && !this.windowed) {
      // Back at the very end: the short window again. A reader coming back gets it with the lines the
      // panel shows next (it shows them once told); a view already following draws it now.
      this.windowed = true;
      if (!was && this.options) this.show(this.lines, this.options);
    }
  }

  /**
   * Any input of the user's own ends the view's scroll, so the next scroll event is theirs. An input
   * that moves the view up holds it at once: the engine may take a while to move it (a wheel glides).
   */
  userIntent(event: ScrollIntent): void {
    this.following = false;
    this.glide = null;
    this.anchors = this.anchorsInView();
    const up = (event.type === 'wheel' && (event.deltaY ?? 0) < 0) || (event.type === 'keydown' && KEYS_UP.has(event.key ?? ''));
    if (up && this.box.scrollTop > 0) this.setReading(true);
  }

  /** "Scroll to bottom": the view glides to the newest line and follows from there. */
  scrollToBottom(): void {
    this.following = true;
    this.lastFollow = Number.NEGATIVE_INFINITY;
    this.setReading(false);
  }

  private setReading(reading: boolean): void {
    this.reading = reading;
    if (reading) {
      this.windowed = false;
      this.glide = null;
    }
    this.deps.onReading(reading);
  }

  /** The lines to draw of `lines`: all of them, or while following the newest ones. */
  private shown(lines: readonly ChatMessage[]): readonly ChatMessage[] {
    if (!this.windowed || lines.length <= FOLLOW_WINDOW_LINES) {
      this.windowStart = null;
      return lines;
    }
    // Only a start among the newest lines of the window and its slack is kept: looked for there alone.
    let start = lines.length - FOLLOW_WINDOW_LINES;
    for (let i = Math.max(0, lines.length - FOLLOW_WINDOW_LINES - FOLLOW_WINDOW_SLACK); i < lines.length; i++) {
      if (lines[i] === this.windowStart) {
        start = i;
        break;
      }
    }
    this.windowStart = lines[start];
    return start === 0 ? lines : lines.slice(start);
  }

  /**
   * Brings the line nodes in step with `shown`. Drawn and shown lines are runs of the same sequence
   * of arriving messages, so lines only join or leave at either end: new ones are appended, more
   * lines drawn above are inserted before the first, lines leaving the top are removed; a line
   * already drawn is never touched again. Anything else (another channel, compact switched) draws
   * the list anew.
   *
   * Answers the first line appended when the lines drawn before stay where they were (so its top is
   * where they end), null when nothing changed, and false when lines left the top, were drawn above
   * or the list was drawn anew.
   */
  private draw(shown: readonly ChatMessage[], options: LineOptions): HTMLElement | null | false {
    const container = this.container;
    this.letLinesLeave();
    const lines = (messages: readonly ChatMessage[]) => {
      const fragment = document.createDocumentFragment();
      for (const message of messages) {
        const line = ChatLine(message, options);
        this.elements.set(message, line);
        fragment.append(line);
      }
      return fragment;
    };
    const old = this.drawn;
    this.drawn = shown;
    this.forgetLinesGone();
    const same = old.length > 0 && options === this.drawnOptions;
    this.drawnOptions = options;
    // Where the first drawn line is among those shown, or how many drawn lines left the top.
    let first = same ? shown.indexOf(old[0]) : -1;
    let gone = 0;
    if (same && first < 0 && shown.length > 0) {
      gone = old.indexOf(shown[0]);
      if (gone > 0) first = 0;
    }
    const kept = old.length - gone;
    if (first < 0 || first + kept > shown.length || shown[first + kept - 1] !== old[old.length - 1]) {
      // All lines go (another channel, a cleared chat): a following view starts from the top, rather
      // than past the end of what may be a much shorter list.
      if (!this.reading) this.moveUp(Number.POSITIVE_INFINITY);
      container.replaceChildren(lines(shown));
      return false;
    }
    for (let line = container.firstElementChild; line && this.leaving.length < gone; line = line.nextElementSibling) this.leaving.push(line);
    if (first > 0) container.insertBefore(lines(shown.slice(0, first)), container.firstChild);
    if (first + kept === shown.length) return gone > 0 || first > 0 ? false : null;
    const appended = lines(shown.slice(first + kept));
    const firstAppended = appended.firstElementChild as HTMLElement | null;
    container.append(appended);
    return gone > 0 || first > 0 ? false : firstAppended;
  }

  /** Forgets the elements of lines no longer drawn, once they outnumber those drawn. */
  private forgetLinesGone(): void {
    if (this.elements.size <= 2 * (this.drawn.length + FOLLOW_WINDOW_SLACK)) return;
    for (const [message, line] of this.elements) if (line.parentNode !== this.container) this.elements.delete(message);
  }

  /**
   * Follows the newest line, or holds the line the user reads, with the lines as they are drawn now.
   * A following view moves up by the lines leaving the top, takes them out in the next round and goes
   * to the end in the round after it, so that every panel's reading shares one layout (see ViewPlacer).
   */
  private place(): PlacingStep | undefined {
    const box = this.box;
    const appended = this.appended;
    this.appended = null;
    const linesEnded = appended ? appended.offsetTop : box.scrollHeight;
    if (!this.reading && box.scrollTop < this.lastTop - 1 && box.scrollTop + box.clientHeight < linesEnded - 1) {
      // The user's scroll got here before its scroll event: from here on the view is theirs.
      this.following = false;
      this.letLinesLeave();
      this.anchors = this.anchorsInView();
      this.setReading(true);
    }
    if (this.reading) {
      this.letLinesLeave();
      this.holdView();
      return undefined;
    }
    const now = this.now();
    // A glide whose frames stopped coming (the page out of sight) is over.
    const gliding = this.glide !== null && now - this.glide.start < GLIDE_MS;
    const glide = gliding || (now - this.lastFollow >= GLIDE_MIN_INTERVAL_MS && !this.deps.reducedMotion?.());
    this.lastFollow = now;
    const leaving = this.moveUpForLeaving();
    // A jump is over at once; only a glide passes through positions that are not the user's.
    this.following = glide;
    return () => {
      for (const line of leaving) line.remove();
      return () => {
        if (!this.box.isConnected) return;
        if (gliding) this.lastTop = this.box.scrollTop;
        else if (glide) this.glideToEnd(now);
        else this.jumpToEnd();
      };
    };
  }

  /** Takes out the lines that left the top, where the view is not at the end (it holds a line, or it is drawn anew). */
  private letLinesLeave(): void {
    const leaving = this.leaving;
    this.leaving = [];
    for (const line of leaving) line.remove();
  }

  /**
   * Moves the view up by the height of the lines that left the top (and a pixel more, for the rounding
   * of heights), and answers them, to be taken out: the lines under the view stay in place and the end
   * of the shorter list is never above it. Taken out first, the engine would pull the view back
   * itself, in the middle of its next layout.
   */
  private moveUpForLeaving(): Element[] {
    const leaving = this.leaving;
    if (leaving.length === 0) return leaving;
    this.leaving = [];
    const first = leaving[0] as HTMLElement;
    const after = leaving[leaving.length - 1].nextElementSibling as HTMLElement | null;
    this.moveUp((after ? after.offsetTop : this.box.scrollHeight) - first.offsetTop + 1);
    return leaving;
  }

  /** Moves the view up by `height`, a glide under way with it (the view's own move, not the user's). */
  private moveUp(height: number): void {
    const top = this.box.scrollTop;
    this.box.scrollTop = Math.max(0, top - height);
    this.lastTop = this.box.scrollTop;
    if (this.glide) this.glide.from -= top - this.lastTop;
  }

  private jumpToEnd(): void {
    this.glide = null;
    this.box.scrollTop = this.box.scrollHeight;
    this.lastTop = this.box.scrollTop;
  }

  /**
   * Glides to the end (also as it moves with new lines) over `GLIDE_MS`, a step each frame. Done here
   * rather than by the engine's smooth scrolling, which moves the view in the middle of layouts.
   */
  private glideToEnd(start: number): void {
    const glide = { from: this.box.scrollTop, start };
    this.glide = glide;
    this.lastTop = glide.from;
    const step = () => {
      if (this.glide !== glide) return;
      if (!this.box.isConnected) {
        this.glide = null;
        return;
      }
      const done = Math.min(1, (this.now() - start) / GLIDE_MS);
      const end = this.box.scrollHeight - this.box.clientHeight;
      this.box.scrollTop = glide.from + (end - glide.from) * (1 - (1 - done) ** 3);
      this.lastTop = this.box.scrollTop;
      if (done < 1) this.nextFrame(step);
      else this.glide = null;
    };
    this.nextFrame(step);
  }

  /** Moves the view with the line the user is reading when the lines above it changed height. */
  private holdView(): void {
    const anchor = this.anchors.find((a) => a.line.isConnected);
    if (anchor && anchor.line.offsetTop !== anchor.offsetTop) {
      this.box.scrollTop += anchor.line.offsetTop - anchor.offsetTop;
      for (const a of this.anchors) a.offsetTop = a.line.offsetTop;
    }
    this.lastTop = this.box.scrollTop;
  }

  /**
   * The lines at the top and at the bottom of the view. Lines leave the list at the top only, so when
   * the top one has gone the bottom one is still there to hold the view by.
   */
  private anchorsInView(): Anchor[] {
    const anchors: Anchor[] = [];
    for (const y of [this.box.scrollTop, this.box.scrollTop + this.box.clientHeight - 1]) {
      const line = this.lineAt(y);
      if (line) anchors.push({ line, offsetTop: line.offsetTop });
    }
    return anchors;
  }

  /** The line that covers `y` (a position in the list's content), or the last one above it. */
  private lineAt(y: number): HTMLElement | null {
    const lines = this.container.querySelectorAll<HTMLElement>('[data-message-id]');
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
}
