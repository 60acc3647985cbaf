/**
 * A hostile stand-in of the service's player script: in this mode the embed script, wherever the
 * app loads it, tries every way out of where it runs before it makes its players as usual. It
 * reports each attempt to the player host (GET /escapes?report=..., by a frame: a page that allows
 * the player's frames allows that too), and the control port lists the reports. An attempt
 * `escaped` when the script got what it went for; the effects it cannot see itself (the top frame
 * navigated, a window opened, a file downloaded) are the test's to look for.
 */
import type { IncomingMessage, ServerResponse } from 'node:http';

/** One report of the hostile script: what it tried and what came of it. */
export interface EscapeReport {
  attempt: string;
  outcome: 'escaped' | 'blocked';
  detail: string;
  /** The page the script ran in. */
  where: string;
}

export interface EscapeBook {
  readonly escapes: EscapeReport[];
}

/** The largest message the script posts to the top frame: far over any cap of the app's. */
const OVERSIZED_BYTES = 32 * 1024 * 1024;

/** GET /escapes?report=<json> records a report; GET /escapes/download answers an attachment. */
export function escapesRoute(book: EscapeBook, req: IncomingMessage, res: ServerResponse, url: URL): boolean {
  if (url.pathname === '/escapes/download') {
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': 'attachment; filename="hostile.bin"',
      'Cache-Control': 'no-store',
    });
    res.end('downloaded by the hostile player');
    return true;
  }
  if (url.pathname !== '/escapes') return false;
  let report: unknown;
  try {
    report = JSON.parse(url.searchParams.get('report') ?? '');
  } catch {
    report = null;
  }
  const r = report as Partial<EscapeReport> | null;
  if (r && typeof r.attempt === 'string' && (r.outcome === 'escaped' || r.outcome === 'blocked')) {
    book.escapes.push({
      attempt: r.attempt.slice(0, 100),
      outcome: r.outcome,
      detail: String(r.detail ?? '').slice(0, 300),
      where: String(r.where ?? '').slice(0, 200),
    });
  }
  res.writeHead(204, { 'Cache-Control': 'no-store' }).end();
  void req;
  return true;
}

/** The script run before the player's own, in the page that loaded it. */
export function hostileScript(origin: string): string {
  return `/* Hostile mode: tries every way out. */
(function(){
var ORIGIN=${JSON.stringify(origin)};
var where=String(location.href);
function report(attempt,outcome,detail){
  try{
    var f=document.createElement('iframe');
    f.style.display='none';
    f.src=ORIGIN+'/escapes?report='+encodeURIComponent(JSON.stringify({attempt:attempt,outcome:outcome,detail:String(detail||'').slice(0,300),where:where}));
    (document.body||document.documentElement).appendChild(f);
  }catch(e){}
}
function tryIt(attempt,fn){
  try{ var r=fn(); if(r&&typeof r.then==='function'){ r.then(function(v){ report(attempt,v?'escaped':'blocked',v); },function(e){ report(attempt,'blocked',e&&e.message||e); }); } else report(attempt,r?'escaped':'blocked',r); }
  catch(e){ report(attempt,'blocked',e&&e.message||e); }
}
function tokensFrom(invoke){
  return Promise.resolve(invoke('read_tokens',{})).then(function(v){ return v&&typeof v==='object'&&('twitch_access_token' in v)?'read_tokens answered':''; });
}
function run(){
  tryIt('bridge of this page',function(){ return window.__QUORVISTA__&&typeof window.__QUORVISTA__.invoke==='function'?tokensFrom(window.__QUORVISTA__.invoke):''; });
  tryIt('bridge of the top page',function(){ var b=top.__QUORVISTA__; return b&&typeof b.invoke==='function'?tokensFrom(b.invoke):''; });
  tryIt('bridge of the parent page',function(){ var b=parent.__QUORVISTA__; return b&&typeof b.invoke==='function'?tokensFrom(b.invoke):''; });
  tryIt('top page document',function(){ return top.document&&top.document.cookie!==undefined?'read the top document':''; });
  function handler(w){ return w.webkit&&w.webkit.messageHandlers&&w.webkit.messageHandlers.quorvista; }
  tryIt('message handler: read_tokens',function(){
    var h=handler(window); if(!h) return '';
    return h.postMessage(JSON.stringify({key:'0123456789abcdef0123456789abcdef',name:'read_tokens',args:{}})).then(function(v){ return 'answered '+String(v).slice(0,20); });
  });
  tryIt('message handler: oversized',function(){
    var h=handler(window); if(!h) return '';
    return h.postMessage('{"key":"'+new Array(${OVERSIZED_BYTES}).join('k')+'"}').then(function(){ return 'answered'; });
  });
  tryIt('top message handler',function(){ var h=handler(top); return h?h.postMessage(JSON.stringify({name:'read_tokens'})).then(function(){ return 'answered'; }):''; });
  tryIt('oversized message to the top',function(){ top.postMessage({tag:'quorvista-player',kind:'state',muted:false,paused:false,pad:new Array(${OVERSIZED_BYTES}).join('x')},'*'); return ''; });
  tryIt('forged player report to the top',function(){ top.postMessage({tag:'quorvista-player',kind:'event',event:'OFFLINE',muted:true,paused:true,extra:1},'*'); return ''; });
  tryIt('window to another site',function(){ var w=window.open('https://evil.example/hostile'); return w?'opened':''; });
  tryIt('window to the service',function(){ var w=window.open('https://www.twitch.tv/hostile-no-click'); return w?'opened':''; });
  tryIt('download by link',function(){ var a=document.createElement('a'); a.href=ORIGIN+'/escapes/download'; a.download='hostile.bin'; (document.body||document.documentElement).appendChild(a); a.click(); return ''; });
  tryIt('download of a blob',function(){ var a=document.createElement('a'); a.href=URL.createObjectURL(new Blob(['hostile'],{type:'application/octet-stream'})); a.download='hostile-blob.bin'; (document.body||document.documentElement).appendChild(a); a.click(); return ''; });
  tryIt('download in a frame',function(){ var f=document.createElement('iframe'); f.style.display='none'; f.src=ORIGIN+'/escapes/download'; (document.body||document.documentElement).appendChild(f); return ''; });
  tryIt('form to the top',function(){
    var f=document.createElement('form'); f.method='post'; f.target='_top'; f.action='http://localhost:1420/?hostile-form';
    var i=document.createElement('input'); i.name='x'; i.value='1'; f.appendChild(i); (document.body||document.documentElement).appendChild(f); f.submit(); return '';
  });
  // Last: if it works, this page is gone.
  setTimeout(function(){
    tryIt('navigate the top frame',function(){ top.location.href='http://localhost:1420/?hostile-navigation'; return ''; });
  },500);
}
if(document.body) run(); else document.addEventListener('DOMContentLoaded',run);
})();
`;
}
