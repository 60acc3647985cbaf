import { isPageHidden, onPageVisibility } from '../lib/pageVisibility';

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

type Flushable = { flush(): void };

/** How a buffer asks for its lines to go on screen. */
export type BatchScheduler = Pick<FlushScheduler, 'request' | 'cancel'>;

/**
 * The page's one timer for every panel's buffer, so the lines of all panels reach the screen
 * together (one of the page's services). While the window is out of sight (minimized or covered) no
 * panel draws: the buffers wait, and every waiting one puts its lines on screen the moment it shows.
 *
 * `unbatched()` answering true puts every line on screen as it arrives, one draw per line. Only
 * the chat benchmark asks for that (by setting `__QV_CHAT_UNBATCHED__` on the page before the
 * panels exist), to measure the batching against it in the same run.
 */
export class FlushScheduler {
  private dirty = new Set<Flushable>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private waitingForSight = new Set<Flushable>();
  private watchingSight = false;

  constructor(
    private readonly intervalMs: number = FLUSH_INTERVAL_MS,
    private readonly unbatched: () => boolean = () => false,
  ) {}

  request(buffer: Flushable): void {
    if (this.unbatched()) {
      this.flushNow(buffer);
      return;
    }
    this.dirty.add(buffer);
    this.timer ??= setTimeout(() => this.run(), this.intervalMs);
  }

  cancel(buffer: Flushable): void {
    this.dirty.delete(buffer);
    this.waitingForSight.delete(buffer);
  }

  private run(): void {
    this.timer = null;
    const buffers = [...this.dirty];
    this.dirty.clear();
    for (let i = 0; i < buffers.length; i++) {
      try {
        this.flushNow(buffers[i]);
      } catch (error) {
        // The panels after it still get their lines: they would not ask again while lines wait.
        for (const buffer of buffers.slice(i + 1)) this.request(buffer);
        throw error;
      }
    }
  }

  private flushNow(buffer: Flushable): void {
    if (isPageHidden()) {
      this.waitForSight(buffer);
      return;
    }
    this.waitingForSight.delete(buffer);
    buffer.flush();
  }

  private waitForSight(buffer: Flushable): void {
    this.waitingForSight.add(buffer);
    if (this.watchingSight) return;
    this.watchingSight = true;
    onPageVisibility((hidden) => {
      if (hidden) return;
      const buffers = [...this.waitingForSight];
      this.waitingForSight.clear();
      let failure: unknown = null;
      for (const buffer of buffers) {
        try {
          buffer.flush();
        } catch (error) {
          failure ??= error;
        }
      }
      if (failure !== null) throw failure;
    });
  }
}

/** Whether the page asked for one draw per line (the chat benchmark's baseline). */
export const unbatchedByPage = (): boolean => (globalThis as { __QV_CHAT_UNBATCHED__?: unknown }).__QV_CHAT_UNBATCHED__ === true;
