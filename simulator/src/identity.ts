import type { IncomingMessage, ServerResponse } from 'node:http';
import { BodyError, identityError, readFormOrJson, sendJson } from './http.js';
import type { AuthStore, DeviceCode } from './auth.js';
import { REFRESH_IDLE_MS } from './auth.js';
import type { Catalogue } from './catalogue.js';
import type { ResolvedOptions, Urls } from './config.js';

/** Who a device code approved without a user signs in: the catalogue's default user. */
export interface ApprovalState {
  readonly cat: Pick<Catalogue, 'defaultUser'>;
}

/**
 * What the identity host reads of the simulator: its client id, the device-flow options, the
 * catalogue's users and its own address; what it changes: the token and device-code store.
 */
export interface IdentityState extends ApprovalState {
  readonly clientId: string;
  readonly auth: AuthStore;
  readonly opts: Readonly<Pick<ResolvedOptions, 'autoApproveSeconds' | 'deviceExpiresIn' | 'deviceInterval' | 'deviceEndAnswers'>>;
  readonly cat: Pick<Catalogue, 'byId' | 'defaultUser'>;
  readonly urls: Pick<Urls, 'identity'>;
}

export const DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code';

const KNOWN_SCOPES = new Set([
  'analytics:read:extensions',
  'analytics:read:games',
  'bits:read',
  'channel:bot',
  'channel:edit:commercial',
  'channel:manage:broadcast',
  'channel:manage:moderators',
  'channel:manage:polls',
  'channel:manage:predictions',
  'channel:manage:raids',
  'channel:manage:redemptions',
  'channel:manage:vips',
  'channel:moderate',
  'channel:read:editors',
  'channel:read:goals',
  'channel:read:hype_train',
  'channel:read:polls',
  'channel:read:predictions',
  'channel:read:redemptions',
  'channel:read:subscriptions',
  'channel:read:vips',
  'chat:edit',
  'chat:read',
  'clips:edit',
  'moderation:read',
  'moderator:manage:announcements',
  'moderator:manage:banned_users',
  'moderator:manage:chat_messages',
  'moderator:read:chatters',
  'moderator:read:followers',
  'user:bot',
  'user:edit',
  'user:edit:follows',
  'user:manage:blocked_users',
  'user:manage:chat_color',
  'user:manage:whispers',
  'user:read:blocked_users',
  'user:read:broadcast',
  'user:read:chat',
  'user:read:email',
  'user:read:emotes',
  'user:read:follows',
  'user:read:moderated_channels',
  'user:read:subscriptions',
  'user:write:chat',
  'whispers:read',
]);

async function readForm(req: IncomingMessage): Promise<URLSearchParams> {
  const body = await readFormOrJson(req);
  if (body.kind === 'form') return body.fields;
  if (body.kind === 'empty') return new URLSearchParams();
  // The service reads form bodies only; JSON is not a form.
  throw new BodyError(400, 'missing client id');
}

function parseScopes(raw: string | null): string[] | string {
  const scopes = (raw ?? '').split(' ').filter((s) => s.length > 0);
  for (const s of scopes) if (!KNOWN_SCOPES.has(s)) return s;
  return scopes;
}

export async function identityRoute(
  sim: IdentityState,
  req: IncomingMessage,
  res: ServerResponse,
  url: URL,
  log: { body_keys?: string[] },
): Promise<void> {
  const path = url.pathname;
  if (path === '/oauth2/validate') {
    if (req.method !== 'GET') return identityError(res, 405, 'method not allowed');
    return validate(sim, req, res);
  }
  if (path === '/activate') return activationPage(sim, req, res, url);
  if (!['/oauth2/device', '/oauth2/token', '/oauth2/revoke'].includes(path)) {
    return identityError(res, 404, 'Not Found');
  }
  if (req.method !== 'POST') return identityError(res, 405, 'method not allowed');
  const form = await readForm(req);
  log.body_keys = [...new Set(form.keys())];
  const clientId = form.get('client_id');
  if (!clientId) return identityError(res, 400, 'missing client id');
  if (clientId !== sim.clientId) return identityError(res, 400, 'invalid client');
  if (path === '/oauth2/device') return device(sim, res, form);
  if (path === '/oauth2/revoke') return revoke(sim, res, form);
  const grant = form.get('grant_type');
  if (grant === DEVICE_GRANT) return deviceGrant(sim, res, form);
  if (grant === 'refresh_token') return refreshGrant(sim, res, form);
  return identityError(res, 400, 'unsupported grant type');
}

function device(sim: IdentityState, res: ServerResponse, form: URLSearchParams): void {
  const scopes = parseScopes(form.get('scopes'));
  if (typeof scopes === 'string') return identityError(res, 400, `invalid scope requested: '${scopes}'`);
  const dc = sim.auth.newDeviceCode(sim.clientId, scopes, sim.opts.deviceExpiresIn);
  if (sim.opts.autoApproveSeconds > 0) {
    dc.timer = setTimeout(() => {
      dc.timer = null;
      approveDevice(sim, dc, null);
    }, sim.opts.autoApproveSeconds * 1000);
    dc.timer.unref();
  }
  sendJson(res, 200, {
    device_code: dc.deviceCode,
    expires_in: sim.opts.deviceExpiresIn,
    interval: sim.opts.deviceInterval,
    user_code: dc.userCode,
    verification_uri: `${sim.urls.identity}/activate?public=true&device-code=${dc.userCode}`,
  });
}

export function approveDevice(sim: ApprovalState, dc: DeviceCode, userId: string | null): boolean {
  if (dc.status !== 'pending' || Date.now() >= dc.expiresAt) return false;
  dc.status = 'approved';
  dc.userId = userId ?? sim.cat.defaultUser.id;
  return true;
}

function deviceGrant(sim: IdentityState, res: ServerResponse, form: URLSearchParams): void {
  const dc = sim.auth.devices.get(form.get('device_code') ?? '');
  if (!dc || dc.status === 'redeemed') return identityError(res, 400, 'invalid device code');
  const now = Date.now();
  // The real service does not document expiry, denial or polling too fast. By default a denied or
  // expired code answers "invalid device code" (its answer to a code it no longer knows); the
  // `rfc8628` mode answers the RFC 8628 codes instead, in the service's `{status, message}` shape.
  const rfc = sim.opts.deviceEndAnswers === 'rfc8628';
  if (dc.status === 'expired' || now >= dc.expiresAt) {
    dc.status = 'expired';
    return identityError(res, 400, rfc ? 'expired_token' : 'invalid device code');
  }
  if (dc.status === 'denied') return identityError(res, 400, rfc ? 'access_denied' : 'invalid device code');
  const tooSoon = dc.lastPollAt > 0 && now - dc.lastPollAt < sim.opts.deviceInterval * 1000 * 0.9;
  dc.lastPollAt = now;
  if (tooSoon) return identityError(res, 400, 'slow_down');
  if (dc.status === 'pending') return identityError(res, 400, 'authorization_pending');
  dc.status = 'redeemed';
  const { access, refreshToken, expiresIn } = sim.auth.mint(dc.clientId, dc.userId!, dc.scopes);
  sendJson(res, 200, {
    access_token: access.token,
    expires_in: expiresIn,
    refresh_token: refreshToken,
    scope: access.scopes,
    token_type: 'bearer',
  });
}

function refreshGrant(sim: IdentityState, res: ServerResponse, form: URLSearchParams): void {
  const rt = sim.auth.refresh.get(form.get('refresh_token') ?? '');
  const now = Date.now();
  if (!rt || rt.used || rt.clientId !== sim.clientId || now - rt.lastUsedAt > REFRESH_IDLE_MS) {
    return identityError(res, 400, 'Invalid refresh token');
  }
  // Public clients' refresh tokens are one-time: every refresh rotates it.
  rt.used = true;
  sim.auth.refresh.delete(rt.token);
  const { access, refreshToken, expiresIn } = sim.auth.mint(rt.clientId, rt.userId, rt.scopes);
  sendJson(res, 200, {
    access_token: access.token,
    expires_in: expiresIn,
    refresh_token: refreshToken,
    scope: access.scopes,
    token_type: 'bearer',
  });
}

function revoke(sim: IdentityState, res: ServerResponse, form: URLSearchParams): void {
  const token = form.get('token') ?? '';
  const at = sim.auth.access.get(token);
  if (!at) return identityError(res, 400, 'Invalid token');
  sim.auth.access.delete(token);
  res.writeHead(200).end();
}

function validate(sim: IdentityState, req: IncomingMessage, res: ServerResponse): void {
  const header = req.headers.authorization ?? '';
  const m = /^(OAuth|Bearer)\s+(\S+)$/i.exec(header);
  if (!header) return identityError(res, 401, 'missing authorization token');
  if (!m) return identityError(res, 401, 'invalid access token');
  const at = sim.auth.check(m[2]);
  if (typeof at === 'string') return identityError(res, 401, 'invalid access token');
  const user = sim.cat.byId.get(at.userId);
  sendJson(res, 200, {
    client_id: at.clientId,
    login: user?.login ?? null,
    scopes: at.scopes,
    user_id: at.userId,
    expires_in: Math.max(0, Math.floor((at.expiresAt - Date.now()) / 1000)),
  });
}

function esc(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

async function activationPage(sim: IdentityState, req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
  let message = '';
  let code = url.searchParams.get('device-code') ?? '';
  if (req.method === 'POST') {
    const form = await readForm(req);
    code = form.get('user_code') ?? '';
    const dc = sim.auth.findDevice(code);
    if (!dc || dc.status !== 'pending' || Date.now() >= dc.expiresAt) {
      message = 'That code is not valid or has expired.';
    } else if (form.get('action') === 'deny') {
      dc.status = 'denied';
      message = 'Access denied. You can close this page.';
    } else {
      approveDevice(sim, dc, null);
      message = `Approved as ${sim.cat.defaultUser.display_name}. You can close this page and return to the app.`;
    }
  }
  const page = `<!doctype html><html><head><meta charset="utf-8"><title>Activate your device</title>
<style>body{font-family:system-ui,sans-serif;background:#18181b;color:#f4f4f5;display:grid;place-items:center;height:100vh;margin:0}
main{background:#27272a;padding:32px 40px;border-radius:12px;min-width:360px;text-align:center}
.code{font:600 32px ui-monospace,monospace;letter-spacing:6px;color:#c084fc;margin:16px 0}
input{font:600 20px ui-monospace,monospace;padding:8px;text-align:center;width:14ch}
button{font-size:16px;padding:8px 20px;margin:8px;border:0;border-radius:6px;cursor:pointer}
.ok{background:#9333ea;color:#fff}.no{background:#3f3f46;color:#fff}p{color:#a1a1aa}</style></head>
<body><main><h1>Activate your device</h1>
${
  message
    ? `<p id="result">${esc(message)}</p>`
    : `<p>Confirm this code matches the one shown in the app.</p>
<form method="post" action="/activate"><div class="code"><input name="user_code" value="${esc(code)}" aria-label="Code"></div>
<button class="ok" name="action" value="approve" id="approve">Activate</button>
<button class="no" name="action" value="deny" id="deny">Deny</button></form>`
}
</main></body></html>`;
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page);
}
