import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AccessToken, AuthStore } from './auth.js';
import type { Catalogue, Channel, Emote } from './catalogue.js';
import type { Urls } from './config.js';
import type { EventSubSubscriptions } from './eventsubSubscriptions.js';
import type { ChatGenerator } from './chat.js';
import type { ViewerDrift } from './viewers.js';
import { asLookupSees, emotesOf } from './catalogue.js';
import { BodyError, helixError, isObject, readFormOrJson, sendJson } from './http.js';

/** Token bucket per client + user, as the service keeps one: 800 points a minute, 1 point a call. */
export class RateLimiter {
  static readonly LIMIT = 800;
  private buckets = new Map<string, { points: number; at: number }>();

  take(key: string): { ok: boolean; headers: Record<string, string> } {
    const now = Date.now();
    const perMs = RateLimiter.LIMIT / 60_000;
    let b = this.buckets.get(key);
    if (!b) this.buckets.set(key, (b = { points: RateLimiter.LIMIT, at: now }));
    b.points = Math.min(RateLimiter.LIMIT, b.points + (now - b.at) * perMs);
    b.at = now;
    const ok = b.points >= 1;
    if (ok) b.points -= 1;
    const reset = Math.ceil((now + (RateLimiter.LIMIT - b.points) / perMs) / 1000);
    return {
      ok,
      headers: {
        'Ratelimit-Limit': String(RateLimiter.LIMIT),
        'Ratelimit-Remaining': String(Math.floor(b.points)),
        'Ratelimit-Reset': String(reset),
      },
    };
  }
}

/** Opaque paging cursor: the service's are base64 blobs; ours carry a kind and an offset. */
export function encodeCursor(kind: string, offset: number): string {
  return Buffer.from(JSON.stringify({ k: kind, o: offset })).toString('base64url');
}

function decodeCursor(kind: string, cursor: string): number {
  try {
    const v = JSON.parse(Buffer.from(cursor, 'base64url').toString('utf8')) as { k?: unknown; o?: unknown };
    if (v.k === kind && typeof v.o === 'number' && Number.isInteger(v.o) && v.o >= 0) return v.o;
  } catch {
    /* fall through */
  }
  throw new BodyError(400, 'The parameter "after" was malformed: the value must be a valid pagination cursor');
}

function parseFirst(q: URLSearchParams, def: number, max = 100): number {
  const raw = q.get('first');
  if (raw === null) return def;
  const n = Number(raw);
  if (!/^\d+$/.test(raw) || n < 1 || n > max) {
    throw new BodyError(400, `The parameter "first" was malformed: the value must be between 1 and ${max}`);
  }
  return n;
}

function required(q: URLSearchParams, key: string): string {
  const v = q.get(key);
  if (v === null || v === '') throw new BodyError(400, `Missing required parameter "${key}"`);
  return v;
}

/**
 * A page of `items` from the query's `after`/`before` cursor. The cursor is a position in the list
 * as it is at the time of each request, as on the service: when the order moves between two
 * requests (viewer counts drift), a page may repeat an item of the previous one or skip one.
 */
function page<T>(items: T[], kind: string, q: URLSearchParams, first: number, allowBefore = false) {
  const after = q.get('after');
  const before = allowBefore ? q.get('before') : null;
  if (after && before) throw new BodyError(400, 'The parameters "after" and "before" are mutually exclusive');
  let start = 0;
  if (after) start = decodeCursor(kind, after);
  if (before) start = Math.max(0, decodeCursor(kind, before) - first);
  const data = items.slice(start, start + first);
  const end = start + data.length;
  // The last page carries `pagination: {}`.
  const pagination = end < items.length ? { cursor: encodeCursor(kind, end) } : {};
  return { data, pagination };
}

export class HelixError extends BodyError {}

/** Where image addresses point: the CDN host. */
export interface ImageHost {
  readonly urls: Pick<Urls, 'cdn'>;
}

/**
 * What the Helix host reads of the simulator: tokens, the catalogue, the CDN's address; and what it
 * drives: the rate limiter, pending viewer moves, EventSub subscriptions and sent chat messages.
 */
export interface HelixState extends ImageHost {
  readonly auth: Pick<AuthStore, 'check'>;
  readonly rate: Pick<RateLimiter, 'take'>;
  readonly cat: Catalogue;
  readonly viewers: Pick<ViewerDrift, 'pageRequested'>;
  readonly eventsub: { readonly subscriptions: Pick<EventSubSubscriptions, 'create' | 'remove' | 'list'> };
  readonly chat: Pick<ChatGenerator, 'sendFromUser'>;
  readonly playerConfig: { readonly lookupLagSeconds: number };
}

/** The body keys of a request, for the request log. */
interface LogEntry {
  body_keys?: string[];
}

function needScope(token: AccessToken, scope: string): void {
  if (!token.scopes.includes(scope)) throw new HelixError(401, `Missing scope: ${scope}`);
}

export function authenticate(sim: Pick<HelixState, 'auth'>, req: IncomingMessage): AccessToken {
  const clientId = req.headers['client-id'];
  const header = req.headers.authorization;
  if (!clientId || !header) throw new HelixError(401, 'Missing Client ID or OAuth token');
  const m = /^Bearer\s+(\S+)$/i.exec(header);
  if (!m) throw new HelixError(401, 'Invalid OAuth token');
  const at = sim.auth.check(m[1]);
  if (typeof at === 'string') throw new HelixError(401, 'Invalid OAuth token');
  if (at.clientId !== clientId) throw new HelixError(401, 'Client ID and OAuth token do not match');
  return at;
}

export function userJson(sim: ImageHost, c: Channel, withEmail: boolean) {
  const u: Record<string, unknown> = {
    id: c.id,
    login: c.login,
    display_name: c.display_name,
    type: '',
    broadcaster_type: c.broadcaster_type,
    description: c.description,
    profile_image_url: sim.urls.cdn + c.profile_image_path,
    offline_image_url: c.offline_image_path ? sim.urls.cdn + c.offline_image_path : '',
    view_count: c.view_count,
    created_at: c.created_at,
  };
  if (withEmail) u.email = `${c.login}@example.invalid`;
  return u;
}

export function streamJson(sim: ImageHost, c: Channel) {
  return {
    id: c.stream_id,
    user_id: c.id,
    user_login: c.login,
    user_name: c.display_name,
    game_id: c.game_id,
    game_name: c.game_name,
    type: 'live',
    title: c.title,
    tags: c.tags,
    viewer_count: c.viewer_count,
    started_at: c.started_at,
    language: c.broadcaster_language,
    thumbnail_url: `${sim.urls.cdn}/previews-ttv/live_user_${c.login}-{width}x{height}.jpg`,
    tag_ids: [],
    is_mature: false,
  };
}

/** Badge sets the service lists for every channel, and those a channel has of its own (its sub months and Bits). */
const GLOBAL_BADGES: Record<string, string[]> = {
  broadcaster: ['1'],
  moderator: ['1'],
  vip: ['1'],
  premium: ['1'],
  bits: ['1', '100', '1000', '5000'],
  subscriber: ['0'],
};
const CHANNEL_BADGES: Record<string, string[]> = { subscriber: ['0', '3', '6', '12'], bits: ['1', '100', '1000', '5000'] };

/** The badge answer's `data`: each set with its versions and their images on the CDN. */
function badgeSets(sim: { urls: { cdn: string } }, sets: Record<string, string[]>) {
  return Object.entries(sets).map(([setId, versions]) => ({
    set_id: setId,
    versions: versions.map((id) => {
      const base = `${sim.urls.cdn}/badges/v1/${setId}-${id}`;
      const title =
        setId === 'subscriber'
          ? `${id === '0' ? 'New' : `${id}-Month`} Subscriber`
          : `${setId[0].toUpperCase()}${setId.slice(1)}${id === '1' ? '' : ` ${id}`}`;
      return {
        id,
        image_url_1x: `${base}/1`,
        image_url_2x: `${base}/2`,
        image_url_4x: `${base}/3`,
        title,
        description: title,
        click_action: null,
        click_url: null,
      };
    }),
  }));
}

function emoteImages(sim: ImageHost, e: Emote) {
  const base = `${sim.urls.cdn}/emoticons/v2/${e.id}/static/light`;
  return { url_1x: `${base}/1.0`, url_2x: `${base}/2.0`, url_4x: `${base}/3.0` };
}

const SCALES = ['1.0', '2.0', '3.0'];
const THEMES = ['light', 'dark'];

function template(sim: ImageHost): string {
  return `${sim.urls.cdn}/emoticons/v2/{{id}}/{{format}}/{{theme_mode}}/{{scale}}`;
}

const byViewers = (a: Channel, b: Channel) => b.viewer_count - a.viewer_count;

export async function helixRoute(sim: HelixState, req: IncomingMessage, res: ServerResponse, url: URL, log: LogEntry): Promise<void> {
  const bucketKey = String(req.headers['client-id'] ?? 'anonymous');
  try {
    const token = authenticate(sim, req);
    const limit = sim.rate.take(`${token.clientId}:${token.userId}`);
    for (const [k, v] of Object.entries(limit.headers)) res.setHeader(k, v);
    if (!limit.ok) throw new HelixError(429, 'Too Many Requests');
    await dispatch(sim, req, res, url, token, log);
  } catch (err) {
    if (!(err instanceof BodyError)) throw err;
    if (!res.hasHeader('Ratelimit-Limit')) {
      for (const [k, v] of Object.entries(sim.rate.take(bucketKey).headers)) res.setHeader(k, v);
    }
    helixError(res, err.status, err.message);
  }
}

async function jsonBody(req: IncomingMessage, log: LogEntry): Promise<Record<string, unknown>> {
  const body = await readFormOrJson(req);
  if (body.kind !== 'json' || !isObject(body.value)) throw new BodyError(400, 'Request body must be a JSON object');
  log.body_keys = Object.keys(body.value);
  return body.value;
}

async function dispatch(sim: HelixState, req: IncomingMessage, res: ServerResponse, url: URL, token: AccessToken, log: LogEntry): Promise<void> {
  const q = url.searchParams;
  const method = req.method ?? 'GET';
  const route = `${method} ${url.pathname}`;
  const cat = sim.cat;
  switch (route) {
    case 'GET /helix/users': {
      const ids = q.getAll('id');
      const logins = q.getAll('login');
      if (ids.length + logins.length > 100) throw new BodyError(400, 'The sum of "id" and "login" parameters must not exceed 100');
      const found: Channel[] = [];
      if (ids.length + logins.length === 0) {
        const me = cat.byId.get(token.userId);
        if (me) found.push(me);
      }
      for (const id of ids) {
        const c = cat.byId.get(id);
        if (c && !found.includes(c)) found.push(c);
      }
      for (const l of logins) {
        const c = cat.byLogin.get(l.toLowerCase());
        if (c && !found.includes(c)) found.push(c);
      }
      const email = token.scopes.includes('user:read:email');
      return sendJson(res, 200, { data: found.map((c) => userJson(sim, c, email && c.id === token.userId)) });
    }
    case 'GET /helix/search/channels': {
      const query = required(q, 'query').toLowerCase();
      const liveOnly = q.get('live_only') === 'true';
      const first = parseFirst(q, 20);
      const matches = cat.channels.filter((c) => {
        if (c.id === cat.defaultUser.id && !c.is_live) return false;
        if (liveOnly) {
          return (
            c.is_live &&
            (c.login.startsWith(query) ||
              c.display_name.toLowerCase().startsWith(query) ||
              (c.game_name !== '' && c.game_name.toLowerCase().startsWith(query)))
          );
        }
        return c.login.startsWith(query) || c.display_name.toLowerCase().startsWith(query);
      });
      // The real ranking is undocumented; we put an exact login first, then live channels by viewers.
      matches.sort((a, b) => Number(b.login === query) - Number(a.login === query) || Number(b.is_live) - Number(a.is_live) || byViewers(a, b));
      const p = page(matches, 'search', q, first);
      return sendJson(res, 200, {
        data: p.data.map((c) => ({
          broadcaster_language: c.broadcaster_language,
          broadcaster_login: c.login,
          display_name: c.display_name,
          game_id: c.game_id,
          game_name: c.game_name,
          id: c.id,
          is_live: c.is_live,
          tag_ids: [],
          tags: c.tags,
          thumbnail_url: sim.urls.cdn + c.profile_image_path,
          title: c.title,
          started_at: c.is_live ? c.started_at : '',
        })),
        pagination: p.pagination,
      });
    }
    case 'GET /helix/streams': {
      const type = q.get('type') ?? 'all';
      if (type !== 'all' && type !== 'live') throw new BodyError(400, 'The parameter "type" was malformed: the value must be "all" or "live"');
      const first = parseFirst(q, 20);
      if (q.get('after') || q.get('before')) sim.viewers.pageRequested();
      const userIds = q.getAll('user_id');
      const userLogins = q.getAll('user_login').map((l) => l.toLowerCase());
      const gameIds = q.getAll('game_id');
      const langs = q.getAll('language');
      for (const [k, v] of [
        ['user_id', userIds],
        ['user_login', userLogins],
        ['game_id', gameIds],
        ['language', langs],
      ] as const) {
        if (v.length > 100) throw new BodyError(400, `The parameter "${k}" may be given at most 100 times`);
      }
      const lag = sim.playerConfig.lookupLagSeconds;
      const live = cat.channels
        .map((c) => asLookupSees(c, lag))
        .filter(
          (c) =>
            c.is_live &&
            (userIds.length + userLogins.length === 0 || userIds.includes(c.id) || userLogins.includes(c.login)) &&
            (gameIds.length === 0 || gameIds.includes(c.game_id)) &&
            (langs.length === 0 || langs.includes(c.broadcaster_language)),
        );
      live.sort(byViewers);
      const p = page(live, 'streams', q, first, true);
      return sendJson(res, 200, { data: p.data.map((c) => streamJson(sim, c)), pagination: p.pagination });
    }
    case 'GET /helix/streams/followed': {
      needScope(token, 'user:read:follows');
      const userId = required(q, 'user_id');
      if (userId !== token.userId) throw new HelixError(401, "The ID in user_id must match the user ID found in the request's OAuth token");
      const first = parseFirst(q, 100);
      if (q.get('after')) sim.viewers.pageRequested();
      const follows = cat.follows.get(userId) ?? [];
      const live = follows
        .map((f) => cat.byId.get(f.broadcaster_id))
        .filter((c): c is Channel => !!c)
        .map((c) => asLookupSees(c, sim.playerConfig.lookupLagSeconds))
        .filter((c) => c.is_live);
      live.sort(byViewers);
      const p = page(live, 'followed', q, first);
      return sendJson(res, 200, { data: p.data.map((c) => streamJson(sim, c)), pagination: p.pagination });
    }
    case 'GET /helix/channels/followers': {
      const broadcasterId = required(q, 'broadcaster_id');
      const ch = cat.byId.get(broadcasterId);
      if (!ch) throw new BodyError(400, 'The parameter "broadcaster_id" was malformed: the broadcaster does not exist');
      const first = parseFirst(q, 20);
      const userId = q.get('user_id');
      // Only the broadcaster (or a moderator) with moderator:read:followers sees the list; anyone
      // else gets the total with an empty list.
      const mayList = token.userId === broadcasterId && token.scopes.includes('moderator:read:followers');
      if (userId && !mayList) throw new HelixError(401, 'Missing scope: moderator:read:followers');
      if (!mayList) return sendJson(res, 200, { total: ch.follower_total, data: [], pagination: {} });
      const all = followersOf(sim, ch);
      const list = userId ? all.filter((f) => f.user_id === userId) : all;
      const p = page(list, 'followers', q, first);
      return sendJson(res, 200, { total: ch.follower_total, data: p.data, pagination: p.pagination });
    }
    case 'GET /helix/chat/badges/global':
      return sendJson(res, 200, { data: badgeSets(sim, GLOBAL_BADGES) });
    case 'GET /helix/chat/badges': {
      required(q, 'broadcaster_id');
      return sendJson(res, 200, { data: badgeSets(sim, CHANNEL_BADGES) });
    }
    case 'GET /helix/chat/emotes/global':
      return sendJson(res, 200, {
        data: cat.globalEmotes.map((e) => ({
          id: e.id,
          name: e.name,
          images: emoteImages(sim, e),
          format: e.format,
          scale: SCALES,
          theme_mode: THEMES,
        })),
        template: template(sim),
      });
    case 'GET /helix/chat/emotes': {
      const broadcasterId = required(q, 'broadcaster_id');
      const list = cat.channelEmotes.get(broadcasterId) ?? [];
      return sendJson(res, 200, {
        data: list.map((e) => ({
          id: e.id,
          name: e.name,
          images: emoteImages(sim, e),
          tier: e.tier,
          emote_type: e.emote_type,
          emote_set_id: e.emote_set_id,
          format: e.format,
          scale: SCALES,
          theme_mode: THEMES,
        })),
        template: template(sim),
      });
    }
    case 'GET /helix/chat/emotes/user': {
      needScope(token, 'user:read:emotes');
      const userId = required(q, 'user_id');
      if (userId !== token.userId) throw new HelixError(401, "The ID in user_id must match the user ID found in the request's OAuth token");
      let list = emotesOf(cat, userId);
      const forced = q.get('broadcaster_id');
      if (forced) {
        const extra = (cat.channelEmotes.get(forced) ?? []).filter((e) => e.emote_type === 'follower' && !list.includes(e));
        list = [...list, ...extra];
      }
      // The page size of this endpoint is undocumented (it has no `first`); we choose 100.
      const p = page(list, 'user-emotes', q, 100);
      return sendJson(res, 200, {
        data: p.data.map((e) => ({
          id: e.id,
          name: e.name,
          emote_type: e.emote_type,
          emote_set_id: e.emote_set_id,
          owner_id: e.owner_id,
          format: e.format,
          scale: SCALES,
          theme_mode: THEMES,
        })),
        template: template(sim),
        pagination: p.pagination,
      });
    }
    case 'POST /helix/eventsub/subscriptions': {
      const body = await jsonBody(req, log);
      const r = sim.eventsub.subscriptions.create(token, body);
      return sendJson(res, r.status, r.body);
    }
    case 'DELETE /helix/eventsub/subscriptions': {
      const id = required(q, 'id');
      const status = sim.eventsub.subscriptions.remove(token, id);
      if (status === 404) throw new BodyError(404, 'subscription not found');
      res.writeHead(204).end();
      return;
    }
    case 'GET /helix/eventsub/subscriptions':
      return sendJson(res, 200, sim.eventsub.subscriptions.list(token, q));
    case 'POST /helix/chat/messages': {
      needScope(token, 'user:write:chat');
      const body = await jsonBody(req, log);
      const r = sim.chat.sendFromUser(token, body);
      return sendJson(res, r.status, r.body);
    }
  }
  if (KNOWN_PATHS.has(url.pathname)) throw new BodyError(405, `method ${method} is not allowed here`);
  throw new BodyError(404, 'Not Found');
}

const KNOWN_PATHS = new Set([
  '/helix/users',
  '/helix/search/channels',
  '/helix/streams',
  '/helix/streams/followed',
  '/helix/channels/followers',
  '/helix/chat/emotes/global',
  '/helix/chat/emotes',
  '/helix/chat/emotes/user',
  '/helix/eventsub/subscriptions',
  '/helix/chat/messages',
  '/helix/chat/badges/global',
  '/helix/chat/badges',
]);

/** Followers of a channel: catalogue users first, then made-up viewers, newest first. */
function followersOf(sim: Pick<HelixState, 'cat'>, ch: Channel) {
  const out: { user_id: string; user_login: string; user_name: string; followed_at: string }[] = [];
  const users = sim.cat.channels.filter((c) => c.id !== ch.id);
  const n = Math.min(ch.follower_total, 5000);
  const now = Date.now();
  for (let i = 0; i < n; i++) {
    const u = i < users.length ? users[(i * 7 + 3) % users.length] : null;
    out.push({
      user_id: u ? u.id : String(900_000_000 + i),
      user_login: u ? u.login : `viewer${i}`,
      user_name: u ? u.display_name : `Viewer${i}`,
      followed_at: new Date(now - (i + 1) * 3_600_000).toISOString().replace(/\.\d{3}Z$/, 'Z'),
    });
  }
  return out;
}
