import type { IncomingMessage, ServerResponse } from 'node:http';
import { isIP } from 'node:net';
import type { Catalogue } from './catalogue.js';
import type { Urls } from './config.js';
import { FEED_FRAME_SCRIPT } from './playerFeed.js';
import type { PlayerFeed } from './playerFeed.js';
import { BodyError, isObject, readBody } from './http.js';
import { escapesRoute, hostileScript, type EscapeBook } from './hostilePlayer.js';

/** The embed docs: "Embedded video windows must be at least 400x300 pixels." */
export const PLAYER_MIN_WIDTH = 400;
export const PLAYER_MIN_HEIGHT = 300;

/** How the player frames behave, as the control API sets it. */
export interface PlayerConfig {
  /** An unmute is refused, as an engine that wants a click for sound does. */
  refuseUnmute: boolean;
  /** A stream's end is said as `offline`, or as pause + `ended` with nothing when it returns. */
  endsWith: 'offline' | 'ended';
  /** The streams lookup shows a channel going live or offline this late. */
  lookupLagSeconds: number;
  /** The player script tries every way out of the page that loads it (hostilePlayer.ts). */
  hostile: boolean;
}

export const DEFAULT_PLAYER_CONFIG: PlayerConfig = { refuseUnmute: false, endsWith: 'offline', lookupLagSeconds: 0, hostile: false };

/** What a live player frame last reported about itself. */
export interface PlayerFrameState {
  login: string;
  width: number;
  height: number;
  playing: boolean;
  muted: boolean;
  visible: boolean;
  /** Video pictures the frame's engine had decoded at the report (-1: it cannot say). */
  decoded: number;
  /** When a report of this frame first said it had decoded a picture (0: none yet). */
  firstPictureAt: number;
  /** When the report came, for picking a channel's latest frame. */
  at: number;
}

/** Player frames of a channel loaded and unloaded. */
export interface PlayerCounts {
  constructed: number;
  destroyed: number;
}

/** What the simulator keeps of the players: counts per channel login, and the live frames by id. */
export interface PlayerBook {
  readonly players: Map<string, PlayerCounts>;
  readonly playerFrames: Map<string, PlayerFrameState>;
}

/**
 * What the player host reads of the simulator: its own address, which channels exist and are live,
 * how the frames are told to behave; what it changes: the player book, and the test feed it serves.
 */
export interface PlayerState extends PlayerBook, EscapeBook {
  readonly playerConfig: Readonly<PlayerConfig>;
  readonly feed: Pick<PlayerFeed, 'serve' | 'serveInit' | 'describe'>;
  readonly urls: Pick<Urls, 'player'>;
  readonly cat: Pick<Catalogue, 'byLogin'>;
}

/** Per channel: construction counts, and the state of its latest live frame once one has reported. */
export function playersSummary(sim: PlayerBook): Record<string, Record<string, unknown>> {
  const out: Record<string, Record<string, unknown>> = {};
  for (const [login, counts] of sim.players) out[login] = { ...counts };
  const latest = new Map<string, PlayerFrameState>();
  for (const frame of sim.playerFrames.values()) {
    const seen = latest.get(frame.login);
    if (!seen || frame.at >= seen.at) latest.set(frame.login, frame);
  }
  for (const [login, f] of latest) {
    out[login] = {
      ...(out[login] ?? { constructed: 0, destroyed: 0 }),
      width: f.width,
      height: f.height,
      playing: f.playing,
      muted: f.muted,
      visible: f.visible,
      decoded: f.decoded,
      firstPictureAt: f.firstPictureAt,
    };
  }
  return out;
}

async function acceptReport(sim: PlayerBook, req: IncomingMessage): Promise<void> {
  let body: unknown;
  try {
    body = JSON.parse(await readBody(req));
  } catch {
    throw new BodyError(400, 'body is not JSON');
  }
  if (!isObject(body) || typeof body.frame !== 'string' || typeof body.login !== 'string') throw new BodyError(400, 'bad report');
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : 0);
  const id = body.frame.slice(0, 64);
  const decoded = typeof body.decoded === 'number' && Number.isFinite(body.decoded) ? Math.round(body.decoded) : -1;
  const now = Date.now();
  sim.playerFrames.set(id, {
    login: body.login.toLowerCase().slice(0, 64),
    width: num(body.width),
    height: num(body.height),
    playing: body.playing === true,
    muted: body.muted !== false,
    visible: body.visible === true,
    decoded,
    firstPictureAt: sim.playerFrames.get(id)?.firstPictureAt || (decoded > 0 ? now : 0),
    at: now,
  });
}

/** A parent must be a domain name: the service refuses IP addresses. */
export function validParent(p: string): boolean {
  if (isIP(p) || isIP(p.replace(/^\[|\]$/g, ''))) return false;
  return /^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$/i.test(p);
}

function esc(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function playerRoute(sim: PlayerState, req: IncomingMessage, res: ServerResponse, url: URL): void {
  if (req.method === 'GET' && escapesRoute(sim, req, res, url)) return;
  const posts = url.pathname === '/destroyed' || url.pathname === '/report';
  if (req.method !== 'GET' && req.method !== 'HEAD' && !(req.method === 'POST' && posts)) {
    res.writeHead(405).end();
    return;
  }
  if (url.pathname === '/report') {
    void acceptReport(sim, req).then(
      () => res.writeHead(204).end(),
      (err: unknown) =>
        res
          .writeHead(err instanceof BodyError ? err.status : 500, { 'Content-Type': 'text/plain' })
          .end(String(err instanceof Error ? err.message : err)),
    );
    return;
  }
  if (url.pathname === '/js/embed/v1.js') {
    res.writeHead(200, { 'Content-Type': 'application/javascript; charset=utf-8', 'Cache-Control': 'no-cache' });
    res.end((sim.playerConfig.hostile ? hostileScript(sim.urls.player) : '') + playerScript(sim.urls.player));
    return;
  }
  if (url.pathname === '/destroyed') {
    const login = (url.searchParams.get('channel') ?? '').toLowerCase();
    const counts = sim.players.get(login);
    if (counts) counts.destroyed++;
    const frame = url.searchParams.get('frame');
    if (frame) sim.playerFrames.delete(frame);
    res.writeHead(204).end();
    return;
  }
  if (url.pathname === '/media/init.mp4') {
    sim.feed.serveInit(req, res);
    return;
  }
  if (url.pathname === '/feed') {
    const feedLogin = (url.searchParams.get('channel') ?? '').toLowerCase();
    sim.feed.serve(req, res, url, () => sim.cat.byLogin.get(feedLogin)?.is_live ?? false);
    return;
  }
  if (url.pathname !== '/') {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not Found');
    return;
  }
  const parents = url.searchParams.getAll('parent');
  if (parents.some((p) => !validParent(p))) {
    res.writeHead(400, { 'Content-Type': 'text/plain' }).end('parent query string value contains invalid domain name');
    return;
  }
  const login = (url.searchParams.get('channel') ?? '').toLowerCase();
  const channel = sim.cat.byLogin.get(login);
  // The service enforces `parent` with a frame-ancestors policy. Its exact port handling is not
  // documented; embedding from any port of a listed host works there, so we allow every port.
  const ancestors = parents.map((p) => `http://${p}:* https://${p}:*`).join(' ');
  res.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Security-Policy': `frame-ancestors ${ancestors || "'none'"}`,
    'Cache-Control': 'no-store',
  });
  if (parents.length > 0 && login) {
    const counts = sim.players.get(login) ?? { constructed: 0, destroyed: 0 };
    counts.constructed++;
    sim.players.set(login, counts);
  }
  res.end(
    framePage({
      login,
      displayName: channel?.display_name ?? login,
      live: channel?.is_live ?? false,
      known: !!channel,
      parents,
      muted: url.searchParams.get('muted') !== 'false',
      autoplay: url.searchParams.get('autoplay') !== 'false',
      refuseUnmute: sim.playerConfig.refuseUnmute,
      endsWith: sim.playerConfig.endsWith,
      media: sim.feed.describe(),
      minWidth: PLAYER_MIN_WIDTH,
      minHeight: PLAYER_MIN_HEIGHT,
    }),
  );
}

interface FrameConfig {
  login: string;
  /** The test stream: its type with codecs, each segment's length, one loop's length. */
  media: ReturnType<PlayerFeed['describe']>;
  /** How the frame tells that its stream ended: offline, or pause + ended (and nothing on return). */
  endsWith: 'offline' | 'ended';
  displayName: string;
  live: boolean;
  known: boolean;
  parents: string[];
  muted: boolean;
  autoplay: boolean;
  refuseUnmute: boolean;
  minWidth: number;
  minHeight: number;
}

function framePage(cfg: FrameConfig): string {
  const json = JSON.stringify(cfg).replace(/</g, '\\u003c');
  return `<!doctype html><html><head><meta charset="utf-8"><title>${esc(cfg.displayName)}</title>
<style>html,body{margin:0;height:100%;background:#000;overflow:hidden;font-family:system-ui,sans-serif}
video{display:block;width:100%;height:100%;object-fit:contain;background:#000}
#msg{position:absolute;inset:0;display:none;place-items:center;color:#efeff1;text-align:center;padding:16px;background:#0e0e10}
#name{position:absolute;left:0;right:0;top:38%;text-align:center;color:#fff;font:700 clamp(14px,7vw,40px) system-ui,sans-serif;
text-shadow:0 0 4px #000,0 0 2px #000;pointer-events:none}
#status{position:absolute;left:0;right:0;bottom:10%;text-align:center;color:#fff;font:clamp(10px,3vw,18px) ui-monospace,monospace;
text-shadow:0 0 3px #000;pointer-events:none}
#face{position:absolute;inset:0;display:none;flex-direction:column;gap:8px;align-items:center;justify-content:center;border:0;
background:rgba(0,0,0,.55);color:#fff;font:600 14px system-ui,sans-serif;cursor:pointer}
#face svg{width:64px;height:64px}</style></head>
<body><video id="v" playsinline muted></video><div id="name"></div><div id="status"></div><div id="msg"></div>
<button id="face" type="button" aria-label="Play"><svg viewBox="0 0 64 64" aria-hidden="true"><circle cx="32" cy="32" r="30" fill="rgba(0,0,0,.6)" stroke="#fff" stroke-width="3"/><path d="M26 20v24l19-12z" fill="#fff"/></svg>Click to play</button>
<script>
(function(){
var cfg=${json};
var video=document.getElementById('v');
${FEED_FRAME_SCRIPT}
// The service's rule: autoplay, and a play() of the page, start only while the frame is at least
// minWidth x minHeight and visible; otherwise the player shows its play button and waits for a click.
// The <video> itself obeys the engine's own rule on top: it may refuse to play, or to play with sound.
var muted=true, paused=true, ended=false, ready=false, visible=false, decided=false, awaitingPlaying=false;
var frameId=Math.random().toString(36).slice(2)+Date.now().toString(36);
var face=document.getElementById('face');
document.getElementById('name').textContent=cfg.displayName;
var statusLine=document.getElementById('status');
function showStatus(){
  statusLine.textContent=!cfg.known?'CHANNEL NOT FOUND':ended?'ENDED':!cfg.live?'OFFLINE':(paused?'PAUSED':'LIVE')+(muted?'  \u00b7 MUTED':'  \u00b7 SOUND ON');
}
function fits(){ return visible&&window.innerWidth>=cfg.minWidth&&window.innerHeight>=cfg.minHeight; }
var reportTimer=0;
function report(){
  showStatus();
  if(reportTimer) return;
  reportTimer=setTimeout(function(){
    reportTimer=0;
    var body=JSON.stringify({frame:frameId,login:cfg.login,width:window.innerWidth,height:window.innerHeight,playing:!paused&&!video.paused,muted:muted,visible:visible,decoded:decodedPictures()});
    try{ fetch('/report',{method:'POST',body:body,keepalive:true}).catch(function(){}); }catch(e){}
  },30);
}
// The engine would not play: the user has to click in the player.
function blocked(){
  if(!paused){ paused=true; emit('pause'); }
  face.style.display='flex';
  emit('playbackBlocked');
  report();
}
function start(){
  if(!cfg.known||!cfg.live) return;
  if(!attachMedia()) return;
  face.style.display='none';
  ended=false;
  video.muted=muted;
  var p=video.play();
  if(p&&p.catch) p.catch(function(e){ if(e&&e.name==='NotAllowedError'&&!paused) blocked(); });
  if(video.paused){ blocked(); return; }
  if(paused){ paused=false; awaitingPlaying=true; emit('play'); }
  report();
}
function decodedPictures(){ var q=video.getVideoPlaybackQuality&&video.getVideoPlaybackQuality(); return q?q.totalVideoFrames:-1; }
// The first decoded picture is reported as it comes (the time from launch to pictures is measured by it).
video.addEventListener('timeupdate',function firstPicture(){ if(decodedPictures()!==0){ video.removeEventListener('timeupdate',firstPicture); report(); } });
video.addEventListener('playing',function(){ if(awaitingPlaying&&!paused){ awaitingPlaying=false; emit('playing'); } report(); });
// A pause the player did not ask for, while the sound is on, is the engine refusing the sound:
// the player goes on without it and says the sound was blocked, as the service's player does.
video.addEventListener('pause',function(){
  if(paused||!video.paused) return;
  if(!video.muted){ muted=true; video.muted=true; video.play(); emit('playbackBlocked'); post({type:'state',muted:muted,paused:paused}); report(); }
  else { paused=true; emit('pause'); face.style.display='flex'; report(); }
});
function refuse(){
  console.warn('Autoplay requirement not met: the player is '+window.innerWidth+'x'+window.innerHeight+(visible?'':' and not visible')+
    '; it needs at least '+cfg.minWidth+'x'+cfg.minHeight+' and to be visible. Waiting for a click.');
  if(cfg.known&&cfg.live) face.style.display='flex';
  report();
}
function tryPlay(){ if(fits()) start(); else refuse(); }
face.addEventListener('click',function(){ start(); });
function post(m){ followFeed(m); try{ parent.postMessage(Object.assign({source:'sim-player'},m),'*'); }catch(e){} }
function emit(name,data){ post({type:'event',name:name,data:data||null,muted:muted,paused:paused,ended:ended}); }
function embedderHost(){
  var o=(location.ancestorOrigins&&location.ancestorOrigins.length)?location.ancestorOrigins[location.ancestorOrigins.length-1]:document.referrer;
  try{ return new URL(o).hostname; }catch(e){ return ''; }
}
var msg=document.getElementById('msg');
function fail(text){ msg.textContent=text; msg.style.display='grid'; video.style.display='none'; face.style.display='none'; }
function noDecoder(){ fail('This browser cannot play this video (H.264 with AAC).'); }
if(window.parent===window){ fail('This player must be embedded.'); return; }
var host=embedderHost();
if(cfg.parents.length===0||cfg.parents.indexOf(host)<0){
  fail('This embed is misconfigured: the embedding site ('+(host||'unknown')+') is not listed in parent. Watch on the service instead.');
  return;
}
// An engine without the decoders says so in the player instead of a black box.
if(!window.MediaSource||!MediaSource.isTypeSupported(cfg.media.mime)) noDecoder();
window.addEventListener('message',function(e){
  if(e.source!==window.parent||!e.data||e.data.target!=='sim-player')return;
  var d=e.data;
  if(d.cmd==='setMuted'){
    if(d.value===false&&cfg.refuseUnmute){ emit('playbackBlocked'); post({type:'state',muted:muted,paused:paused}); return; }
    muted=!!d.value; video.muted=muted;
    // An engine that refuses sound without a click stops the video at once.
    if(!muted&&!paused&&video.paused){ muted=true; video.muted=true; video.play(); emit('playbackBlocked'); }
    post({type:'state',muted:muted,paused:paused});
    report();
  } else if(d.cmd==='play'){ if(ready) tryPlay(); }
  else if(d.cmd==='pause'){ if(!paused){ paused=true; video.pause(); emit('pause'); } if(cfg.known&&cfg.live) face.style.display='flex'; report(); }
});
window.addEventListener('pagehide',function(){ try{ navigator.sendBeacon('/destroyed?channel='+encodeURIComponent(cfg.login)+'&frame='+frameId); }catch(e){} });
window.addEventListener('resize',report);
var onScreen=false;
function seen(){
  var now=onScreen&&document.visibilityState==='visible';
  if(now!==visible){ visible=now; report(); }
  // Autoplay is decided once, when the player is first seen (as a browser defers media of a page
  // not shown): then its size decides.
  if(!decided&&ready&&visible){ decided=true; if(cfg.autoplay&&cfg.known&&cfg.live) tryPlay(); else report(); }
  else if(!decided&&ready) report();
}
document.addEventListener('visibilitychange',seen);
if(typeof IntersectionObserver==='function'){
  new IntersectionObserver(function(entries){ onScreen=entries[entries.length-1].isIntersecting; seen(); }).observe(document.documentElement);
} else { onScreen=true; }
ready=true;
muted=true;
post({type:'state',muted:muted,paused:paused});
emit('ready');
if(cfg.known&&cfg.live) emit('online'); else emit('offline');
showStatus();
// The feed says the stream ended or is live again. Like the service's player, the frame then stops
// and says offline, or says online and starts as it would have at load (autoplay, size and sight).
// A frame told to end as the service's player sometimes does says pause and ended instead, and
// nothing at all when the stream returns.
function channelIs(live){
  if(live===cfg.live) return;
  cfg.live=live;
  if(!live){
    face.style.display='none';
    if(!paused){ paused=true; video.pause(); emit('pause'); }
    if(cfg.endsWith==='ended'){ ended=true; emit('ended'); } else emit('offline');
    report();
  }
  else if(cfg.endsWith==='ended') report();
  else { emit('online'); if(decided&&cfg.autoplay) tryPlay(); else report(); }
}
watchFeed();
if(typeof IntersectionObserver!=='function') seen();
})();
</script></body></html>`;
}

/** The embed script: a global `Twitch.Player` that talks to its frame by messages. */
function playerScript(origin: string): string {
  return `/* Player stand-in served by the local service simulator. */
(function(){
'use strict';
var ORIGIN=${JSON.stringify(origin)};
var EVENTS={CAPTIONS:'captions',ENDED:'ended',PAUSE:'pause',PLAY:'play',PLAYBACK_BLOCKED:'playbackBlocked',PLAYING:'playing',OFFLINE:'offline',ONLINE:'online',READY:'ready',SEEK:'seek'};
function size(v,def){ if(v===undefined||v===null) return def; return typeof v==='number'?v+'px':String(v); }
function Player(target,options){
  if(!(this instanceof Player)) throw new TypeError('Twitch.Player must be called with new');
  var el=typeof target==='string'?document.getElementById(target):target;
  if(!el) throw new Error('Twitch.Player: no element '+target);
  var o=options||{};
  this._channel=o.channel||'';
  this._muted=true;
  this._volume=0.5;
  // Nothing plays before the frame says so.
  this._paused=true;
  this._ended=false;
  this._listeners={};
  this._el=el;
  var q=['channel='+encodeURIComponent(this._channel),'muted='+(o.muted===false?'false':'true'),'autoplay='+(o.autoplay===false?'false':'true')];
  var parents=Array.isArray(o.parent)?o.parent:(o.parent?[o.parent]:[]);
  for(var i=0;i<parents.length;i++) q.push('parent='+encodeURIComponent(parents[i]));
  var f=document.createElement('iframe');
  f.src=ORIGIN+'/?'+q.join('&');
  f.setAttribute('allowfullscreen','');
  f.setAttribute('allow','autoplay; fullscreen');
  f.setAttribute('scrolling','no');
  f.setAttribute('frameborder','0');
  f.style.border='0';
  f.width=size(o.width,'940px').replace(/px$/,'');
  f.height=size(o.height,'480px').replace(/px$/,'');
  this._frame=f;
  var self=this;
  this._onMessage=function(e){
    if(e.source!==f.contentWindow||e.origin!==ORIGIN||!e.data||e.data.source!=='sim-player') return;
    var d=e.data;
    if(typeof d.muted==='boolean') self._muted=d.muted;
    if(typeof d.paused==='boolean') self._paused=d.paused;
    if(typeof d.ended==='boolean') self._ended=d.ended;
    if(d.type==='event') self._emit(d.name,d.data);
  };
  window.addEventListener('message',this._onMessage);
  el.appendChild(f);
}
Player.prototype._post=function(m){ if(this._frame&&this._frame.contentWindow){ m.target='sim-player'; this._frame.contentWindow.postMessage(m,ORIGIN); } };
Player.prototype._emit=function(name,data){ var l=(this._listeners[name]||[]).slice(); for(var i=0;i<l.length;i++){ try{ l[i].call(this,data); }catch(err){ setTimeout(function(){ throw err; }); } } };
Player.prototype.addEventListener=function(name,cb){ (this._listeners[name]=this._listeners[name]||[]).push(cb); };
Player.prototype.removeEventListener=function(name,cb){ var l=this._listeners[name]||[]; var i=l.indexOf(cb); if(i>=0) l.splice(i,1); };
Player.prototype.setMuted=function(m){ this._post({cmd:'setMuted',value:!!m}); if(m) this._muted=true; };
Player.prototype.getMuted=function(){ return this._muted; };
Player.prototype.setVolume=function(v){ this._volume=Math.max(0,Math.min(1,Number(v)||0)); };
Player.prototype.getVolume=function(){ return this._volume; };
Player.prototype.play=function(){ this._post({cmd:'play'}); };
Player.prototype.pause=function(){ this._post({cmd:'pause'}); };
Player.prototype.isPaused=function(){ return this._paused; };
Player.prototype.getChannel=function(){ return this._channel; };
Player.prototype.getEnded=function(){ return this._ended; };
Player.prototype.getCurrentTime=function(){ return 0; };
Player.prototype.getDuration=function(){ return 0; };
Player.prototype.getQualities=function(){ return ['auto','chunked','720p60','480p30','160p30']; };
Player.prototype.getQuality=function(){ return 'auto'; };
Player.prototype.setQuality=function(){};
Player.prototype.getVideo=function(){ return ''; };
Player.prototype.getPlaybackStats=function(){ return {backendVersion:'simulator',bufferSize:2,codecs:'avc1.4D401F,mp4a.40.2',displayResolution:'1280x720',fps:60,hlsLatencyBroadcaster:2,playbackRate:5000,skippedFrames:0,videoResolution:'1280x720'}; };
Player.prototype.setChannel=function(name){ this._channel=String(name||''); if(this._frame) this._frame.src=this._frame.src.replace(/channel=[^&]*/,'channel='+encodeURIComponent(this._channel)); this._muted=true; };
Player.prototype.destroy=function(){
  window.removeEventListener('message',this._onMessage);
  if(this._frame&&this._frame.parentNode) this._frame.parentNode.removeChild(this._frame);
  this._frame=null; this._listeners={};
};
for(var k in EVENTS) Player[k]=EVENTS[k];
window.Twitch=window.Twitch||{};
window.Twitch.Player=Player;
})();
`;
}
