import type { Catalogue, Channel } from './catalogue.js';
import type { ResolvedOptions } from './config.js';
import { Rng } from './rng.js';

const STEP_MS = 1000;

/** What the drift reads of the simulator: its seed and start rate, and the channels it moves. */
export interface ViewerState {
  readonly opts: Readonly<Pick<ResolvedOptions, 'seed' | 'viewerDrift'>>;
  readonly cat: Pick<Catalogue, 'channels'>;
}

/**
 * Viewer counts of live channels move by themselves, as on the service, where the order of
 * "most watched first" lists changes between two page requests. A seeded random walk: each second
 * every live count is multiplied by a factor drawn evenly from 1 ± `a`, so that over a minute
 * counts spread by about `percentPerMinute` percent (the spread of 60 such steps is a·√20).
 */
export class ViewerDrift {
  private timer: NodeJS.Timeout | null = null;
  private rng: Rng;
  percentPerMinute: number;
  /** Moves applied just before the next page request that carries a cursor. */
  private beforeNextPage: { channel: Channel; viewers: number }[] = [];

  constructor(private sim: ViewerState) {
    this.rng = new Rng(sim.opts.seed ^ 0x71e3e5);
    this.percentPerMinute = sim.opts.viewerDrift;
  }

  start(): void {
    this.timer = setInterval(() => this.step(), STEP_MS);
    this.timer.unref();
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  reset(): void {
    this.rng = new Rng(this.sim.opts.seed ^ 0x71e3e5);
    this.percentPerMinute = this.sim.opts.viewerDrift;
    this.beforeNextPage = [];
  }

  step(): void {
    if (this.percentPerMinute <= 0) return;
    const a = this.percentPerMinute / 100 / Math.sqrt(20);
    for (const c of this.sim.cat.channels) {
      if (!c.is_live) continue;
      const factor = 1 + (this.rng.next() * 2 - 1) * a;
      c.viewer_count = Math.max(1, Math.round(c.viewer_count * factor));
    }
  }

  /** Sets a live channel's count now, or just before the next request for a following page. */
  move(channel: Channel, viewers: number, beforeNextPage: boolean): void {
    if (beforeNextPage) this.beforeNextPage.push({ channel, viewers });
    else channel.viewer_count = viewers;
  }

  /** Called by a paged stream list when a request carries `after`. */
  pageRequested(): void {
    for (const { channel, viewers } of this.beforeNextPage.splice(0)) channel.viewer_count = viewers;
  }
}
