/** Typed client of the simulator's control interface (see simulator/README.md). */
export interface Fault {
  host: 'api' | 'identity' | 'eventsub' | 'player' | 'cdn';
  path: string;
  method?: string;
  count?: number;
  mode?: 'status' | 'hang' | 'garbage';
  status?: number;
  body?: unknown;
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
}

export class ControlError extends Error {
  constructor(public status: number, message: string) {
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

  reset() { return this.call('POST', '/reset'); }
  state() { return this.call<{ ports: Record<string, number>; clientId: string; defaultUser: { id: string; login: string } }>('GET', '/state'); }
  deviceCodes() { return this.call<{ user_code: string; status: string; scopes: string[] }[]>('GET', '/device-codes'); }
  approve(userCode?: string, userId?: string) { return this.call('POST', '/device-codes/approve', { user_code: userCode, user_id: userId }); }
  deny(userCode?: string) { return this.call('POST', '/device-codes/deny', { user_code: userCode }); }
  expire(userCode?: string) { return this.call('POST', '/device-codes/expire', { user_code: userCode }); }
  mintToken(o: { userId?: string; scopes?: string[]; expiresIn?: number } = {}) {
    return this.call<MintedToken>('POST', '/tokens', { user_id: o.userId, scopes: o.scopes, expires_in: o.expiresIn });
  }
  expireTokens(accessToken?: string) { return this.call('POST', '/tokens/expire', { access_token: accessToken }); }
  defaultUser() { return this.call<Record<string, unknown> & { id: string; login: string }>('GET', '/users/default'); }
  channels(live?: boolean) { return this.call<ChannelSummary[]>('GET', live === undefined ? '/channels' : `/channels?live=${live}`); }
  channel(idOrLogin: string) { return this.call<ChannelSummary>('GET', `/channels/${encodeURIComponent(idOrLogin)}`); }
  setChannel(idOrLogin: string, patch: Partial<Omit<ChannelSummary, 'id' | 'login' | 'display_name' | 'chat_rate'>>) {
    return this.call<ChannelSummary>('PATCH', `/channels/${encodeURIComponent(idOrLogin)}`, patch);
  }
  setChatRate(rate: number, broadcasterId?: string) { return this.call('POST', '/chat/rate', { rate, broadcaster_id: broadcasterId }); }
  injectChat(msg: { broadcaster_id: string; text: string; chatter_user_id?: string; color?: string; badges?: unknown; reply_parent_message_id?: string; event?: Record<string, unknown> }) {
    return this.call<{ message_id: string; delivered: number }>('POST', '/chat/messages', msg);
  }
  sessions() { return this.call<SessionInfo[]>('GET', '/eventsub/sessions'); }
  dropSocket(sessionId = 'latest', code?: number, reason?: string) {
    return this.call('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/drop`, { code, reason });
  }
  stallSocket(sessionId = 'latest', stalled = true) {
    return this.call('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/stall`, { stalled });
  }
  sendReconnect(sessionId = 'latest') {
    return this.call<{ reconnect_url: string }>('POST', `/eventsub/sessions/${encodeURIComponent(sessionId)}/reconnect`);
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
  subscriptions() { return this.call<(Record<string, unknown> & { id: string; status: string; condition: { broadcaster_user_id: string; user_id: string } })[]>('GET', '/eventsub/subscriptions'); }
  subscriptionLog() { return this.call<SubscriptionLogEntry[]>('GET', '/eventsub/log'); }
  addFault(f: Fault) { return this.call<{ id: number }>('POST', '/faults', f); }
  clearFaults() { return this.call('DELETE', '/faults'); }
  requests(filter: { host?: string; path?: string; method?: string } = {}) {
    const q = new URLSearchParams(Object.entries(filter).filter(([, v]) => v) as [string, string][]);
    return this.call<LoggedRequest[]>('GET', `/requests${q.size ? `?${q}` : ''}`);
  }
  clearRequests() { return this.call('DELETE', '/requests'); }
  players() { return this.call<Record<string, PlayerSummary>>('GET', '/players'); }
  setPlayerConfig(cfg: { refuseUnmute?: boolean }) { return this.call('POST', '/players/config', cfg); }
}
