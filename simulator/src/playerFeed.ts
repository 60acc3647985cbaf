import type { IncomingMessage, ServerResponse } from 'node:http';

/**
 * What a playing stand-in player downloads: a steady stream of test bytes from the player host,
 * about what a low-quality live video takes, so that the app's traffic figures show a real
 * download. The player frame fetches `/feed` while it plays and drops it when paused or gone.
 */

/** Bytes per second per playing player unless told otherwise (256 KiB/s). */
export const DEFAULT_FEED_RATE = 256 * 1024;

const TICK_MS = 50;
/** After a stall (a busy machine, a slow reader) at most this much is sent at once to catch up. */
const MAX_BURST_SECONDS = 1;
const CHUNK = Buffer.alloc(64 * 1024, 0x5a);

export interface FeedStats {
  /** Bytes per second each open feed sends; 0 sends nothing. */
  rate: number;
  /** Bytes written to every feed since the simulator started (or was reset). */
  sent: number;
  /** Feeds being downloaded now. */
  open: number;
}

export class PlayerFeed {
  private sent = 0;
  private readonly feeds = new Set<ServerResponse>();

  constructor(public rate: number = DEFAULT_FEED_RATE) {}

  stats(): FeedStats {
    return { rate: this.rate, sent: this.sent, open: this.feeds.size };
  }

  /** Forgets the count; the open feeds go on at `rate`. */
  reset(rate: number = DEFAULT_FEED_RATE): void {
    this.rate = rate;
    this.sent = 0;
  }

  stop(): void {
    for (const res of this.feeds) res.destroy();
    this.feeds.clear();
  }

  /** GET /feed: an endless octet stream at `rate`, paced by the clock, never faster than it is read. */
  serve(req: IncomingMessage, res: ServerResponse, stillLive?: () => boolean): void {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    this.feeds.add(res);
    let owed = 0;
    let last = Date.now();
    const timer = setInterval(() => {
      // A stream that ends ends its feed: the frame then asks whether it is still live.
      if (stillLive && !stillLive()) {
        res.end();
        return;
      }
      const now = Date.now();
      owed = Math.min(owed + (this.rate * (now - last)) / 1000, this.rate * MAX_BURST_SECONDS);
      last = now;
      while (owed >= 1 && !res.writableNeedDrain && !res.destroyed) {
        const n = Math.min(Math.floor(owed), CHUNK.length);
        res.write(CHUNK.subarray(0, n));
        owed -= n;
        this.sent += n;
      }
    }, TICK_MS);
    res.on('close', () => {
      clearInterval(timer);
      this.feeds.delete(res);
    });
  }
}

/**
 * The frame's side, placed inside the player frame's script (which defines `cfg`): call
 * `followFeed(message)` with every message the frame posts; the feed runs while the message says
 * the player is not paused and the channel is live.
 */
export const FEED_FRAME_SCRIPT = `
var feed=null, wantFeed=false;
function followFeed(m){
  if(!m||typeof m.paused!=='boolean') return;
  wantFeed=!!(cfg.known&&cfg.live&&!m.paused);
  if(wantFeed&&!feed) startFeed();
  else if(!wantFeed&&feed){ feed.abort(); feed=null; }
}
function startFeed(){
  var ctl=new AbortController(); feed=ctl;
  fetch('/feed?channel='+encodeURIComponent(cfg.login),{signal:ctl.signal,cache:'no-store'}).then(function(r){
    var reader=r.body.getReader();
    function pump(){ return reader.read().then(function(x){ if(!x.done) return pump(); }); }
    return pump();
  }).catch(function(){}).then(function(){
    // Ended by the host (the stream ended, or a restart): ask whether it is still live, and
    // fetch again while still playing.
    if(feed===ctl){ feed=null; if(typeof checkLive==='function') checkLive(); setTimeout(function(){ if(wantFeed&&!feed) startFeed(); },1000); }
  });
}
`;
