import type { IncomingMessage, ServerResponse } from 'node:http';

/**
 * What a playing stand-in player downloads: test bytes from the player host at about the rate of a
 * low-quality live video, so that the app's traffic figures show a real download. Like a live
 * video player it fetches one short segment after another (`/feed`, one a second) rather than one
 * endless response: an endless response per player would hold one of the engine's few connections
 * to the player host each (six per host in Chromium and WebKit), and from the seventh playing tile
 * on, nothing else would reach that host — not even the next player frame.
 */

/** Bytes per second per playing player unless told otherwise (256 KiB/s). */
export const DEFAULT_FEED_RATE = 256 * 1024;

/** A player asks for its next segment this often; each answer carries this long's worth of bytes. */
export const SEGMENT_SECONDS = 1;
/** A feed that has asked for nothing for this long counts as stopped. */
const IDLE_MS = 3000;
/** The largest segment served, whatever the rate (64 MiB/s at one segment a second). */
const MAX_SEGMENT = 64 * 1024 * 1024;

export interface FeedStats {
  /** Bytes per second each playing player downloads; 0 sends nothing. */
  rate: number;
  /** Bytes written to every feed since the simulator started (or was reset). */
  sent: number;
  /** Feeds (player frames) that asked for a segment in the last few seconds. */
  open: number;
}

export class PlayerFeed {
  private sent = 0;
  private readonly lastAsked = new Map<string, number>();
  private readonly answering = new Set<ServerResponse>();

  constructor(public rate: number = DEFAULT_FEED_RATE) {}

  stats(): FeedStats {
    const now = Date.now();
    for (const [feed, at] of this.lastAsked) if (now - at > IDLE_MS) this.lastAsked.delete(feed);
    return { rate: this.rate, sent: this.sent, open: this.lastAsked.size };
  }

  /** Forgets the count; the players go on at `rate`. */
  reset(rate: number = DEFAULT_FEED_RATE): void {
    this.rate = rate;
    this.sent = 0;
  }

  stop(): void {
    for (const res of this.answering) res.destroy();
    this.answering.clear();
    this.lastAsked.clear();
  }

  /**
   * GET /feed?channel=&frame=: one segment of `rate * SEGMENT_SECONDS` bytes. A stream that has
   * ended has no next segment (204, empty, not an error the page's console would show): the frame
   * then asks whether it is still live.
   */
  serve(req: IncomingMessage, res: ServerResponse, url: URL, stillLive?: () => boolean): void {
    if (stillLive && !stillLive()) {
      res.writeHead(204, { 'Cache-Control': 'no-store' }).end();
      return;
    }
    const size = Math.min(Math.floor(this.rate * SEGMENT_SECONDS), MAX_SEGMENT);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store', 'Content-Length': String(size) });
    if (req.method === 'HEAD' || size === 0) {
      res.end();
      return;
    }
    this.lastAsked.set(url.searchParams.get('frame') ?? url.searchParams.get('channel') ?? '', Date.now());
    this.answering.add(res);
    res.on('close', () => this.answering.delete(res));
    let left = size;
    const chunk = Buffer.alloc(Math.min(size, 64 * 1024), 0x5a);
    const pump = () => {
      while (left > 0 && !res.destroyed) {
        const n = Math.min(left, chunk.length);
        left -= n;
        this.sent += n;
        if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) {
          res.once('drain', pump);
          return;
        }
      }
      if (!res.destroyed) res.end();
    };
    pump();
  }
}

/**
 * The frame's side, placed inside the player frame's script (which defines `cfg`): call
 * `followFeed(message)` with every message the frame posts; the feed runs while the message says
 * the player is not paused and the channel is live.
 */
export const FEED_FRAME_SCRIPT = `
var feed=null, wantFeed=false, feedId=Math.random().toString(36).slice(2);
function followFeed(m){
  if(!m||typeof m.paused!=='boolean') return;
  wantFeed=!!(cfg.known&&cfg.live&&!m.paused);
  if(wantFeed&&!feed) nextSegment();
  else if(!wantFeed&&feed){ feed.abort(); feed=null; }
}
function nextSegment(){
  var ctl=new AbortController(), began=Date.now(), ended=false; feed=ctl;
  fetch('/feed?channel='+encodeURIComponent(cfg.login)+'&frame='+feedId,{signal:ctl.signal,cache:'no-store'}).then(function(r){
    // The stream ended: no next segment.
    if(r.status===204){ ended=true; return; }
    return r.arrayBuffer();
  }).catch(function(){}).then(function(){
    if(feed!==ctl) return;
    if(ended&&typeof checkLive==='function') checkLive();
    // The next segment one period after this one began, as a live player keeps its buffer full.
    setTimeout(function(){ if(feed===ctl){ feed=null; if(wantFeed) nextSegment(); } },Math.max(0,${SEGMENT_SECONDS * 1000}-(Date.now()-began)));
  });
}
`;
