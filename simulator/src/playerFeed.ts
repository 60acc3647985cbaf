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
/**
 * A frame that is not playing asks this often, without bytes (HEAD), whether its channel is live, as
 * the service's player notices by itself a stream that ends or starts again.
 */
export const PROBE_SECONDS = 2;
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
   * GET /feed?channel=&frame=: one segment of `rate * SEGMENT_SECONDS` bytes. A stream that is not
   * live has no next segment: 204, empty (not an error the page's console would show), which is how
   * the frame learns that its stream ended. HEAD answers the same without the bytes.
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
 * The frame's side, placed inside the player frame's script (which defines `cfg` and
 * `channelIs(live)`): the feed is how a frame knows whether its channel is live. While it plays, it
 * fetches a segment a second; otherwise it asks (HEAD) every few seconds. A 204 says the stream is
 * not live, a 200 that it is; the frame hears it through `channelIs`. Call `followFeed(message)` with
 * every message the frame posts (bytes flow while the message says the player is not paused) and
 * `watchFeed()` once the frame is set up.
 */
export const FEED_FRAME_SCRIPT = `
var feedId=Math.random().toString(36).slice(2), wantBytes=false, asking=null, feedTimer=0;
function feedAfter(ms){ clearTimeout(feedTimer); feedTimer=setTimeout(askFeed,ms); }
function watchFeed(){ if(cfg.known) feedAfter(${PROBE_SECONDS * 1000}); }
function followFeed(m){
  if(!m||typeof m.paused!=='boolean'||!cfg.known) return;
  var want=!!(cfg.live&&!m.paused);
  if(want===wantBytes) return;
  wantBytes=want;
  if(asking){ asking.abort(); asking=null; }
  feedAfter(want?0:${PROBE_SECONDS * 1000});
}
function askFeed(){
  var ctl=new AbortController(), began=Date.now(), bytes=wantBytes; asking=ctl;
  fetch('/feed?channel='+encodeURIComponent(cfg.login)+'&frame='+feedId,{method:bytes?'GET':'HEAD',signal:ctl.signal,cache:'no-store'}).then(function(r){
    if(r.status===204) return false;
    if(!r.ok) return null;
    return bytes?r.arrayBuffer().then(function(){ return true; }):true;
  }).catch(function(){ return null; }).then(function(live){
    if(asking!==ctl) return;
    asking=null;
    // The next segment one period after this one began, as a live player keeps its buffer full.
    feedAfter(Math.max(0,(wantBytes?${SEGMENT_SECONDS * 1000}:${PROBE_SECONDS * 1000})-(Date.now()-began)));
    if(live!==null) channelIs(live);
  });
}
`;
