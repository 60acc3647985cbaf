import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE } from '../lib/serviceConfig';
import { REQUEST_TIMEOUT_MS, ServiceClient, ServiceError } from '../lib/request';
import {
  AuthSession,
  NOTICE_LOGOUT_FAILED,
  NOTICE_NOT_SAVED,
  NOTICE_SCOPES,
  NOTICE_RETRYING,
  NOTICE_UNREACHABLE,
  RETRY_MAX_MS,
  SCOPES,
  VALIDATE_EVERY_MS,
} from './session';
import { HostStandIn } from '../../tests/support/hostStandIn';

// ---------------------------------------------------------------------------
// Fixtures: the service behind fetch, the host behind the bridge, the console.

type Reply = { status: number; body?: unknown; text?: string } | Error | ((init: RequestInit) => Promise<Response>);

interface SentRequest {
  key: string;
  url: URL;
  headers: Record<string, string>;
  form: Record<string, string>;
  at: number;
}

const USER = { id: '42', login: 'viewer', display_name: 'Viewer', profile_image_url: 'https://cdn.example/viewer.png' };
const DEVICE_ANSWER = {
  device_code: 'DEVICE-SECRET-0001',
  user_code: 'ABCD2345',
  verification_uri: 'https://id.example/activate?device-code=ABCD2345',
  expires_in: 60,
  interval: 5,
};

let routes: Map<string, Reply[]>;
let sent: SentRequest[];
let host: HostStandIn;
let logs: string[];

/** Queues answers for "METHOD /path"; the last one repeats. */
function reply(key: string, ...answers: Reply[]) {
  routes.set(key, answers);
}

function requestsTo(key: string) {
  return sent.filter((r) => r.key === key);
}

/** A reply that never comes; the request's time limit (or abort) ends it. */
const hang: Reply = (init) => new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal!.reason)));

/** A reply the test gives by hand: `held.answer(reply)`. */
function held() {
  let give!: (reply: Exclude<Reply, (...args: never[]) => unknown>) => void;
  const pending = new Promise<Exclude<Reply, (...args: never[]) => unknown>>((resolve) => (give = resolve));
  const reply: Reply = async () => {
    const answer = await pending;
    if (answer instanceof Error) throw answer;
    return new Response(answer.text ?? JSON.stringify(answer.body ?? {}), { status: answer.status });
  };
  return { reply, answer: give };
}

const OTHER_USER = { ...USER, id: '77', login: 'other', display_name: 'Other' };
const REFUSED = { status: 401, body: { status: 401, message: 'Invalid OAuth token' } };
const REFRESH_REFUSED = { status: 400, body: { status: 400, message: 'Invalid refresh token' } };
const STORED = { twitch_access_token: 'stored-access', twitch_refresh_token: 'stored-refresh' };
/** The validate endpoint's answer for a token with every scope the app asks for. */
const VALID = { status: 200, body: { client_id: SERVICE.clientId, login: 'viewer', scopes: SCOPES.split(' '), user_id: '42', expires_in: 14_000 } };

async function fakeFetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  const url = new URL(String(input));
  const key = `${init.method ?? 'GET'} ${url.pathname.replace(/^\/helix/, '')}`;
  const form = Object.fromEntries(new URLSearchParams(typeof init.body === 'string' ? init.body : ''));
  sent.push({ key, url, headers: { ...(init.headers as Record<string, string>) }, form, at: Date.now() });
  const queue = routes.get(key);
  if (!queue?.length) throw new TypeError(`no route for ${key}`);
  const answer = queue.length > 1 ? queue.shift()! : queue[0];
  if (typeof answer === 'function') return answer(init);
  if (answer instanceof Error) throw answer;
  return new Response(answer.text ?? JSON.stringify(answer.body ?? {}), { status: answer.status });
}

/** What the credential store holds. */
const stored = () => Object.fromEntries(host.tokens);
const hostCalls = (name: string) => host.calls.filter((call) => call.name === name);

function captureConsole() {
  for (const level of ['log', 'warn', 'error', 'info', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logs.push(
        `${level}: ${args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : typeof a === 'string' ? a : JSON.stringify(a))).join(' ')}`,
      );
    });
  }
}

function newSession(openUrl = vi.fn(async (_url: string) => {})) {
  const cleared = vi.fn();
  const session = new AuthSession({ onCredentialsCleared: cleared, openUrl });
  return { session, cleared, openUrl };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
/** The snapshot with the token the session hands the service client. */
const state = (session: AuthSession) => ({ ...session.getSnapshot(), token: session.currentToken() });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
  routes = new Map();
  sent = [];
  host = new HostStandIn();
  logs = [];
  localStorage.clear();
  reply('GET /oauth2/validate', VALID);
  vi.stubGlobal('fetch', vi.fn(fakeFetch));
  host.install(window);
  captureConsole();
});

afterEach(() => {
  // Whatever a test did, no secret may have reached the console.
  const secrets = [
    SERVICE.clientId,
    DEVICE_ANSWER.device_code,
    'stored-access',
    'stored-refresh',
    'fresh-access',
    'fresh-refresh',
    'polled-access',
    'polled-refresh',
  ];
  expect(logs.filter((line) => secrets.some((s) => line.includes(s)))).toEqual([]);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// ---------------------------------------------------------------------------

describe('restoreSession', () => {
  it.each([
    ['no tokens', {}],
    ['a refresh token alone', { twitch_refresh_token: 'stored-refresh' }],
  ])('with %s stays signed out and sends nothing', async (_name, tokens) => {
    host.seed(tokens);
    const { session } = newSession();
    await session.restoreSession();
    expect(sent).toEqual([]);
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(stored()).toEqual(tokens);
  });

  it('signs in with a stored token the users endpoint accepts, with the service headers, writing nothing back', async () => {
    host.seed({ twitch_access_token: 'stored-access' });
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const { session } = newSession();
    await session.restoreSession();
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'stored-access', user: USER });
    expect(requestsTo('GET /users')[0].headers).toEqual({ Authorization: 'Bearer stored-access', 'Client-Id': SERVICE.clientId });
    expect(session.currentToken()).toBe('stored-access');
    expect(hostCalls('write_token')).toEqual([]);
  });

  it('keeps a refused token stored when there is no refresh token', async () => {
    host.seed({ twitch_access_token: 'stored-access' });
    reply('GET /users', { status: 401, body: { status: 401, message: 'Invalid OAuth token' } });
    const { session, cleared } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(stored()).toEqual({ twitch_access_token: 'stored-access' });
    expect(cleared).not.toHaveBeenCalled();
  });

  it.each([
    ['with a new refresh token', { access_token: 'fresh-access', refresh_token: 'fresh-refresh' }, 'fresh-refresh'],
    ['without a refresh token, keeping the old one', { access_token: 'fresh-access' }, 'stored-refresh'],
  ])('refreshes a refused token once %s', async (_name, answer, refreshAfter) => {
    host.seed({ twitch_access_token: 'stored-access', twitch_refresh_token: 'stored-refresh' });
    reply('GET /users', { status: 401, body: { message: 'Invalid OAuth token' } }, { status: 200, body: { data: [USER] } });
    reply('POST /oauth2/token', { status: 200, body: answer });
    const { session } = newSession();
    await session.restoreSession();
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'fresh-access' });
    expect(stored()).toEqual({ twitch_access_token: 'fresh-access', twitch_refresh_token: refreshAfter });
    expect(requestsTo('POST /oauth2/token')[0].form).toEqual({
      client_id: SERVICE.clientId,
      grant_type: 'refresh_token',
      refresh_token: 'stored-refresh',
    });
    expect(logs).toEqual(['log: Access token expired, attempting refresh...', 'log: Token refreshed successfully']);
  });

  it.each([
    ['no answer', [new TypeError('Failed to fetch')], null],
    ['a 500', [{ status: 500, body: { message: 'boom' } }], null],
    ['a 503', [{ status: 503, body: { message: 'Service Unavailable' } }], null],
    ['a 429', [{ status: 429, body: { message: 'Too Many Requests' } }], null],
    ['an answer without data', [{ status: 200, body: {} }], null],
    ['an unreadable body', [{ status: 200, text: '<html>' }], null],
    ['a 401, then a refresh with no answer', [REFUSED], new TypeError('Failed to fetch')],
    ['a 401, then a refresh answered 503', [REFUSED], { status: 503, body: {} }],
  ] as Array<[string, Reply[], Reply | null]>)(
    'keeps both tokens on %s, says it is retrying, and signs in by itself once the service answers',
    async (_name, users, refresh) => {
      host.seed(STORED);
      reply('GET /users', ...users);
      if (refresh) reply('POST /oauth2/token', refresh);
      const { session, cleared } = newSession();
      void session.restoreSession();
      await advance(0);
      expect(session.getSnapshot()).toMatchObject({ isAuthenticated: false, notice: NOTICE_RETRYING });
      expect(stored()).toEqual(STORED);
      expect(cleared).not.toHaveBeenCalled();

      // The service answers again (still refusing a token it refused before).
      reply('GET /users', ...(refresh ? [REFUSED] : []), { status: 200, body: { data: [USER] } });
      reply('POST /oauth2/token', { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
      await advance(2000);
      expect(session.getSnapshot()).toMatchObject({ isAuthenticated: true, user: USER, notice: null });
      // A token the service refused is refreshed on the next try; any other stays as it was.
      expect(stored()).toEqual(refresh ? { twitch_access_token: 'fresh-access', twitch_refresh_token: 'fresh-refresh' } : STORED);
    },
  );

  it.each([
    ['a 400', REFRESH_REFUSED, 'error: Failed to refresh token'],
    ['a 401', { status: 401, body: { status: 401, message: 'invalid client' } }, 'error: Failed to refresh token'],
  ])('removes both tokens when the service refuses the refresh with %s', async (_name, answer, logged) => {
    host.seed(STORED);
    reply('GET /users', REFUSED);
    reply('POST /oauth2/token', answer);
    const { session, cleared } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot()).toMatchObject({ isAuthenticated: false, notice: null });
    expect(stored()).toEqual({});
    expect(cleared).toHaveBeenCalled();
    expect(logs).toContain(logged);
    await advance(RETRY_MAX_MS);
    expect(sent.map((r) => r.key)).toEqual(['GET /oauth2/validate', 'GET /users', 'POST /oauth2/token']);
  });

  it('tries again ever less often, at most once a minute', async () => {
    host.seed({ twitch_access_token: 'stored-access' });
    reply('GET /users', new TypeError('Failed to fetch'));
    const start = Date.now();
    const { session } = newSession();
    void session.restoreSession();
    await advance(200_000);
    expect(requestsTo('GET /users').map((r) => (r.at - start) / 1000)).toEqual([0, 2, 6, 14, 30, 62, 122, 182]);
    session.dispose();
    await advance(600_000);
    expect(requestsTo('GET /users')).toHaveLength(8);
  });

  it('gives up on a check that gets no answer in time, and tries again', async () => {
    host.seed({ twitch_access_token: 'stored-access' });
    reply('GET /users', hang);
    const { session } = newSession();
    void session.restoreSession();
    await advance(REQUEST_TIMEOUT_MS - 1);
    expect(session.getSnapshot().notice).toBeNull();
    await advance(1);
    expect(session.getSnapshot().notice).toBe(NOTICE_RETRYING);
    expect(logs.some((l) => l.startsWith('error: Auth error:'))).toBe(true);
    expect(stored()).toEqual({ twitch_access_token: 'stored-access' });
    session.dispose();
  });

  it('moves tokens left in local storage into the credential store first', async () => {
    localStorage.setItem('twitch_access_token', 'stored-access');
    localStorage.setItem('twitch_refresh_token', 'stored-refresh');
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const { session } = newSession();
    await session.restoreSession();
    expect(session.currentToken()).toBe('stored-access');
    expect(stored()).toEqual({ twitch_access_token: 'stored-access', twitch_refresh_token: 'stored-refresh' });
    expect(localStorage.length).toBe(0);
  });

  it('keeps a local-storage token the store refuses, to try again next start', async () => {
    localStorage.setItem('twitch_access_token', 'stored-access');
    host.failNext('write_token', 'unavailable', 'Credential store is locked');
    const { session } = newSession();
    await session.restoreSession();
    expect(localStorage.getItem('twitch_access_token')).toBe('stored-access');
    expect(logs).toContain('error: Could not move stored token: HostError: Credential store is locked');
  });

  it('runs once however often it is asked', async () => {
    const { session } = newSession();
    await Promise.all([session.restoreSession(), session.restoreSession()]);
    expect(hostCalls('read_tokens')).toHaveLength(1);
  });
});

// ---------------------------------------------------------------------------

describe('only the newest sign-in changes the session', () => {
  it.each([
    ['a success for another account', { status: 200, body: { data: [OTHER_USER] } }, null],
    ['no answer', new TypeError('Failed to fetch'), null],
    ['a 401 and a refused refresh', REFUSED, REFRESH_REFUSED],
    ['a 401 and a successful refresh', REFUSED, { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } }],
  ] as Array<[string, Exclude<Reply, (...args: never[]) => unknown>, Reply | null]>)(
    'disregards a start-up check that ends with %s after a code sign-in',
    async (_name, late, refresh) => {
      host.seed(STORED);
      const slow = held();
      reply('GET /users', slow.reply, { status: 200, body: { data: [USER] } });
      reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
      reply('POST /oauth2/token', { status: 200, body: { access_token: 'polled-access', refresh_token: 'polled-refresh' } });
      const { session, cleared } = newSession();
      void session.restoreSession();
      await advance(0);
      session.login();
      await advance(5000);
      expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'polled-access', user: USER });

      if (refresh) reply('POST /oauth2/token', refresh);
      slow.answer(late);
      await advance(RETRY_MAX_MS);
      expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'polled-access', user: USER, notice: null });
      expect(stored()).toEqual({ twitch_access_token: 'polled-access', twitch_refresh_token: 'polled-refresh' });
      expect(cleared).not.toHaveBeenCalled();
      // Not even a refresh is sent for it: that would use up the new sign-in's refresh token.
      expect(requestsTo('POST /oauth2/token').filter((r) => r.form.grant_type === 'refresh_token')).toEqual([]);
    },
  );
});

describe('the token owner while signed in', () => {
  /** The service client over the session, as the page's services make it. */
  let api: ServiceClient;

  async function signedIn() {
    host.seed(STORED);
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const made = newSession();
    api = new ServiceClient(made.session);
    await made.session.restoreSession();
    expect(made.session.getSnapshot().isAuthenticated).toBe(true);
    return made;
  }

  const bearer = (key: string) => requestsTo(key).map((r) => r.headers.Authorization);

  it('refreshes once for concurrent refusals and retries each call once with the new token', async () => {
    const { session } = await signedIn();
    reply('GET /streams', REFUSED, REFUSED, REFUSED, { status: 200, body: { data: [{ id: 's' }] } });
    reply('POST /oauth2/token', { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
    const answers = await Promise.all([1, 2, 3].map(() => api.request<{ data: unknown[] }>('/streams')));
    expect(answers.map((a) => a.data.length)).toEqual([1, 1, 1]);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
    expect(requestsTo('POST /oauth2/token')[0].form.refresh_token).toBe('stored-refresh');
    expect(bearer('GET /streams')).toEqual([...Array(3).fill('Bearer stored-access'), ...Array(3).fill('Bearer fresh-access')]);
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'fresh-access', user: USER });
    expect(stored()).toEqual({ twitch_access_token: 'fresh-access', twitch_refresh_token: 'fresh-refresh' });

    // A call refused with a token that was already replaced retries with the new one, no refresh.
    reply('GET /streams', { status: 200, body: { data: [] } });
    await expect(session.renewToken('stored-access')).resolves.toBe('fresh-access');
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
  });

  it('still acts for a user who signed out, with their last token, until somebody signs in; for nobody else', async () => {
    const { session } = await signedIn();
    reply('DELETE /eventsub/subscriptions', { status: 200, body: {} });
    session.logout();
    // Taking down what was set up for them (the chat's subscriptions) goes out as them ...
    await api.requestAs(USER.id, '/eventsub/subscriptions', { method: 'DELETE', query: { id: 'sub-1' } });
    expect(bearer('DELETE /eventsub/subscriptions')).toEqual(['Bearer stored-access']);
    // ... and nothing else does.
    await expect(api.request('/streams')).rejects.toMatchObject({ status: 401, message: 'Not signed in' });
    await expect(api.requestAs(OTHER_USER.id, '/streams')).rejects.toMatchObject({ status: 401, message: 'Not signed in' });

    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', { status: 200, body: { access_token: 'polled-access', refresh_token: 'polled-refresh' } });
    reply('GET /users', { status: 200, body: { data: [OTHER_USER] } });
    session.login();
    await advance(5_000);
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'polled-access', user: OTHER_USER });
    await expect(api.requestAs(USER.id, '/eventsub/subscriptions', { method: 'DELETE' })).rejects.toMatchObject({ status: 401 });
    expect(bearer('DELETE /eventsub/subscriptions')).toHaveLength(1);
    session.dispose();
  });

  it('does not repeat a call twice: a second refusal is the answer', async () => {
    await signedIn();
    reply('GET /streams', REFUSED);
    reply('POST /oauth2/token', { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
    await expect(api.request('/streams')).rejects.toMatchObject({ status: 401 });
    expect(requestsTo('GET /streams')).toHaveLength(2);
  });

  it.each([
    ['Missing required scope user:read:follows', 0],
    ['missing required scope user:write:chat', 0],
    ['Invalid OAuth token', 1],
  ])('refreshes for a 401 saying "%s" only when it is about the token', async (message, refreshes) => {
    const { session } = await signedIn();
    reply('GET /streams/followed', { status: 401, body: { error: 'Unauthorized', status: 401, message } });
    reply('POST /oauth2/token', { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
    await expect(api.request('/streams/followed')).rejects.toMatchObject({ status: 401 });
    expect(requestsTo('POST /oauth2/token')).toHaveLength(refreshes);
    expect(session.getSnapshot().isAuthenticated).toBe(true);
  });

  it('ends the session like a sign-out when the service refuses the refresh', async () => {
    const { session, cleared } = await signedIn();
    reply('POST /chat/messages', REFUSED);
    reply('POST /oauth2/token', REFRESH_REFUSED);
    await expect(api.request('/chat/messages', { method: 'POST', body: {} })).rejects.toBeInstanceOf(ServiceError);
    expect(state(session)).toMatchObject({ isAuthenticated: false, token: null, user: null });
    expect(stored()).toEqual({});
    expect(cleared).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no answer', new TypeError('Failed to fetch')],
    ['a 503', { status: 503, body: {} }],
    ['a 429', { status: 429, body: {} }],
  ] as Array<[string, Reply]>)('keeps the session and both tokens when the refresh meets %s', async (_name, answer) => {
    const { session, cleared } = await signedIn();
    reply('GET /streams', REFUSED);
    reply('POST /oauth2/token', answer);
    await expect(api.request('/streams')).rejects.toMatchObject({ status: 401 });
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'stored-access' });
    expect(stored()).toEqual(STORED);
    expect(cleared).not.toHaveBeenCalled();
  });

  it('disregards a refresh that ends after the user signed out', async () => {
    const { session } = await signedIn();
    const slow = held();
    reply('GET /streams', REFUSED);
    reply('POST /oauth2/token', slow.reply);
    const call = api.request('/streams');
    await advance(0);
    session.logout();
    slow.answer({ status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
    await expect(call).rejects.toMatchObject({ status: 401 });
    await advance(0);
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(stored()).toEqual({});
  });

  it('checks the token hourly with the validate endpoint, renewing it on the way', async () => {
    const { session } = await signedIn();
    reply('GET /oauth2/validate', REFUSED, VALID);
    reply('POST /oauth2/token', { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
    await advance(VALIDATE_EVERY_MS - 1);
    expect(requestsTo('GET /oauth2/validate')).toHaveLength(1);
    await advance(1);
    expect(requestsTo('GET /oauth2/validate').map((r) => r.headers.Authorization)).toEqual(['OAuth stored-access', 'OAuth stored-access']);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'fresh-access' });
    await advance(VALIDATE_EVERY_MS);
    expect(requestsTo('GET /oauth2/validate').at(-1)!.headers.Authorization).toBe('OAuth fresh-access');

    // The next hour the refresh is refused: the session ends.
    reply('GET /oauth2/validate', REFUSED);
    reply('POST /oauth2/token', REFRESH_REFUSED);
    await advance(VALIDATE_EVERY_MS);
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(stored()).toEqual({});
  });
});

describe("the validate endpoint's answer", () => {
  const needed = SCOPES.split(' ');
  const valid = (scopes: unknown) => ({ status: 200, body: { ...VALID.body, scopes } });
  it.each([
    ['every scope the app needs', valid(needed), { signedIn: true, notice: null, refreshes: 0, stored: STORED }],
    ['more scopes than it needs', valid([...needed, 'channel:read:polls']), { signedIn: true, notice: null, refreshes: 0, stored: STORED }],
    ['a scope missing', valid(needed.filter((s) => s !== 'user:write:chat')), { signedIn: false, notice: NOTICE_SCOPES, refreshes: 0, stored: {} }],
    ['no scopes', valid([]), { signedIn: false, notice: NOTICE_SCOPES, refreshes: 0, stored: {} }],
    [
      'a 401',
      REFUSED,
      { signedIn: true, notice: null, refreshes: 1, stored: { twitch_access_token: 'fresh-access', twitch_refresh_token: 'fresh-refresh' } },
    ],
    ['a 500', { status: 500, body: {} }, { signedIn: false, notice: NOTICE_RETRYING, refreshes: 0, stored: STORED }],
    ['no scopes list', { status: 200, body: { client_id: 'x' } }, { signedIn: false, notice: NOTICE_RETRYING, refreshes: 0, stored: STORED }],
    ['no answer', new TypeError('Failed to fetch'), { signedIn: false, notice: NOTICE_RETRYING, refreshes: 0, stored: STORED }],
  ] as Array<[string, Reply, { signedIn: boolean; notice: string | null; refreshes: number; stored: Record<string, string> }]>)(
    'at start-up with %s',
    async (_, answer, expected) => {
      host.seed(STORED);
      reply('GET /oauth2/validate', answer, VALID);
      reply('GET /users', { status: 200, body: { data: [USER] } });
      reply('POST /oauth2/token', { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
      const { session } = newSession();
      void session.restoreSession();
      await advance(0);
      expect(session.getSnapshot()).toMatchObject({ isAuthenticated: expected.signedIn, notice: expected.notice });
      expect(requestsTo('POST /oauth2/token')).toHaveLength(expected.refreshes);
      expect(stored()).toEqual(expected.stored);
      session.dispose();
    },
  );

  it('asks for a new sign-in once: a new sign-in still without the scope is used as it is', async () => {
    host.seed(STORED);
    const lacking = { status: 200, body: { ...VALID.body, scopes: ['user:read:follows'] } };
    reply('GET /oauth2/validate', lacking);
    reply('GET /users', { status: 200, body: { data: [USER] } });
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', { status: 200, body: { access_token: 'polled-access', refresh_token: 'polled-refresh' } });
    const { session } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot()).toMatchObject({ isAuthenticated: false, notice: NOTICE_SCOPES });

    session.login();
    await advance(5_000);
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'polled-access', notice: null });
    await advance(VALIDATE_EVERY_MS);
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'polled-access' });
    expect(logs).toContain('warn: Signed in without the permissions user:read:chat user:write:chat user:read:emotes');
    session.dispose();
  });
});

describe('a sign-in the store does not take', () => {
  /** The store refuses every write until it is `back()`. */
  function keyringDown() {
    return { back: host.refuse('write_token', 'unavailable', 'Credential store did not answer in time') };
  }

  it.each([
    [
      'a code sign-in',
      async (session: AuthSession) => {
        reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
        reply('POST /oauth2/token', { status: 200, body: { access_token: 'polled-access', refresh_token: 'polled-refresh' } });
        session.login();
        await advance(5_000);
      },
      { twitch_access_token: 'polled-access', twitch_refresh_token: 'polled-refresh' },
    ],
    [
      'a refresh that rotates the refresh token',
      async (session: AuthSession) => {
        host.seed(STORED);
        reply('GET /users', REFUSED, { status: 200, body: { data: [USER] } });
        reply('POST /oauth2/token', { status: 200, body: { access_token: 'fresh-access', refresh_token: 'fresh-refresh' } });
        await session.restoreSession();
      },
      { twitch_access_token: 'fresh-access', twitch_refresh_token: 'fresh-refresh' },
    ],
  ] as Array<[string, (session: AuthSession) => Promise<void>, Record<string, string>]>)(
    'signs in after %s, says it was not saved, and saves it once the store is back',
    async (_, signIn, saved) => {
      reply('GET /users', { status: 200, body: { data: [USER] } });
      const keyring = keyringDown();
      const { session } = newSession();
      await signIn(session);
      expect(session.getSnapshot()).toMatchObject({ isAuthenticated: true, notice: NOTICE_NOT_SAVED });
      expect(stored()).not.toEqual(saved);

      await advance(2_000 + 4_000);
      expect(session.getSnapshot().notice).toBe(NOTICE_NOT_SAVED);
      keyring.back();
      await advance(8_000);
      expect(stored()).toEqual(saved);
      expect(session.getSnapshot()).toMatchObject({ isAuthenticated: true, notice: null });
      session.dispose();
    },
  );

  it('stops trying to save a sign-in the user signed out of', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', { status: 200, body: { access_token: 'polled-access', refresh_token: 'polled-refresh' } });
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const keyring = keyringDown();
    const { session } = newSession();
    session.login();
    await advance(5_000);
    session.logout();
    const written = hostCalls('write_token').length;
    keyring.back();
    await advance(RETRY_MAX_MS);
    expect(stored()).toEqual({});
    expect(hostCalls('write_token')).toHaveLength(written);
    expect(session.getSnapshot().notice).toBeNull();
  });
});

describe('device-code sign-in', () => {
  /** Presses Login and lets the device answer arrive. */
  async function startFlow(session: AuthSession) {
    session.login();
    await advance(0);
  }

  it('shows the code, opens the verification page and polls with the device grant', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', { status: 400, body: { status: 400, message: 'authorization_pending' } });
    const { session, openUrl } = newSession();
    await startFlow(session);

    expect(session.getSnapshot().deviceCodeState).toEqual({
      userCode: 'ABCD2345',
      verificationUri: DEVICE_ANSWER.verification_uri,
      deviceCode: DEVICE_ANSWER.device_code,
      expiresAt: Date.now() + 60_000,
      interval: 5,
    });
    expect(openUrl).toHaveBeenCalledWith(DEVICE_ANSWER.verification_uri);
    expect(requestsTo('POST /oauth2/device')[0].form).toEqual({ client_id: SERVICE.clientId, scopes: SCOPES });
    expect(SCOPES).toBe('user:read:follows user:read:chat user:write:chat user:read:emotes');
    expect(logs[0]).toBe('log: Login clicked - starting Device Code Flow');
    expect(logs[1]).toMatch(/^log: Device code response: \{"user_code":"ABCD2345"/);

    await advance(4999);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(0);
    await advance(1);
    expect(requestsTo('POST /oauth2/token')[0].form).toEqual({
      client_id: SERVICE.clientId,
      device_code: DEVICE_ANSWER.device_code,
      grant_type: 'urn:ietf:params:oauth:grant-type:device_code',
    });
    session.cancelDeviceCodeFlow();
  });

  it('signs in when a poll returns a token, storing the refresh token', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply(
      'POST /oauth2/token',
      { status: 400, body: { message: 'authorization_pending' } },
      { status: 200, body: { access_token: 'polled-access', refresh_token: 'polled-refresh' } },
    );
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const { session } = newSession();
    await startFlow(session);
    await advance(10_000);
    expect(state(session)).toMatchObject({ isAuthenticated: true, token: 'polled-access', deviceCodeState: null });
    expect(stored()).toEqual({ twitch_access_token: 'polled-access', twitch_refresh_token: 'polled-refresh' });
    expect(logs).toContain('log: Got access token!');
    await advance(60_000);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(2);
  });

  it.each([
    ['0', 0],
    ['absent', undefined],
  ])('polls every 5 seconds when the interval is %s', async (_name, interval) => {
    reply('POST /oauth2/device', { status: 200, body: { ...DEVICE_ANSWER, interval } });
    reply('POST /oauth2/token', { status: 400, body: { message: 'authorization_pending' } });
    const { session } = newSession();
    const start = Date.now();
    await startFlow(session);
    await advance(15_000);
    expect(requestsTo('POST /oauth2/token').map((r) => r.at - start)).toEqual([5000, 10_000, 15_000]);
    session.cancelDeviceCodeFlow();
  });

  it('waits 5 seconds more after slow_down, for the following wait only', async () => {
    reply('POST /oauth2/device', { status: 200, body: { ...DEVICE_ANSWER, interval: 2 } });
    reply('POST /oauth2/token', { status: 400, body: { message: 'slow_down' } }, { status: 400, body: { message: 'authorization_pending' } });
    const { session } = newSession();
    const start = Date.now();
    await startFlow(session);
    await advance(14_000);
    expect(requestsTo('POST /oauth2/token').map((r) => r.at - start)).toEqual([2000, 9000, 11_000, 13_000]);
    session.cancelDeviceCodeFlow();
  });

  it.each([
    [
      '"invalid device code"',
      { status: 400, body: { status: 400, message: 'invalid device code' } },
      'log: Device code sign-in ended: invalid device code',
    ],
    ['"expired_token"', { status: 400, body: { status: 400, message: 'expired_token' } }, 'log: Device code expired'],
    ['"access_denied"', { status: 400, body: { status: 400, message: 'access_denied' } }, 'log: User denied access'],
    ['a 400 without a message', { status: 400, body: {} }, 'log: Device code sign-in ended: HTTP 400'],
    ['a 403', { status: 403, body: { status: 403, message: 'forbidden' } }, 'log: Device code sign-in ended: forbidden'],
  ] as Array<[string, Reply, string]>)('ends the sign-in on %s, with no message on screen', async (_name, answer, logged) => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', answer);
    const { session } = newSession();
    await startFlow(session);
    await advance(5000);
    expect(session.getSnapshot()).toMatchObject({ deviceCodeState: null, notice: null });
    expect(logs).toContain(logged);
    await advance(30_000);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
  });

  it('keeps polling through failures that are not answers about the code, until it expires', async () => {
    reply('POST /oauth2/device', { status: 200, body: { ...DEVICE_ANSWER, expires_in: 20 } });
    reply(
      'POST /oauth2/token',
      new TypeError('Failed to fetch'),
      { status: 502, text: 'Bad gateway' },
      { status: 429, body: { status: 429, message: 'Too Many Requests' } },
      { status: 503, body: { status: 503, message: 'Service Unavailable' } },
    );
    const { session } = newSession();
    await startFlow(session);
    await advance(60_000);
    // Before each wait the expiry is checked: polls at 5, 10, 15 and 20 s.
    expect(requestsTo('POST /oauth2/token')).toHaveLength(4);
    expect(session.getSnapshot().deviceCodeState).toBeNull();
    expect(logs.filter((l) => l.startsWith('error: Polling error:'))).toHaveLength(2);
  });

  it.each([
    [
      'a refusal',
      { status: 400, text: '{"status":400,"message":"invalid client"}' },
      'Failed to get device code: {"status":400,"message":"invalid client"}',
      null,
    ],
    ['an answer without expiry', { status: 200, body: { ...DEVICE_ANSWER, expires_in: undefined } }, 'Device code answer is incomplete', null],
    ['no answer', new TypeError('Failed to fetch'), 'Failed to fetch', NOTICE_UNREACHABLE],
    ['a 503', { status: 503, text: 'Service Unavailable' }, 'Failed to get device code: Service Unavailable', NOTICE_UNREACHABLE],
    ['an unreadable body', { status: 200, text: '<html>' }, 'SyntaxError', NOTICE_UNREACHABLE],
  ] as Array<[string, Reply, string, string | null]>)(
    'returns to the Login button after %s of the device request',
    async (_name, answer, message, notice) => {
      reply('POST /oauth2/device', answer);
      const { session, openUrl } = newSession();
      await startFlow(session);
      expect(session.getSnapshot()).toMatchObject({ deviceCodeState: null, notice });
      expect(openUrl).not.toHaveBeenCalled();
      expect(logs[1]).toContain('error: Device code flow error:');
      expect(logs[1]).toContain(message);

      // Login works again, and a new press takes the line away.
      reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
      reply('POST /oauth2/token', { status: 400, body: { message: 'authorization_pending' } });
      await startFlow(session);
      expect(session.getSnapshot()).toMatchObject({ notice: null, deviceCodeState: { userCode: 'ABCD2345' } });
      session.cancelDeviceCodeFlow();
    },
  );

  it('warns and still polls when the browser cannot be opened', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', { status: 400, body: { message: 'authorization_pending' } });
    const { session } = newSession(vi.fn(() => Promise.reject('Not allowed to open url x')));
    await startFlow(session);
    expect(logs).toContain('warn: Could not auto-open browser: Not allowed to open url x');
    await advance(5000);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
    session.cancelDeviceCodeFlow();
  });

  it('ignores a second Login press while the code is being requested', async () => {
    let answer!: (r: Response) => void;
    reply('POST /oauth2/device', () => new Promise<never>((resolve) => (answer = resolve as never)));
    const { session } = newSession();
    session.login();
    session.login();
    await advance(0);
    expect(requestsTo('POST /oauth2/device')).toHaveLength(1);
    answer(new Response(JSON.stringify(DEVICE_ANSWER)));
    await advance(0);
    expect(session.getSnapshot().deviceCodeState?.userCode).toBe('ABCD2345');
    session.cancelDeviceCodeFlow();
  });
});

describe('cancelling the sign-in', () => {
  it('stops a loop that is waiting: no further request', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', { status: 400, body: { message: 'authorization_pending' } });
    const { session } = newSession();
    session.login();
    await advance(7000);
    session.cancelDeviceCodeFlow();
    expect(session.getSnapshot().deviceCodeState).toBeNull();
    await advance(60_000);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('never begins polling when cancelled while the browser is being opened', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    let opened!: () => void;
    const { session } = newSession(vi.fn(() => new Promise<void>((resolve) => (opened = resolve))));
    session.login();
    await advance(0);
    expect(session.getSnapshot().deviceCodeState).not.toBeNull();
    session.cancelDeviceCodeFlow();
    opened();
    await advance(60_000);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(0);
    expect(session.getSnapshot().deviceCodeState).toBeNull();
  });

  it('disregards a token whose request was already sent', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    let answer!: (r: Response) => void;
    reply('POST /oauth2/token', () => new Promise<never>((resolve) => (answer = resolve as never)));
    const { session } = newSession();
    session.login();
    await advance(5000);
    session.cancelDeviceCodeFlow();
    answer(new Response(JSON.stringify({ access_token: 'polled-access', refresh_token: 'polled-refresh' })));
    await advance(0);
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(stored()).toEqual({});
    expect(requestsTo('GET /users')).toHaveLength(0);
  });

  it('lets a new sign-in start right after a cancel, untouched by the old loop', async () => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER }, { status: 200, body: { ...DEVICE_ANSWER, user_code: 'SECOND22' } });
    reply('POST /oauth2/token', { status: 400, body: { message: 'authorization_pending' } });
    const { session } = newSession();
    session.login();
    await advance(2000);
    session.cancelDeviceCodeFlow();
    session.login();
    await advance(0);
    expect(session.getSnapshot().deviceCodeState?.userCode).toBe('SECOND22');
    await advance(5000);
    expect(session.getSnapshot().deviceCodeState?.userCode).toBe('SECOND22');
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
    session.cancelDeviceCodeFlow();
  });
});

describe('logout', () => {
  async function signedInSession() {
    host.seed(STORED);
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const made = newSession();
    await made.session.restoreSession();
    return made;
  }

  it('removes both tokens, resets the emote cache and signs out without telling the service', async () => {
    const { session, cleared } = await signedInSession();
    const before = sent.length;
    session.logout();
    await advance(0);
    expect(session.getSnapshot()).toEqual({ isAuthenticated: false, user: null, deviceCodeState: null, notice: null });
    expect(stored()).toEqual({});
    expect(session.currentToken()).toBeNull();
    expect(cleared).toHaveBeenCalledTimes(1);
    expect(sent.length).toBe(before);
    expect(localStorage.length).toBe(0);
  });

  it('says so when the store refuses the removal, and the next start removes the tokens before using them', async () => {
    const { session } = await signedInSession();
    const storeBack = host.refuse('remove_tokens', 'unavailable', 'Credential store is locked');
    session.logout();
    await advance(0);
    expect(session.getSnapshot()).toMatchObject({ isAuthenticated: false, notice: NOTICE_LOGOUT_FAILED });
    expect(stored()).toEqual(STORED);

    // Next start, the store still refuses: the tokens are not used, and the user is told again.
    const second = newSession().session;
    await second.restoreSession();
    expect(second.getSnapshot()).toMatchObject({ isAuthenticated: false, notice: NOTICE_LOGOUT_FAILED });
    expect(requestsTo('GET /users')).toHaveLength(1);

    // The start after that can remove them: signed out, nothing sent, nothing left.
    storeBack();
    const third = newSession().session;
    await third.restoreSession();
    expect(third.getSnapshot()).toMatchObject({ isAuthenticated: false, notice: null });
    expect(stored()).toEqual({});
    expect(requestsTo('GET /users')).toHaveLength(1);
    expect(localStorage.length).toBe(0);
  });
});
