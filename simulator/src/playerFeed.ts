import type { IncomingMessage, ServerResponse } from 'node:http';
import type { TestMedia } from './media.js';

/**
 * What a playing stand-in player downloads: the test stream's fragmented-MP4 pieces, as a live
 * video player fetches one short segment after another (`/feed?seq=N`, one per segment's length
 * while it plays) rather than one endless response: an endless response per player would hold one
 * of the engine's few connections to the player host each (six per host in Chromium and WebKit),
 * and from the seventh playing tile on, nothing else would reach that host — not even the next
 * player frame. The segments loop; the frame shifts each pass's timestamps past the last one.
 */

/**
 * A frame that is not playing asks this often, without bytes (HEAD), whether its channel is live, as
 * the service's player notices by itself a stream that ends or starts again.
 */
export const PROBE_SECONDS = 2;
/** A feed that has asked for nothing for this long counts as stopped (a segment lasts about 2 s). */
const IDLE_MS = 4000;

export interface FeedStats {
  /** Bytes per second of the test stream a playing player downloads. */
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

  /** `media` is asked for the pieces when they are first needed (they may be encoded then). */
  constructor(private readonly media: () => TestMedia) {}

  stats(): FeedStats {
    const now = Date.now();
    for (const [feed, at] of this.lastAsked) if (now - at > IDLE_MS) this.lastAsked.delete(feed);
    return { rate: this.media().bytesPerSecond, sent: this.sent, open: this.lastAsked.size };
  }

  /** What a frame needs to know of the stream before it asks for it. */
  describe(): { mime: string; seconds: number[]; loopSeconds: number } {
    const m = this.media();
    return { mime: m.mime, seconds: m.segments.map((s) => s.seconds), loopSeconds: m.loopSeconds };
  }

  /** Forgets the count. */
  reset(): void {
    this.sent = 0;
  }

  stop(): void {
    for (const res of this.answering) res.destroy();
    this.answering.clear();
    this.lastAsked.clear();
  }

  /** GET /media/init.mp4: the piece that describes the tracks, fetched once per frame. */
  serveInit(req: IncomingMessage, res: ServerResponse): void {
    this.send(req, res, this.media().init);
  }

  /**
   * GET /feed?channel=&frame=&seq=N: segment N of the loop (N counts on over the passes). A stream
   * that is not live has no next segment: 204, empty (not an error the page's console would show),
   * which is how the frame learns that its stream ended. HEAD answers the same without the bytes.
   */
  serve(req: IncomingMessage, res: ServerResponse, url: URL, stillLive?: () => boolean): void {
    if (stillLive && !stillLive()) {
      res.writeHead(204, { 'Cache-Control': 'no-store' }).end();
      return;
    }
    const { segments } = this.media();
    const seq = Number(url.searchParams.get('seq') ?? 0);
    const index = Number.isSafeInteger(seq) && seq >= 0 ? seq % segments.length : 0;
    if (req.method !== 'HEAD') this.lastAsked.set(url.searchParams.get('frame') ?? url.searchParams.get('channel') ?? '', Date.now());
    this.send(req, res, segments[index].bytes);
  }

  private send(req: IncomingMessage, res: ServerResponse, bytes: Buffer): void {
    res.writeHead(200, { 'Content-Type': 'video/mp4', 'Cache-Control': 'no-store', 'Content-Length': String(bytes.length) });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    this.answering.add(res);
    res.on('close', () => this.answering.delete(res));
    res.end(bytes, () => {
      this.sent += bytes.length;
    });
  }
}

/**
 * The frame's side, placed inside the player frame's script (which defines `cfg` with `cfg.media`
 * from `describe()`, the `<video>` as `video`, `channelIs(live)` and `noDecoder()`). While the
 * player plays, it keeps about two segments ahead of the playing position in a MediaSource buffer,
 * fetching the next when the lead falls below that, and drops what lies well behind; otherwise it
 * asks (HEAD) every few seconds whether the channel is live. A 204 says the stream is not live, a
 * 200 that it is; the frame hears it through `channelIs`. Call `followFeed(message)` with every
 * message the frame posts (bytes flow while the message says the player is not paused), `attachMedia()`
 * before the first play and `watchFeed()` once the frame is set up.
 */
export const FEED_FRAME_SCRIPT = `
var feedId=Math.random().toString(36).slice(2), wantBytes=false, asking=null, feedTimer=0;
var source=null, buffer=null, pending=[], nextSeq=0, initLoaded=false;
var AHEAD=2*cfg.media.seconds[0], KEEP_BEHIND=10;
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
function attachMedia(){
  if(source) return true;
  if(!window.MediaSource||!MediaSource.isTypeSupported(cfg.media.mime)){ noDecoder(); return false; }
  source=new MediaSource();
  window.playerMediaSource=source;
  source.addEventListener('sourceopen',function(){
    try{ buffer=source.addSourceBuffer(cfg.media.mime); }catch(e){ noDecoder(); return; }
    buffer.addEventListener('updateend',appendNext);
    buffer.addEventListener('error',function(){ console.error('The test stream could not be buffered.'); });
    fetch('/media/init.mp4',{cache:'no-store'}).then(function(r){ return r.arrayBuffer(); }).then(function(b){
      pending.unshift({bytes:b,offset:0}); initLoaded=true; appendNext(); if(wantBytes) feedAfter(0);
    }).catch(function(){});
  });
  video.src=URL.createObjectURL(source);
  return true;
}
function bufferedEnd(){ var b=buffer&&buffer.buffered; return b&&b.length?b.end(b.length-1):0; }
function appendNext(){
  if(!buffer||buffer.updating||source.readyState!=='open') return;
  var start=buffer.buffered.length?buffer.buffered.start(0):0;
  if(video.currentTime-start>2*KEEP_BEHIND){ buffer.remove(0,video.currentTime-KEEP_BEHIND); return; }
  var next=pending.shift();
  if(!next) return;
  try{ buffer.timestampOffset=next.offset; buffer.appendBuffer(next.bytes); }
  catch(e){ console.error('The test stream could not be buffered: '+e); }
}
function askFeed(){
  var bytes=wantBytes;
  if(bytes){
    if(!initLoaded) return;
    var lead=bufferedEnd()-video.currentTime;
    if(pending.length||lead>AHEAD){ feedAfter(Math.max(250,(lead-AHEAD)*1000)); return; }
  }
  var ctl=new AbortController(), seq=nextSeq; asking=ctl;
  var count=cfg.media.seconds.length;
  fetch('/feed?channel='+encodeURIComponent(cfg.login)+'&frame='+feedId+'&seq='+seq,{method:bytes?'GET':'HEAD',signal:ctl.signal,cache:'no-store'}).then(function(r){
    if(r.status===204) return false;
    if(!r.ok) return null;
    return bytes?r.arrayBuffer().then(function(b){
      if(asking===ctl){ nextSeq=seq+1; pending.push({bytes:b,offset:Math.floor(seq/count)*cfg.media.loopSeconds}); appendNext(); }
      return true;
    }):true;
  }).catch(function(){ return null; }).then(function(live){
    if(asking!==ctl) return;
    asking=null;
    feedAfter(wantBytes?(live===null?1000:0):${PROBE_SECONDS * 1000});
    if(live!==null) channelIs(live);
  });
}
`;
