/** Typed client of the simulator's control interface (see simulator/README.md). */
export interface Fault {
  host: 'api' | 'identity' | 'eventsub' | 'player' | 'cdn';
  path: string;
  method?: string;
  count?: number;
  mode?: 'status' | 'hang' | 'garbage' | 'delay';
  status?: number;
  body?: unknown;
  /** `delay`: seconds before the request is answered as usual. */
  seconds?: number;
}

export interface Outage {
  host: Fault['host'];
  /** `refuse`: connections cut without an answer; `503`/`429`: every request answered so. */
  mode: 'refuse' | '503' | '429';
  seconds: number;
}

export interface MintedToken {
  access_token: string;
  refresh_token: string;
  expires_in: number;
  scope: string[];
  token_type: 'bearer';
  user_id: string;
  login: string;
}

export interface ChannelSummary {
  id: string;
  login: string;
  display_name: string;
  is_live: boolean;
  viewer_count: number;
  follower_total: number;
  started_at: string;
  game_id: string;
  game_name: string;
  title: string;
  chat_rate: number;
}

export interface LoggedRequest {
  time: string;
  host: string;
  method: string;
  path: string;
  query: Record<string, string[]>;
  headers: string[];
  body_keys?: string[];
  status: number;
}

export interface SessionInfo {
  id: string;
  status: string;
  /** The EventSub listener the session's socket is on: `home` or the other `cell`. */
  listener: 'home' | 'cell';
  user_id: string | null;
  connected_at: string;
  keepalive_timeout_seconds: number;
  stalled: boolean;
  subscriptions: string[];
}

export interface SubscriptionLogEntry {
  time: string;
  action: 'create' | 'delete' | 'revoke' | 'disable';
  http_status?: number;
  subscription_id: string | null;
  type: string | null;
  condition: { broadcaster_user_id?: string; user_id?: string } | null;
  session_id: string | null;
  message?: string;
}

/**
 * One channel's players: frames loaded and unloaded, and, once a live frame has reported, that
 * frame's size in CSS pixels, whether it plays (the service's size and visibility rule met, or
 * clicked) and whether it is muted.
 */
export interface PlayerSummary {
  constructed: number;
  destroyed: number;
  width?: number;
  height?: number;
  playing?: boolean;
  muted?: boolean;
  visible?: boolean;
  /** Video pictures decoded at the frame's last report (-1: its engine cannot say). */
  decoded?: number;
  /** When the frame first reported a decoded picture, ms since the epoch (0: not yet). */
  firstPictureAt?: number;
}

export class ControlError extends Error {
  constructor(
    public status: number,
    message: string,
  ) {
    super(message);
  }
}

export class ControlClient {
  constructor(public readonly base: string) {}

  async call<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as T & { error?: string };
    if (!res.ok) throw new ControlError(res.status, `${method} ${path}: ${json.error ?? res.status}`);
    return json;
  }

  reset() {
    return this.call('POST', '/reset');
  }
  state() {
    return this.call<{ ports: Record<string, number>; clientId: string; defaultUser: { id: string; login: string } }>('GET', '/state');
  }
  deviceCodes() {
    return this.call<{ user_code: string; status: string; scopes: string[] }[]>('GET', '/device-codes');
  }
  approve(userCode?: string, userId?: string) {
    return this.call('POST', '/device-codes/approve', { user_code: userCode, user_id: userId });
  }
  deny(userCode?: string) {
    return this.call('POST', '/device-codes/deny', { user_code: userCode });
  }
  expire(userCode?: string) {
    return this.call('POST', '/device-codes/expire', { user_code: userCode });
  }
  mintToken(o: { userId?: string; scopes?: string[]; expiresIn?: number } = {}) {
    return this.call<MintedToken>('POST', '/tokens', { user_id: o.userId, scopes: o.scopes, expires_in: o.expiresIn });
  }
  setDeviceEndAnswers(endAnswers: 'invalid_device_code' | 'rfc8628') {
    return this.call<{ end_answers: string }>('POST', '/device-codes/config', { end_answers: endAnswers });
  }
  startOutage(o: Outage) {
    return this.call<{ ok: true; until: string }>('POST', '/outages', o);
  }
  endOutages() {
    return this.call('DELETE', '/outages');
  }
  outages() {
    return this.call<{ host: string; mode: string; until: string }[]>('GET', '/outages');
  }
  expireTokens(accessToken?: string) {
    return this.call('POST', '/tokens/expire', { access_token: accessToken });
  }
  defaultUser() {
    return this.call<Record<string, unknown> & { id: string; login: string }>('GET', '/users/default');
  }
  /** A user whose emotes fill several pages of the user emotes answer. */
  emoteCollector() {
    return this.call<Record<string, unknown> & { id: string; login: string }>('GET', '/users/emote-collector');
  }
  /** Moves a live channel's viewer count now, or just before the next page request with a cursor. */
  moveViewers(idOrLogin: string, viewerCount: number, o: { beforeNextPage?: boolean } = {}) {
    return this.call<ChannelSummary>('POST', `/channels/${encodeURIComponent(idOrLogin)}/viewers`, {
      viewer_count: viewerCount,
      before_next_page: o.beforeNextPage,
    });
  }
  /** How fast viewer counts drift by themselves, in percent a minute (0 holds them still). */
  setViewerDrift(percentPerMinute: number) {
    return this.call('POST', '/viewers/drift', { percent_per_minute: percentPerMinute });
  }
  channels(live?: boolean) {
    return this.call<ChannelSummary[]>('GET', live === undefined ? '/channels' : `/channels?live=${live}`);
  }
  channel(idOrLogin: string) {
    return this.call<ChannelSummary>('GET', `/channels/${encodeURIComponent(idOrLogin)}`);
  }
  setChannel(idOrLogin: string, patch: Partial<Omit<ChannelSummary, 'id' | 'login' | 'display_name' | 'chat_rate'>>) {
    return this.call<ChannelSummary>('PATCH', `/channels/${encodeURIComponent(idOrLogin)}`, patch);
  }
  /** The channel raids `to` (id or login): its stream ends and `channel.raid` goes to the sessions watching it. */
  raid(fromIdOrLogin: string, to: string, viewers?: number) {
    return this.call<{ delivered: number; event: Record<string, unknown> }>('POST', `/channels/${encodeURIComponent(fromIdOrLogin)}/raid`, {
      to,
      viewers,
    });
  }
  setChatRate(rate: number, broadcasterId?: string) {
    return this.call('POST', '/chat/rate', { rate, broadcaster_id: broadcasterId });
  }
  injectChat(msg: {
    broadcaster_id: string;
    text: string;
    chatter_user_id?: string;
    color?: string;
    badges?: unknown;
    reply_parent_message_id?: string;
    event?: Record<string, unknown>;
  }) {
    return this.call<{ message_id: string; delivered: number }>('POST', '/chat/messages', msg);
  }
  /** A moderator deletes one of the channel's latest messages (`channel.chat.message_delete`). */
  deleteChatMessage(broadcasterId: string, messageId: string) {
    return this.call<{ delivered: number }>('POST', '/chat/delete', { broadcaster_id: broadcasterId, message_id: messageId });
  }
  /** A moderator bans or times out a user (`channel.chat.clear_user_messages`). */
  clearChatUser(broadcasterId: string, userId: string) {
    return this.call<{ delivered: number }>('POST', '/chat/clear-user', { broadcaster_id: broadcasterId, user_id: userId });
  }
  /** A moderator clears the chat (`channel.chat.clear`). */
  clearChat(broadcasterId: string) {
    return this.call<{ delivered: number }>('POST', '/chat/clear', { broadcaster_id: broadcasterId });
  }
  /** One `channel.chat.notification` of the given notice type. */
  sendNotice(n: {
    broadcaster_id: string;
    notice_type: string;
    chatter_user_id?: string;
    text?: string;
    color?: string;
    announcement_color?: string;
  }) {
    return this.call<{ message_id: string; delivered: number }>('POST', '/chat/notifications', n);
  }
  /** Bans the reader from the channel's chat: their chat subscriptions there are revoked with `chat_user_banned`. */
  banFromChat(broadcasterId: string, userId: string) {
    return this.call<{ revoked: number }>('POST', '/chat/ban', { broadcaster_id: broadcasterId, user_id: userId });
  }
  unbanFromChat(broadcasterId: string, userId: string) {
    return this.call('DELETE', '/chat/ban', { broadcaster_id: broadcasterId, user_id: userId });
  }
  /** The user's subscription cost now, the highest it has been since reset, and the limit. */
  subscriptionCost(userId: string) {
    return this.call<{ total_cost: number; peak_total_cost: number; max_total_cost: number }>(
      'GET',
      `/eventsub/cost?user_id=${encodeURIComponent(userId)}`,
    );
  }
  sessions() {
    return this.call<SessionInfo[]>('GET', '/eventsub/sessions');
  }
  dropSocket(sessionId = 'latest', code?: number, reason?: string) {
    return this.call('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/drop`, { code, reason });
  }
  stallSocket(sessionId = 'latest', stalled = true) {
    return this.call('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/stall`, { stalled });
  }
  /** `session_reconnect` to the other listener (default), as the service does, or to the same one. */
  sendReconnect(sessionId = 'latest', listener: 'other' | 'same' = 'other') {
    return this.call<{ reconnect_url: string }>('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/reconnect`, { listener });
  }
  sendFrame(sessionId: string, frame: unknown) {
    return this.call('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/frame`, { frame });
  }
  resendLast(sessionId = 'latest') {
    return this.call('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/resend`);
  }
  revoke(subscriptionId: string, status?: string) {
    return this.call('POST', `/eventsub/subscriptions/${encodeURIComponent(subscriptionId)}/revoke`, { status });
  }
  subscriptions() {
    return this.call<
      (Record<string, unknown> & { id: string; status: string; type: string; condition: { broadcaster_user_id: string; user_id: string } })[]
    >('GET', '/eventsub/subscriptions');
  }
  subscriptionLog() {
    return this.call<SubscriptionLogEntry[]>('GET', '/eventsub/log');
  }
  addFault(f: Fault) {
    return this.call<{ id: number }>('POST', '/faults', f);
  }
  clearFaults() {
    return this.call('DELETE', '/faults');
  }
  requests(filter: { host?: string; path?: string; method?: string } = {}) {
    const q = new URLSearchParams(Object.entries(filter).filter(([, v]) => v) as [string, string][]);
    return this.call<LoggedRequest[]>('GET', `/requests${q.size ? `?${q}` : ''}`);
  }
  clearRequests() {
    return this.call('DELETE', '/requests');
  }
  players() {
    return this.call<Record<string, PlayerSummary>>('GET', '/players');
  }
  /**
   * How the player frames behave: refuse an unmute; say a stream's end as `offline` or as pause +
   * `ended` (then nothing when it returns); how far the streams lookup lags behind a channel going
   * live or offline; and `hostile`, a player script that tries every way out of its page.
   */
  setPlayerConfig(cfg: { refuseUnmute?: boolean; endsWith?: 'offline' | 'ended'; lookupLagSeconds?: number; hostile?: boolean }) {
    return this.call('POST', '/players/config', cfg);
  }
  /** The hostile player script's reports of its attempts (`hostile` mode). */
  escapes() {
    return this.call('GET', '/players/escapes');
  }
  /** What the playing players' test stream has sent: bytes per second per player, bytes so far, open feeds. */
  playerFeed() {
    return this.call<{ rate: number; sent: number; open: number }>('GET', '/players/feed');
  }
}

/**
 * The channels no other channel's login starts with: searching for one of them lists it alone or
 * first, so a test or benchmark that opens channels from the search picks the one it means.
 */
export function searchDistinct<T extends { login: string }>(channels: T[]): T[] {
  return channels.filter((c) => !channels.some((o) => o !== c && o.login.startsWith(c.login)));
}
