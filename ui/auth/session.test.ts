import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE } from './serviceConfig';
import { AuthSession, SCOPES } from './session';
import { getStoredAccessToken, resetTokenMemory } from './tokenStore';

// ---------------------------------------------------------------------------
// Fixtures: the service behind fetch, the host behind the bridge, the console.

type Reply = { status: number; body?: unknown; text?: string } | Error | (() => Promise<never>);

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
let store: Record<string, string>;
let hostCalls: Array<[string, Record<string, unknown>]>;
let logs: string[];

/** Queues answers for "METHOD /path"; the last one repeats. */
function reply(key: string, ...answers: Reply[]) {
  routes.set(key, answers);
}

function requestsTo(key: string) {
  return sent.filter((r) => r.key === key);
}

async function fakeFetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  const url = new URL(String(input));
  const key = `${init.method ?? 'GET'} ${url.pathname.replace(/^\/helix/, '')}`;
  const form = Object.fromEntries(new URLSearchParams(typeof init.body === 'string' ? init.body : ''));
  sent.push({ key, url, headers: { ...(init.headers as Record<string, string>) }, form, at: Date.now() });
  const queue = routes.get(key);
  if (!queue?.length) throw new TypeError(`no route for ${key}`);
  const answer = queue.length > 1 ? queue.shift()! : queue[0];
  if (typeof answer === 'function') return answer();
  if (answer instanceof Error) throw answer;
  return new Response(answer.text ?? JSON.stringify(answer.body ?? {}), { status: answer.status });
}

function installHost() {
  window.__QUORVISTA__ = {
    invoke: async (name, args = {}) => {
      hostCalls.push([name, args]);
      switch (name) {
        case 'read_tokens':
          return { twitch_access_token: store.twitch_access_token ?? null, twitch_refresh_token: store.twitch_refresh_token ?? null };
        case 'write_token':
          store[args.name as string] = args.value as string;
          return null;
        case 'remove_tokens':
          for (const n of args.names as string[]) delete store[n];
          return null;
        default:
          throw new Error(`unexpected command ${name}`);
      }
    },
  };
}

function captureConsole() {
  for (const level of ['log', 'warn', 'error', 'info', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logs.push(
        `${level}: ${args
          .map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : typeof a === 'string' ? a : JSON.stringify(a)))
          .join(' ')}`,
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

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
  routes = new Map();
  sent = [];
  store = {};
  hostCalls = [];
  logs = [];
  localStorage.clear();
  resetTokenMemory();
  vi.stubGlobal('fetch', vi.fn(fakeFetch));
  installHost();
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
  ])('with %s stays signed out and sends nothing', async (_name, stored) => {
    Object.assign(store, stored);
    const { session } = newSession();
    await session.restoreSession();
    expect(sent).toEqual([]);
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(store).toEqual(stored);
  });

  it('signs in with a stored token the users endpoint accepts, with the service headers', async () => {
    store.twitch_access_token = 'stored-access';
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const { session } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot()).toMatchObject({ isAuthenticated: true, accessToken: 'stored-access', user: USER });
    expect(requestsTo('GET /users')[0].headers).toEqual({ Authorization: 'Bearer stored-access', 'Client-Id': SERVICE.clientId });
    expect(getStoredAccessToken()).toBe('stored-access');
  });

  it('keeps a refused token stored when there is no refresh token', async () => {
    store.twitch_access_token = 'stored-access';
    reply('GET /users', { status: 401, body: { status: 401, message: 'Invalid OAuth token' } });
    const { session, cleared } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(store).toEqual({ twitch_access_token: 'stored-access' });
    expect(cleared).not.toHaveBeenCalled();
  });

  it.each([
    ['with a new refresh token', { access_token: 'fresh-access', refresh_token: 'fresh-refresh' }, 'fresh-refresh'],
    ['without a refresh token, keeping the old one', { access_token: 'fresh-access' }, 'stored-refresh'],
  ])('refreshes a refused token once %s', async (_name, answer, refreshAfter) => {
    Object.assign(store, { twitch_access_token: 'stored-access', twitch_refresh_token: 'stored-refresh' });
    reply('GET /users', { status: 401, body: { message: 'Invalid OAuth token' } }, { status: 200, body: { data: [USER] } });
    reply('POST /oauth2/token', { status: 200, body: answer });
    const { session } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot()).toMatchObject({ isAuthenticated: true, accessToken: 'fresh-access' });
    expect(store).toEqual({ twitch_access_token: 'fresh-access', twitch_refresh_token: refreshAfter });
    expect(requestsTo('POST /oauth2/token')[0].form).toEqual({
      client_id: SERVICE.clientId,
      grant_type: 'refresh_token',
      refresh_token: 'stored-refresh',
    });
    expect(logs).toEqual([
      'log: Access token expired, attempting refresh...',
      'log: Token refreshed successfully',
    ]);
  });

  it.each([
    ['a refusal', { status: 400, body: { status: 400, message: 'Invalid refresh token' } }, 'error: Failed to refresh token'],
    ['no answer', new TypeError('Failed to fetch'), 'error: Token refresh error: TypeError: Failed to fetch'],
    ['an unreadable body', { status: 200, text: 'not json' }, 'error: Token refresh error:'],
  ])('drops both tokens when the refresh meets %s', async (_name, answer, logged) => {
    Object.assign(store, { twitch_access_token: 'stored-access', twitch_refresh_token: 'stored-refresh' });
    reply('GET /users', { status: 401, body: { message: 'Invalid OAuth token' } });
    reply('POST /oauth2/token', answer);
    const { session } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(store).toEqual({});
    expect(logs.some((line) => line.startsWith(logged))).toBe(true);
  });

  it.each([
    ['a server error', { status: 500, body: { message: 'boom' } }, 'Failed to fetch user info'],
    ['no answer', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['an answer without data', { status: 200, body: {} }, 'Failed to fetch user info'],
    ['an unreadable body', { status: 200, text: '<html>' }, ''],
  ])('drops the access token (not the refresh token) and resets the emote cache on %s', async (_name, answer, message) => {
    store.twitch_access_token = 'stored-access';
    reply('GET /users', answer);
    const { session, cleared } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot().isAuthenticated).toBe(false);
    expect(store).toEqual({});
    expect(cleared).toHaveBeenCalledTimes(1);
    expect(logs[0]).toContain(`error: Auth error:`);
    expect(logs[0]).toContain(message);
  });

  it('moves tokens left in local storage into the credential store first', async () => {
    localStorage.setItem('twitch_access_token', 'stored-access');
    localStorage.setItem('twitch_refresh_token', 'stored-refresh');
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const { session } = newSession();
    await session.restoreSession();
    expect(session.getSnapshot().accessToken).toBe('stored-access');
    expect(store).toEqual({ twitch_access_token: 'stored-access', twitch_refresh_token: 'stored-refresh' });
    expect(localStorage.length).toBe(0);
  });

  it('keeps a local-storage token the store refuses, to try again next start', async () => {
    localStorage.setItem('twitch_access_token', 'stored-access');
    const bridge = window.__QUORVISTA__!;
    window.__QUORVISTA__ = {
      invoke: (name, args) => (name === 'write_token' ? Promise.reject(new Error('keyring locked')) : bridge.invoke(name, args)),
    };
    const { session } = newSession();
    await session.restoreSession();
    expect(localStorage.getItem('twitch_access_token')).toBe('stored-access');
    expect(logs).toContain('error: Could not move stored token: keyring locked');
  });

  it('runs once however often it is asked', async () => {
    const { session } = newSession();
    await Promise.all([session.restoreSession(), session.restoreSession()]);
    expect(hostCalls.filter(([name]) => name === 'read_tokens')).toHaveLength(1);
  });
});

// ---------------------------------------------------------------------------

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
    expect(SCOPES).toBe('user:read:subscriptions user:read:follows user:read:chat user:write:chat user:read:emotes');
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
    expect(session.getSnapshot()).toMatchObject({ isAuthenticated: true, accessToken: 'polled-access', deviceCodeState: null });
    expect(store).toEqual({ twitch_access_token: 'polled-access', twitch_refresh_token: 'polled-refresh' });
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
    reply(
      'POST /oauth2/token',
      { status: 400, body: { message: 'slow_down' } },
      { status: 400, body: { message: 'authorization_pending' } },
    );
    const { session } = newSession();
    const start = Date.now();
    await startFlow(session);
    await advance(14_000);
    expect(requestsTo('POST /oauth2/token').map((r) => r.at - start)).toEqual([2000, 9000, 11_000, 13_000]);
    session.cancelDeviceCodeFlow();
  });

  it.each([
    ['expired_token', 'log: Device code expired'],
    ['access_denied', 'log: User denied access'],
  ])('ends the sign-in on %s with no message on screen', async (message, logged) => {
    reply('POST /oauth2/device', { status: 200, body: DEVICE_ANSWER });
    reply('POST /oauth2/token', { status: 400, body: { status: 400, message } });
    const { session } = newSession();
    await startFlow(session);
    await advance(5000);
    expect(session.getSnapshot().deviceCodeState).toBeNull();
    expect(logs).toContain(logged);
    await advance(30_000);
    expect(requestsTo('POST /oauth2/token')).toHaveLength(1);
  });

  it('keeps polling through unknown messages and failures until the code expires', async () => {
    reply('POST /oauth2/device', { status: 200, body: { ...DEVICE_ANSWER, expires_in: 20 } });
    reply(
      'POST /oauth2/token',
      { status: 400, body: { message: 'invalid device code' } },
      new TypeError('Failed to fetch'),
      { status: 502, text: 'Bad gateway' },
      { status: 400, body: {} },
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
    ['a refusal', { status: 400, text: '{"status":400,"message":"invalid client"}' }, 'Failed to get device code: {"status":400,"message":"invalid client"}'],
    ['no answer', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['an answer without expiry', { status: 200, body: { ...DEVICE_ANSWER, expires_in: undefined } }, 'Device code answer is incomplete'],
  ])('returns to the Login button after %s of the device request', async (_name, answer, message) => {
    reply('POST /oauth2/device', answer);
    const { session, openUrl } = newSession();
    await startFlow(session);
    expect(session.getSnapshot().deviceCodeState).toBeNull();
    expect(openUrl).not.toHaveBeenCalled();
    expect(logs[1]).toContain('error: Device code flow error:');
    expect(logs[1]).toContain(message);
  });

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
    expect(store).toEqual({});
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
  it('removes both tokens, resets the emote cache and signs out without telling the service', async () => {
    Object.assign(store, { twitch_access_token: 'stored-access', twitch_refresh_token: 'stored-refresh' });
    reply('GET /users', { status: 200, body: { data: [USER] } });
    const { session, cleared } = newSession();
    await session.restoreSession();
    const before = sent.length;
    session.logout();
    await advance(0);
    expect(session.getSnapshot()).toEqual({ isAuthenticated: false, accessToken: null, user: null, deviceCodeState: null });
    expect(store).toEqual({});
    expect(getStoredAccessToken()).toBeNull();
    expect(cleared).toHaveBeenCalledTimes(1);
    expect(sent.length).toBe(before);
  });
});
