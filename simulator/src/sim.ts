import type { EscapeReport } from './hostilePlayer.js';
import http from 'node:http';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { HOST, DEFAULT_PORTS, SIM_CLIENT_ID, resolveOptions } from './config.js';
import type { HostName, PortName, Ports, ResolvedOptions, SimulatorOptions, Urls } from './config.js';
import { buildCatalogue } from './catalogue.js';
import type { Catalogue } from './catalogue.js';
import { AuthStore } from './auth.js';
import { BodyError, headerNames, helixError, identityError, queryRecord, reasonPhrase, sendJson } from './http.js';
import { identityRoute, type IdentityState } from './identity.js';
import { helixRoute, RateLimiter, type HelixState } from './helix.js';
import { EventSubHub, type EventSubState } from './eventsub.js';
import { ChatGenerator, type ChatState } from './chat.js';
import { DEFAULT_PLAYER_CONFIG, playerRoute, type PlayerConfig, type PlayerCounts, type PlayerFrameState, type PlayerState } from './player.js';
import { PlayerFeed } from './playerFeed.js';
import { testMedia } from './media.js';
import { cdnRoute, type CdnState } from './cdn.js';
import { controlRoute, type ControlState } from './control.js';
import { ViewerDrift, type ViewerState } from './viewers.js';

export interface RequestEntry {
  time: string;
  host: HostName;
  method: string;
  path: string;
  query: Record<string, string[]>;
  headers: string[];
  body_keys?: string[];
  status: number;
}

export interface Fault {
  id: number;
  host: HostName;
  path: string;
  method?: string;
  count: number;
  mode: 'status' | 'hang' | 'garbage' | 'delay';
  status?: number;
  body?: unknown;
  /** `delay`: seconds before the request is answered as usual. */
  seconds?: number;
}

/** How a host fails during an outage: connections cut without an answer, or every request answered 503 or 429. */
export type OutageMode = 'refuse' | '503' | '429';

export interface Outage {
  host: HostName;
  mode: OutageMode;
  /** Date.now() at which the host answers again. */
  until: number;
}

const REQUEST_LOG_CAP = 20_000;

/**
 * The whole simulated service. Each host's route module and each moving part declares the small
 * piece of this it reads and changes (`HelixState`, `ChatState`, ...) and is handed this object
 * typed as that piece: parts replaced on reset (catalogue, options, rate limiter) are read through
 * it, never kept.
 */
export class Simulator implements IdentityState, HelixState, EventSubState, ChatState, ViewerState, CdnState, PlayerState, ControlState {
  readonly clientId = SIM_CLIENT_ID;
  opts: ResolvedOptions;
  cat: Catalogue;
  auth: AuthStore;
  ports: Ports = { ...DEFAULT_PORTS };
  urls!: Urls;
  faults: Fault[] = [];
  outages = new Map<HostName, Outage>();
  private faultSeq = 0;
  requests: RequestEntry[] = [];
  hanging = new Set<ServerResponse>();
  players = new Map<string, PlayerCounts>();
  /** Live player frames by their own id, as they last reported themselves. */
  playerFrames = new Map<string, PlayerFrameState>();
  playerConfig: PlayerConfig = { ...DEFAULT_PLAYER_CONFIG };
  /** What the hostile player script reported of its attempts (hostilePlayer.ts). */
  escapes: EscapeReport[] = [];
  feed = new PlayerFeed(() => testMedia());
  rate = new RateLimiter();
  eventsub: EventSubHub;
  chat: ChatGenerator;
  viewers: ViewerDrift;
  private servers: http.Server[] = [];
  private readonly initial: ResolvedOptions;

  constructor(options: SimulatorOptions) {
    this.opts = resolveOptions(options);
    this.initial = { ...this.opts };
    this.cat = buildCatalogue(this.opts.seed);
    this.auth = new AuthStore(() => this.opts.accessTokenTtl);
    this.eventsub = new EventSubHub(this);
    this.chat = new ChatGenerator(this);
    this.viewers = new ViewerDrift(this);
  }

  async start(portsWanted: Partial<Ports>): Promise<void> {
    // The test stream is read (or first encoded, a few seconds) before any host answers.
    testMedia();
    const want: Ports = { ...DEFAULT_PORTS, ...portsWanted };
    // Callers that choose their own EventSub port (0 = ephemeral) get an ephemeral second cell.
    if (portsWanted.eventsubCell === undefined && portsWanted.eventsub !== undefined) want.eventsubCell = 0;
    const hosts: [PortName, http.RequestListener][] = [
      ['api', this.service('api', (req, res, url, log) => helixRoute(this, req, res, url, log))],
      ['identity', this.service('identity', (req, res, url, log) => identityRoute(this, req, res, url, log))],
      ['eventsub', this.service('eventsub', (_req, res) => helixError(res, 400, 'expected a WebSocket upgrade on /ws'))],
      ['eventsubCell', this.service('eventsub', (_req, res) => helixError(res, 400, 'expected a WebSocket upgrade on /ws'))],
      ['player', this.service('player', (req, res, url) => playerRoute(this, req, res, url))],
      ['cdn', this.service('cdn', (req, res, url) => cdnRoute(this, req, res, url))],
      ['control', (req, res) => controlRoute(this, req, res)],
    ];
    try {
      for (const [name, listener] of hosts) {
        const server = http.createServer(listener);
        server.keepAliveTimeout = 5000;
        if (name === 'eventsub') this.eventsub.attach(server, 'home');
        if (name === 'eventsubCell') this.eventsub.attach(server, 'cell');
        this.servers.push(server);
        await new Promise<void>((resolve, reject) => {
          server.once('error', reject);
          server.listen(want[name], HOST, () => {
            server.off('error', reject);
            resolve();
          });
        });
        this.ports[name] = (server.address() as AddressInfo).port;
      }
    } catch (err) {
      await this.stop();
      throw err;
    }
    const p = this.ports;
    this.urls = {
      api: `http://${HOST}:${p.api}/helix`,
      identity: `http://${HOST}:${p.identity}`,
      eventsub: `ws://${HOST}:${p.eventsub}/ws`,
      eventsubCell: `ws://${HOST}:${p.eventsubCell}/ws`,
      playerScript: `http://${HOST}:${p.player}/js/embed/v1.js`,
      player: `http://${HOST}:${p.player}`,
      cdn: `http://${HOST}:${p.cdn}`,
      control: `http://${HOST}:${p.control}`,
    };
    this.chat.start();
    this.viewers.start();
  }

  async stop(): Promise<void> {
    this.chat.stop();
    this.viewers.stop();
    this.eventsub.closeAll(1001, 'server shutting down', true);
    this.auth.clear();
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
    this.feed.stop();
    await Promise.all(
      this.servers.map(
        (s) =>
          new Promise<void>((resolve) => {
            s.close(() => resolve());
            s.closeAllConnections();
          }),
      ),
    );
    this.servers = [];
  }

  reset(): void {
    this.eventsub.closeAll(1001, 'server reset', false);
    this.opts = { ...this.initial };
    this.cat = buildCatalogue(this.opts.seed);
    this.auth.clear();
    this.faults = [];
    this.outages.clear();
    this.requests = [];
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
    this.players.clear();
    this.playerFrames.clear();
    this.playerConfig = { ...DEFAULT_PLAYER_CONFIG };
    this.escapes = [];
    this.feed.reset();
    this.rate = new RateLimiter();
    this.eventsub.resetLog();
    this.chat.reset();
    this.viewers.reset();
  }

  addFault(f: Omit<Fault, 'id'>): number {
    const id = ++this.faultSeq;
    this.faults.push({ ...f, id });
    return id;
  }

  takeFault(host: HostName, method: string, path: string): Fault | undefined {
    const i = this.faults.findIndex((f) => f.host === host && f.path === path && (!f.method || f.method === method));
    if (i < 0) return undefined;
    const f = this.faults[i];
    if (--f.count <= 0) this.faults.splice(i, 1);
    return f;
  }

  /** The outage of a host that is still under way. */
  outageOf(host: HostName): Outage | undefined {
    const outage = this.outages.get(host);
    if (outage && Date.now() >= outage.until) {
      this.outages.delete(host);
      return undefined;
    }
    return outage;
  }

  logRequest(host: HostName, req: IncomingMessage, url: URL): RequestEntry {
    const entry: RequestEntry = {
      time: new Date().toISOString(),
      host,
      method: req.method ?? 'GET',
      path: url.pathname,
      query: queryRecord(url.searchParams),
      headers: headerNames(req),
      status: 0,
    };
    if (this.requests.length >= REQUEST_LOG_CAP) this.requests.splice(0, REQUEST_LOG_CAP / 10);
    this.requests.push(entry);
    return entry;
  }

  /** Answers a request with an injected fault. */
  applyFault(f: Fault, host: HostName, res: ServerResponse): void {
    if (f.mode === 'hang') {
      this.hanging.add(res);
      res.on('close', () => this.hanging.delete(res));
      return;
    }
    if (f.mode === 'garbage') {
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end('{"data":[{"id":"1","<html>502 Bad Gateway');
      return;
    }
    const status = f.status ?? 500;
    if (f.body !== undefined) {
      if (typeof f.body === 'string') res.writeHead(status, { 'Content-Type': 'text/plain' }).end(f.body);
      else sendJson(res, status, f.body);
    } else if (host === 'identity') identityError(res, status, 'Internal Server Error');
    else helixError(res, status, '');
  }

  private service(host: HostName, route: (req: IncomingMessage, res: ServerResponse, url: URL, log: RequestEntry) => unknown): http.RequestListener {
    return (req, res) => {
      const url = new URL(req.url ?? '/', 'http://localhost');
      const entry = this.logRequest(host, req, url);
      res.on('finish', () => {
        entry.status = res.statusCode;
      });
      if (host !== 'eventsub') corsHeaders(res);
      const outage = this.outageOf(host);
      if (outage?.mode === 'refuse') {
        // As near to a refused connection as an open listener gets: the socket is cut, no answer.
        req.socket.destroy();
        return;
      }
      // Preflights still pass, so that the page sees the outage's status rather than a CORS failure.
      if (req.method === 'OPTIONS' && host !== 'eventsub') {
        res.writeHead(204, PREFLIGHT_HEADERS).end();
        return;
      }
      if (outage) {
        const status = Number(outage.mode);
        const headers: Record<string, string> =
          status === 429
            ? { 'Ratelimit-Limit': '800', 'Ratelimit-Remaining': '0', 'Ratelimit-Reset': String(Math.ceil(outage.until / 1000)) }
            : { 'Retry-After': String(Math.max(1, Math.ceil((outage.until - Date.now()) / 1000))) };
        if (host === 'identity') sendJson(res, status, { status, message: reasonPhrase(status) }, headers);
        else sendJson(res, status, { error: reasonPhrase(status), status, message: '' }, headers);
        return;
      }
      const run = () =>
        Promise.resolve()
          .then(() => route(req, res, url, entry))
          .catch((err: unknown) => {
            if (res.headersSent) {
              res.destroy();
              return;
            }
            const status = err instanceof BodyError ? err.status : 500;
            const message = err instanceof Error ? err.message : String(err);
            if (status === 500) console.error(`simulator: ${host} ${url.pathname}:`, err);
            if (host === 'identity') identityError(res, status, message);
            else helixError(res, status, message);
          });
      const fault = this.takeFault(host, req.method ?? 'GET', url.pathname);
      if (fault?.mode === 'delay') {
        // Answered as usual, only late; a stop or reset in the meantime cuts it.
        this.hanging.add(res);
        const timer = setTimeout(
          () => {
            this.hanging.delete(res);
            if (!res.destroyed) void run();
          },
          (fault.seconds ?? 1) * 1000,
        );
        res.on('close', () => {
          clearTimeout(timer);
          this.hanging.delete(res);
        });
        return;
      }
      if (fault) {
        this.applyFault(fault, host, res);
        return;
      }
      void run();
    };
  }
}

// Helix and the identity host answer any origin; the page sends Authorization and Client-Id, so
// every such fetch is preflighted.
const PREFLIGHT_HEADERS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Client-Id, Content-Type',
  'Access-Control-Max-Age': '600',
};

function corsHeaders(res: ServerResponse): void {
  res.setHeader('Access-Control-Allow-Origin', '*');
  res.setHeader('Access-Control-Expose-Headers', 'Ratelimit-Limit, Ratelimit-Remaining, Ratelimit-Reset');
}
