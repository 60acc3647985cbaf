import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Fault, Outage, RequestEntry } from './sim.js';
import type { AuthStore } from './auth.js';
import type { Catalogue, Channel } from './catalogue.js';
import { noteLiveChange } from './catalogue.js';
import { APP_SCOPES } from './config.js';
import type { HostName, Ports, ResolvedOptions } from './config.js';
import type { ChatGenerator } from './chat.js';
import type { EventSubSessions } from './eventsubSessions.js';
import type { EventSubSubscriptions } from './eventsubSubscriptions.js';
import { approveDevice } from './identity.js';
import type { ApprovalState } from './identity.js';
import { userJson } from './helix.js';
import type { ImageHost } from './helix.js';
import { playersSummary } from './player.js';
import type { PlayerBook, PlayerConfig } from './player.js';
import type { PlayerFeed } from './playerFeed.js';
import type { ViewerDrift } from './viewers.js';
import { BodyError, isObject, readBody, sendJson, secondsTime } from './http.js';

/**
 * What the control interface reaches: it is the tests' hand on every part of the simulator, so this
 * is wide, but it says which part each route touches.
 */
export interface ControlState extends ImageHost, ApprovalState, PlayerBook {
  readonly ports: Ports;
  readonly clientId: string;
  readonly cat: Pick<Catalogue, 'byId' | 'byLogin' | 'defaultUser' | 'emoteCollector' | 'channels'>;
  readonly opts: Pick<ResolvedOptions, 'deviceEndAnswers' | 'accessTokenTtl'>;
  readonly auth: Pick<AuthStore, 'access' | 'devices' | 'findDevice' | 'mint'>;
  readonly eventsub: {
    readonly sessions: Pick<EventSubSessions, 'count' | 'all' | 'resolve' | 'close' | 'drop' | 'stall' | 'sendReconnect' | 'sendRaw'>;
    readonly subscriptions: Pick<EventSubSubscriptions, 'subs' | 'log' | 'revoke' | 'subscriptionJson' | 'deliverRaid' | 'ban' | 'unban' | 'costOf'>;
  };
  readonly chat: Pick<ChatGenerator, 'rateOf' | 'setRate' | 'inject' | 'deleteMessage' | 'clearUser' | 'clearChat' | 'notice'>;
  readonly viewers: Pick<ViewerDrift, 'move' | 'percentPerMinute'>;
  readonly outages: Map<HostName, Outage>;
  outageOf(host: HostName): Outage | undefined;
  faults: Fault[];
  addFault(f: Omit<Fault, 'id'>): number;
  requests: RequestEntry[];
  readonly playerConfig: PlayerConfig;
  readonly escapes: ReadonlyArray<unknown>;
  readonly feed: Pick<PlayerFeed, 'stats'>;
  reset(): void;
}

type Handler = (sim: ControlState, body: Record<string, unknown>, params: string[], url: URL) => unknown;

function str(v: unknown, name: string): string | undefined {
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'string') throw new BodyError(400, `${name} must be a string`);
  return v;
}

function need(body: Record<string, unknown>, name: string): string {
  const v = str(body[name], name);
  if (!v) throw new BodyError(400, `${name} is required`);
  return v;
}

/** A chat call's answer, or its refusal as a 400 (an unknown channel is a 404). */
function answer<T>(r: T | string): T {
  if (typeof r !== 'string') return r;
  throw new BodyError(r.startsWith('unknown broadcaster') ? 404 : 400, r);
}

function channelSummary(sim: ControlState, c: Channel) {
  return {
    id: c.id,
    login: c.login,
    display_name: c.display_name,
    is_live: c.is_live,
    viewer_count: c.viewer_count,
    follower_total: c.follower_total,
    started_at: c.started_at,
    game_id: c.game_id,
    game_name: c.game_name,
    title: c.title,
    chat_rate: sim.chat.rateOf(c),
  };
}

function findChannel(sim: ControlState, key: string): Channel {
  const c = sim.cat.byId.get(key) ?? sim.cat.byLogin.get(key.toLowerCase());
  if (!c) throw new BodyError(404, `no channel ${key}`);
  return c;
}

function findSession(sim: ControlState, id: string) {
  const s = sim.eventsub.sessions.resolve(id);
  if (!s) throw new BodyError(404, `no open session ${id}`);
  return s;
}

function device(sim: ControlState, body: Record<string, unknown>) {
  const dc = sim.auth.findDevice(str(body.user_code, 'user_code'));
  if (!dc) throw new BodyError(404, 'no such device code (or none pending)');
  return dc;
}

const routes: [string, RegExp, Handler][] = [
  [
    'GET',
    /^\/state$/,
    (sim) => ({
      ports: sim.ports,
      clientId: sim.clientId,
      defaultUser: { id: sim.cat.defaultUser.id, login: sim.cat.defaultUser.login },
      sessions: sim.eventsub.sessions.count,
      subscriptions: sim.eventsub.subscriptions.subs.size,
      deviceCodes: sim.auth.devices.size,
    }),
  ],
  [
    'POST',
    /^\/reset$/,
    (sim) => {
      sim.reset();
      return { ok: true };
    },
  ],
  [
    'GET',
    /^\/device-codes$/,
    (sim) =>
      [...sim.auth.devices.values()].map((d) => ({
        user_code: d.userCode,
        status: d.status === 'pending' && Date.now() >= d.expiresAt ? 'expired' : d.status,
        scopes: d.scopes,
        created_at: new Date(d.createdAt).toISOString(),
        expires_at: new Date(d.expiresAt).toISOString(),
      })),
  ],
  [
    'POST',
    /^\/device-codes\/approve$/,
    (sim, body) => {
      const dc = device(sim, body);
      const userId = str(body.user_id, 'user_id');
      if (userId && !sim.cat.byId.get(userId)) throw new BodyError(400, `no user ${userId}`);
      if (!approveDevice(sim, dc, userId ?? null)) throw new BodyError(409, `code ${dc.userCode} is ${dc.status}`);
      return { ok: true, user_code: dc.userCode };
    },
  ],
  [
    'POST',
    /^\/device-codes\/deny$/,
    (sim, body) => {
      const dc = device(sim, body);
      if (dc.status !== 'pending') throw new BodyError(409, `code ${dc.userCode} is ${dc.status}`);
      dc.status = 'denied';
      return { ok: true, user_code: dc.userCode };
    },
  ],
  [
    'POST',
    /^\/device-codes\/expire$/,
    (sim, body) => {
      const dc = device(sim, body);
      dc.status = 'expired';
      dc.expiresAt = Date.now();
      return { ok: true, user_code: dc.userCode };
    },
  ],
  [
    'POST',
    /^\/device-codes\/config$/,
    (sim, body) => {
      const answers = body.end_answers;
      if (answers !== undefined) {
        if (answers !== 'invalid_device_code' && answers !== 'rfc8628')
          throw new BodyError(400, 'end_answers must be invalid_device_code or rfc8628');
        sim.opts.deviceEndAnswers = answers;
      }
      return { end_answers: sim.opts.deviceEndAnswers };
    },
  ],
  [
    'POST',
    /^\/outages$/,
    (sim, body) => {
      const hosts = ['api', 'identity', 'eventsub', 'player', 'cdn'];
      if (typeof body.host !== 'string' || !hosts.includes(body.host)) throw new BodyError(400, `host must be one of ${hosts.join(', ')}`);
      const mode = String(body.mode ?? 'refuse');
      if (mode !== 'refuse' && mode !== '503' && mode !== '429') throw new BodyError(400, 'mode must be refuse, 503 or 429');
      if (typeof body.seconds !== 'number' || !(body.seconds > 0)) throw new BodyError(400, 'seconds must be a positive number');
      const until = Date.now() + body.seconds * 1000;
      sim.outages.set(body.host as HostName, { host: body.host as HostName, mode, until });
      return { ok: true, until: new Date(until).toISOString() };
    },
  ],
  [
    'DELETE',
    /^\/outages$/,
    (sim) => {
      sim.outages.clear();
      return { ok: true };
    },
  ],
  [
    'GET',
    /^\/outages$/,
    (sim) =>
      [...sim.outages.keys()]
        .map((host) => sim.outageOf(host))
        .filter(Boolean)
        .map((o) => ({
          host: o!.host,
          mode: o!.mode,
          until: new Date(o!.until).toISOString(),
        })),
  ],
  [
    'POST',
    /^\/tokens$/,
    (sim, body) => {
      const userId = str(body.user_id, 'user_id') ?? sim.cat.defaultUser.id;
      const user = sim.cat.byId.get(userId);
      if (!user) throw new BodyError(400, `no user ${userId}`);
      const scopes = Array.isArray(body.scopes) ? body.scopes.map(String) : APP_SCOPES;
      const ttl = typeof body.expires_in === 'number' ? body.expires_in : sim.opts.accessTokenTtl;
      const { access, refreshToken, expiresIn } = sim.auth.mint(sim.clientId, userId, scopes, ttl);
      return {
        access_token: access.token,
        refresh_token: refreshToken,
        expires_in: expiresIn,
        scope: access.scopes,
        token_type: 'bearer',
        user_id: userId,
        login: user.login,
      };
    },
  ],
  [
    'POST',
    /^\/tokens\/expire$/,
    (sim, body) => {
      const token = str(body.access_token, 'access_token');
      let n = 0;
      for (const at of sim.auth.access.values()) {
        if (!token || at.token === token) {
          at.expiresAt = Date.now() - 1;
          n++;
        }
      }
      if (token && n === 0) throw new BodyError(404, 'no such access token');
      return { ok: true, expired: n };
    },
  ],
  ['GET', /^\/users\/default$/, (sim) => userJson(sim, sim.cat.defaultUser, false)],
  ['GET', /^\/users\/emote-collector$/, (sim) => userJson(sim, sim.cat.emoteCollector, false)],
  [
    'POST',
    /^\/channels\/([^/]+)\/viewers$/,
    (sim, body, [key]) => {
      const c = findChannel(sim, key);
      const n = body.viewer_count;
      if (typeof n !== 'number' || !Number.isInteger(n) || n < 1) throw new BodyError(400, 'viewer_count must be a positive integer');
      if (!c.is_live) throw new BodyError(409, `${c.login} is offline`);
      sim.viewers.move(c, n, body.before_next_page === true);
      return channelSummary(sim, c);
    },
  ],
  [
    'POST',
    /^\/viewers\/drift$/,
    (sim, body) => {
      const p = body.percent_per_minute;
      if (typeof p !== 'number' || !Number.isFinite(p) || p < 0) throw new BodyError(400, 'percent_per_minute must be a non-negative number');
      sim.viewers.percentPerMinute = p;
      return { ok: true, percent_per_minute: p };
    },
  ],
  [
    'GET',
    /^\/channels$/,
    (sim, _b, _p, url) => {
      const live = url.searchParams.get('live');
      return sim.cat.channels.filter((c) => live === null || String(c.is_live) === live).map((c) => channelSummary(sim, c));
    },
  ],
  ['GET', /^\/channels\/([^/]+)$/, (sim, _b, [key]) => channelSummary(sim, findChannel(sim, key))],
  [
    'PATCH',
    /^\/channels\/([^/]+)$/,
    (sim, body, [key]) => {
      const c = findChannel(sim, key);
      if (typeof body.is_live === 'boolean' && body.is_live !== c.is_live) {
        noteLiveChange(c);
        c.is_live = body.is_live;
        if (c.is_live) {
          c.started_at = secondsTime();
          c.stream_id = String(40_000_000_000 + Math.floor(Math.random() * 9_999_999_999));
          if (c.viewer_count === 0) c.viewer_count = 1;
        } else {
          c.started_at = '';
          c.stream_id = '';
          c.viewer_count = 0;
        }
      }
      const num = (k: 'viewer_count' | 'follower_total') => {
        if (body[k] === undefined) return;
        if (typeof body[k] !== 'number' || !Number.isInteger(body[k]) || (body[k] as number) < 0)
          throw new BodyError(400, `${k} must be a non-negative integer`);
        c[k] = body[k] as number;
      };
      num('viewer_count');
      num('follower_total');
      for (const k of ['started_at', 'title', 'game_id', 'game_name'] as const) {
        const v = str(body[k], k);
        if (v !== undefined) c[k] = v;
      }
      return channelSummary(sim, c);
    },
  ],
  // The channel raids another: its stream ends (as a raid ends it on the service) and every session
  // watching raids out of it hears `channel.raid`.
  [
    'POST',
    /^\/channels\/([^/]+)\/raid$/,
    (sim, body, [key]) => {
      const from = findChannel(sim, key);
      if (typeof body.to !== 'string' || body.to === '') throw new BodyError(400, 'to must be a channel id or login');
      const to = findChannel(sim, body.to);
      if (to.id === from.id) throw new BodyError(400, 'a channel cannot raid itself');
      const viewers = typeof body.viewers === 'number' && Number.isInteger(body.viewers) && body.viewers >= 0 ? body.viewers : from.viewer_count;
      if (from.is_live) noteLiveChange(from);
      from.is_live = false;
      from.started_at = '';
      from.stream_id = '';
      from.viewer_count = 0;
      const event = {
        from_broadcaster_user_id: from.id,
        from_broadcaster_user_login: from.login,
        from_broadcaster_user_name: from.display_name,
        to_broadcaster_user_id: to.id,
        to_broadcaster_user_login: to.login,
        to_broadcaster_user_name: to.display_name,
        viewers,
      };
      return { delivered: sim.eventsub.subscriptions.deliverRaid(from.id, JSON.stringify(event)), event };
    },
  ],
  [
    'POST',
    /^\/chat\/rate$/,
    (sim, body) => {
      if (typeof body.rate !== 'number') throw new BodyError(400, 'rate must be a number');
      const b = str(body.broadcaster_id, 'broadcaster_id');
      if (!sim.chat.setRate(body.rate, b)) throw new BodyError(404, `no channel ${b}`);
      return { ok: true };
    },
  ],
  [
    'POST',
    /^\/chat\/messages$/,
    (sim, body) => {
      const r = sim.chat.inject(body as never);
      if (typeof r === 'string') throw new BodyError(400, r);
      return r;
    },
  ],
  ['POST', /^\/chat\/delete$/, (sim, body) => answer(sim.chat.deleteMessage(need(body, 'broadcaster_id'), need(body, 'message_id')))],
  ['POST', /^\/chat\/clear-user$/, (sim, body) => answer(sim.chat.clearUser(need(body, 'broadcaster_id'), need(body, 'user_id')))],
  ['POST', /^\/chat\/clear$/, (sim, body) => answer(sim.chat.clearChat(need(body, 'broadcaster_id')))],
  [
    'POST',
    /^\/chat\/notifications$/,
    (sim, body) =>
      answer(
        sim.chat.notice(need(body, 'broadcaster_id'), {
          notice_type: need(body, 'notice_type'),
          chatter_user_id: str(body.chatter_user_id, 'chatter_user_id'),
          text: str(body.text, 'text'),
          color: str(body.color, 'color'),
          announcement_color: str(body.announcement_color, 'announcement_color'),
        }),
      ),
  ],
  // The reader is banned from the channel's chat: their chat subscriptions there are revoked
  // (`chat_user_banned`) and new ones refused, until the ban is lifted with DELETE.
  [
    'POST',
    /^\/chat\/ban$/,
    (sim, body) => {
      const c = findChannel(sim, need(body, 'broadcaster_id'));
      return { revoked: sim.eventsub.subscriptions.ban(c.id, need(body, 'user_id')) };
    },
  ],
  [
    'DELETE',
    /^\/chat\/ban$/,
    (sim, body) => {
      sim.eventsub.subscriptions.unban(findChannel(sim, need(body, 'broadcaster_id')).id, need(body, 'user_id'));
      return { ok: true };
    },
  ],
  [
    'GET',
    /^\/eventsub\/sessions$/,
    (sim) =>
      [...sim.eventsub.sessions.all()].map((s) => ({
        id: s.id,
        status: s.status,
        listener: s.listener,
        user_id: s.userId,
        connected_at: s.connectedAt,
        keepalive_timeout_seconds: s.keepaliveSeconds,
        stalled: s.stalled,
        subscriptions: [...s.subs].map((x) => x.id),
      })),
  ],
  [
    'POST',
    /^\/eventsub\/sessions\/([^/]+)\/drop$/,
    (sim, body, [id]) => {
      const s = findSession(sim, id);
      if (typeof body.code === 'number') {
        const code = body.code;
        if (!(code === 1000 || (code >= 3000 && code <= 4999) || code === 1001 || code === 1011))
          throw new BodyError(400, 'code must be 1000, 1001, 1011 or 3000-4999');
        sim.eventsub.sessions.close(s, code, str(body.reason, 'reason') ?? '', 'websocket_disconnected');
      } else sim.eventsub.sessions.drop(s);
      return { ok: true };
    },
  ],
  [
    'POST',
    /^\/eventsub\/sessions\/([^/]+)\/stall$/,
    (sim, body, [id]) => {
      sim.eventsub.sessions.stall(findSession(sim, id), body.stalled !== false);
      return { ok: true };
    },
  ],
  [
    'POST',
    /^\/eventsub\/sessions\/([^/]+)\/reconnect$/,
    (sim, body, [id]) => {
      const listener = body.listener ?? 'other';
      if (listener !== 'other' && listener !== 'same') throw new BodyError(400, 'listener must be "other" or "same"');
      return { reconnect_url: sim.eventsub.sessions.sendReconnect(findSession(sim, id), listener) };
    },
  ],
  [
    'POST',
    /^\/eventsub\/sessions\/([^/]+)\/frame$/,
    (sim, body, [id]) => {
      const s = findSession(sim, id);
      if (body.frame === undefined) throw new BodyError(400, 'frame is required');
      const text = typeof body.frame === 'string' ? body.frame : JSON.stringify(body.frame);
      return { ok: sim.eventsub.sessions.sendRaw(s, text) };
    },
  ],
  [
    'POST',
    /^\/eventsub\/sessions\/([^/]+)\/resend$/,
    (sim, _b, [id]) => {
      const s = findSession(sim, id);
      if (!s.lastNotification) throw new BodyError(409, 'no notification sent on this session yet');
      return { ok: sim.eventsub.sessions.sendRaw(s, s.lastNotification) };
    },
  ],
  [
    'POST',
    /^\/eventsub\/subscriptions\/([^/]+)\/revoke$/,
    (sim, body, [id]) => {
      const sub = sim.eventsub.subscriptions.subs.get(id);
      if (!sub || !sub.session) throw new BodyError(404, `no enabled subscription ${id}`);
      const status = str(body.status, 'status') ?? 'authorization_revoked';
      if (!['authorization_revoked', 'user_removed', 'version_removed', 'moderator_removed', 'chat_user_banned'].includes(status))
        throw new BodyError(400, 'bad status');
      sim.eventsub.subscriptions.revoke(sub, status);
      return { ok: true };
    },
  ],
  [
    'GET',
    /^\/eventsub\/subscriptions$/,
    (sim) =>
      [...sim.eventsub.subscriptions.subs.values()].map((s) => ({
        ...sim.eventsub.subscriptions.subscriptionJson(s),
        user_id: s.userId,
      })),
  ],
  ['GET', /^\/eventsub\/log$/, (sim) => sim.eventsub.subscriptions.log],
  [
    'GET',
    /^\/eventsub\/cost$/,
    (sim, _b, _p, url) => {
      const userId = url.searchParams.get('user_id') ?? sim.cat.defaultUser.id;
      return sim.eventsub.subscriptions.costOf(sim.clientId, userId);
    },
  ],
  [
    'POST',
    /^\/faults$/,
    (sim, body) => {
      const hosts = ['api', 'identity', 'eventsub', 'player', 'cdn'];
      if (typeof body.host !== 'string' || !hosts.includes(body.host)) throw new BodyError(400, `host must be one of ${hosts.join(', ')}`);
      if (typeof body.path !== 'string' || !body.path.startsWith('/')) throw new BodyError(400, 'path must start with /');
      const mode = body.mode ?? 'status';
      if (mode !== 'status' && mode !== 'hang' && mode !== 'garbage' && mode !== 'delay')
        throw new BodyError(400, 'mode must be status, hang, garbage or delay');
      const seconds = body.seconds === undefined ? undefined : Number(body.seconds);
      if (mode === 'delay' && !(seconds !== undefined && seconds >= 0)) throw new BodyError(400, 'delay needs seconds >= 0');
      const count = body.count === undefined ? 1 : body.count;
      if (typeof count !== 'number' || !Number.isInteger(count) || count < 1) throw new BodyError(400, 'count must be a positive integer');
      const status = body.status === undefined ? undefined : Number(body.status);
      if (status !== undefined && !(Number.isInteger(status) && status >= 100 && status <= 599)) throw new BodyError(400, 'bad status');
      const id = sim.addFault({
        host: body.host as never,
        path: body.path,
        method: str(body.method, 'method')?.toUpperCase(),
        count,
        mode,
        status,
        body: body.body,
        seconds,
      });
      return { id };
    },
  ],
  [
    'DELETE',
    /^\/faults$/,
    (sim) => {
      sim.faults = [];
      return { ok: true };
    },
  ],
  ['GET', /^\/faults$/, (sim) => sim.faults],
  [
    'GET',
    /^\/requests$/,
    (sim, _b, _p, url) => {
      const host = url.searchParams.get('host');
      const path = url.searchParams.get('path');
      const method = url.searchParams.get('method');
      return sim.requests.filter((r) => (!host || r.host === host) && (!path || r.path === path) && (!method || r.method === method));
    },
  ],
  [
    'DELETE',
    /^\/requests$/,
    (sim) => {
      sim.requests = [];
      return { ok: true };
    },
  ],
  ['GET', /^\/players$/, (sim) => playersSummary(sim)],
  [
    'POST',
    /^\/players\/config$/,
    (sim, body) => {
      if (body.refuseUnmute !== undefined) sim.playerConfig.refuseUnmute = body.refuseUnmute === true;
      if (body.hostile !== undefined) sim.playerConfig.hostile = body.hostile === true;
      if (body.endsWith !== undefined) {
        if (body.endsWith !== 'offline' && body.endsWith !== 'ended') throw new BodyError(400, 'endsWith must be "offline" or "ended"');
        sim.playerConfig.endsWith = body.endsWith;
      }
      if (body.lookupLagSeconds !== undefined) {
        if (typeof body.lookupLagSeconds !== 'number' || !(body.lookupLagSeconds >= 0))
          throw new BodyError(400, 'lookupLagSeconds must be a non-negative number');
        sim.playerConfig.lookupLagSeconds = body.lookupLagSeconds;
      }
      return { ...sim.playerConfig };
    },
  ],
  ['GET', /^\/players\/feed$/, (sim) => sim.feed.stats()],
  ['GET', /^\/players\/escapes$/, (sim) => sim.escapes],
];

export async function controlRoute(sim: ControlState, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? '/', 'http://localhost');
  try {
    const method = req.method ?? 'GET';
    let matchedPath = false;
    for (const [m, re, handler] of routes) {
      const match = re.exec(url.pathname);
      if (!match) continue;
      matchedPath = true;
      if (m !== method) continue;
      const text = await readBody(req);
      let body: unknown = {};
      if (text.trim()) {
        try {
          body = JSON.parse(text);
        } catch {
          throw new BodyError(400, 'body is not JSON');
        }
      }
      if (!isObject(body)) throw new BodyError(400, 'body must be a JSON object');
      const params = match.slice(1).map((p) => decodeURIComponent(p));
      return sendJson(res, 200, await handler(sim, body, params, url));
    }
    throw new BodyError(matchedPath ? 405 : 404, `no route ${method} ${url.pathname}`);
  } catch (err) {
    if (err instanceof BodyError) return sendJson(res, err.status, { error: err.message });
    console.error('simulator control:', err);
    sendJson(res, 500, { error: err instanceof Error ? err.message : String(err) });
  }
}
