import { apiRequest, identityRequest, ServiceError } from './request';
import { ACCESS_TOKEN_KEY, readTokens, REFRESH_TOKEN_KEY, removeTokens, writeToken } from './tokenStore';

/** The owner of the access token, as the users endpoint sends it. */
export interface UserInfo {
  id: string;
  login?: string;
  display_name: string;
  profile_image_url: string;
  [field: string]: unknown;
}

export interface AuthState {
  isAuthenticated: boolean;
  accessToken: string | null;
  user: UserInfo | null;
}

/** A device-code sign-in under way. */
export interface DeviceCodeState {
  userCode: string;
  verificationUri: string;
  deviceCode: string;
  /** Milliseconds since the epoch. */
  expiresAt: number;
  /** Seconds between polls. */
  interval: number;
}

export interface SessionSnapshot extends AuthState {
  deviceCodeState: DeviceCodeState | null;
}

export const SCOPES = [
  'user:read:subscriptions',
  'user:read:follows',
  'user:read:chat',
  'user:write:chat',
  'user:read:emotes',
].join(' ');

const DEFAULT_POLL_INTERVAL_S = 5;
const SLOW_DOWN_EXTRA_MS = 5000;
const DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code';

const SIGNED_OUT: AuthState = { isAuthenticated: false, accessToken: null, user: null };

export interface SessionOptions {
  /** Called wherever stored credentials are dropped, so the emote cache is reset with them. */
  onCredentialsCleared?: () => void;
  /** Opens a URL in the user's default browser. */
  openUrl?: (url: string) => Promise<void>;
}

/** A cancellable wait; cancelling ends it early so no timer outlives the sign-in. */
class PollHandle {
  cancelled = false;
  private wake: (() => void) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  wait(ms: number): Promise<void> {
    return new Promise((resolve) => {
      if (this.cancelled) return resolve();
      this.wake = resolve;
      this.timer = setTimeout(() => {
        this.timer = null;
        this.wake = null;
        resolve();
      }, ms);
    });
  }

  cancel(): void {
    this.cancelled = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }
}

const defaultOpenUrl = async (url: string) => {
  const { openUrl } = await import('../shell/openUrl');
  await openUrl(url);
};

/**
 * The authorization session: device-code sign-in, token storage, the
 * start-up check with one refresh, and sign-out. Lives outside React; the
 * provider subscribes to its snapshots.
 */
export class AuthSession {
  private snapshot: SessionSnapshot = { ...SIGNED_OUT, deviceCodeState: null };
  private readonly listeners = new Set<() => void>();
  private pollHandle: PollHandle | null = null;
  /** Bumped whenever a sign-in is started or abandoned, so stale steps stop. */
  private flowGeneration = 0;
  private requestingCode = false;
  private restoreStarted = false;

  constructor(private readonly options: SessionOptions = {}) {}

  getSnapshot = (): SessionSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(patch: Partial<SessionSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private credentialsCleared(): void {
    this.options.onCredentialsCleared?.();
  }

  /** Checks the stored access token once per page, refreshing it once if refused. */
  async restoreSession(): Promise<void> {
    if (this.restoreStarted) return;
    this.restoreStarted = true;
    const stored = await readTokens();
    const accessToken = stored.twitch_access_token;
    if (!accessToken) return;
    if (await this.validateToken(accessToken)) return;
    const refreshToken = stored.twitch_refresh_token;
    if (refreshToken) {
      console.log('Access token expired, attempting refresh...');
      await this.refreshAccessToken(refreshToken);
    }
  }

  /** Confirms a token with the users endpoint; signs in with it on success. */
  async validateToken(token: string): Promise<boolean> {
    try {
      let answer: { data?: unknown };
      try {
        answer = await apiRequest<{ data?: unknown }>('/users', { token });
      } catch (error) {
        if (error instanceof ServiceError) {
          // A refused token leaves everything as it is: a refresh may follow.
          if (error.status === 401) return false;
          throw new Error('Failed to fetch user info');
        }
        throw error;
      }
      const user = Array.isArray(answer?.data) ? (answer.data[0] as UserInfo | undefined) : undefined;
      if (!user || typeof user !== 'object') throw new Error('Failed to fetch user info');
      await writeToken(ACCESS_TOKEN_KEY, token);
      // A sign-in started while the stored token was being checked is no longer needed.
      if (this.snapshot.deviceCodeState || this.pollHandle || this.requestingCode) this.cancelDeviceCodeFlow();
      this.update({ isAuthenticated: true, accessToken: token, user });
      return true;
    } catch (error) {
      console.error('Auth error:', error);
      await removeTokens([ACCESS_TOKEN_KEY]);
      this.credentialsCleared();
      this.update({ ...SIGNED_OUT });
      return false;
    }
  }

  async refreshAccessToken(refreshToken: string): Promise<boolean> {
    let answer: { access_token?: unknown; refresh_token?: unknown };
    try {
      const response = await identityRequest('/oauth2/token', {
        grant_type: 'refresh_token',
        refresh_token: refreshToken,
      });
      if (!response.ok) {
        console.error('Failed to refresh token');
        await removeTokens([ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY]);
        return false;
      }
      answer = await response.json();
      if (!answer || typeof answer.access_token !== 'string' || !answer.access_token) {
        throw new Error('Token refresh answer carries no access token');
      }
    } catch (error) {
      console.error('Token refresh error:', error);
      await removeTokens([ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY]);
      return false;
    }
    console.log('Token refreshed successfully');
    await writeToken(ACCESS_TOKEN_KEY, answer.access_token);
    if (typeof answer.refresh_token === 'string' && answer.refresh_token) {
      await writeToken(REFRESH_TOKEN_KEY, answer.refresh_token);
    }
    return this.validateToken(answer.access_token);
  }

  /** The Login button: starts a device-code sign-in without waiting for it. */
  login = (): void => {
    console.log('Login clicked - starting Device Code Flow');
    void this.startDeviceCodeFlow();
  };

  async startDeviceCodeFlow(): Promise<void> {
    // A second press while the code is being requested is ignored.
    if (this.requestingCode) return;
    this.requestingCode = true;
    this.cancelPolling();
    const generation = ++this.flowGeneration;
    let state: DeviceCodeState;
    try {
      const response = await identityRequest('/oauth2/device', { scopes: SCOPES });
      if (!response.ok) throw new Error(`Failed to get device code: ${await response.text()}`);
      const answer = await response.json();
      const { device_code: deviceCode, ...shown } = answer ?? {};
      if (
        typeof deviceCode !== 'string' ||
        typeof shown.user_code !== 'string' ||
        typeof shown.verification_uri !== 'string' ||
        !Number.isFinite(Number(shown.expires_in))
      ) {
        throw new Error('Device code answer is incomplete');
      }
      console.log('Device code response:', shown);
      const interval = Number(shown.interval);
      state = {
        userCode: shown.user_code,
        verificationUri: shown.verification_uri,
        deviceCode,
        expiresAt: Date.now() + Number(shown.expires_in) * 1000,
        interval: Number.isFinite(interval) && interval > 0 ? interval : DEFAULT_POLL_INTERVAL_S,
      };
    } catch (error) {
      console.error('Device code flow error:', error);
      if (generation === this.flowGeneration) this.update({ deviceCodeState: null });
      return;
    } finally {
      this.requestingCode = false;
    }
    if (generation !== this.flowGeneration) return; // abandoned while the code was requested
    this.update({ deviceCodeState: state });

    try {
      await (this.options.openUrl ?? defaultOpenUrl)(state.verificationUri);
    } catch (error) {
      console.warn('Could not auto-open browser:', error);
    }
    // Cancelled while the browser was being opened: do not begin polling.
    if (generation !== this.flowGeneration) return;
    void this.pollForToken(state);
  }

  async pollForToken(state: DeviceCodeState): Promise<void> {
    this.pollHandle?.cancel();
    const handle = new PollHandle();
    this.pollHandle = handle;
    while (Date.now() < state.expiresAt && !handle.cancelled) {
      await handle.wait(state.interval * 1000);
      if (handle.cancelled) break;
      let ok: boolean;
      let body: { access_token?: unknown; refresh_token?: unknown; message?: unknown } | null;
      try {
        const response = await identityRequest('/oauth2/token', {
          device_code: state.deviceCode,
          grant_type: DEVICE_GRANT,
        });
        ok = response.ok;
        body = await response.json();
      } catch (error) {
        console.error('Polling error:', error);
        continue;
      }
      // A token that arrives after Cancel is disregarded: the user abandoned this sign-in.
      if (handle.cancelled) break;
      if (ok && body && typeof body.access_token === 'string' && body.access_token) {
        console.log('Got access token!');
        if (typeof body.refresh_token === 'string' && body.refresh_token) {
          await writeToken(REFRESH_TOKEN_KEY, body.refresh_token);
        }
        this.pollHandle = null;
        this.update({ deviceCodeState: null });
        await this.validateToken(body.access_token);
        return;
      }
      const message = body?.message;
      if (message === 'slow_down') {
        await handle.wait(SLOW_DOWN_EXTRA_MS);
      } else if (message === 'expired_token') {
        console.log('Device code expired');
        break;
      } else if (message === 'access_denied') {
        console.log('User denied access');
        break;
      }
    }
    // Only the loop that is still the running one may clear the shown code.
    if (this.pollHandle === handle) {
      this.pollHandle = null;
      this.update({ deviceCodeState: null });
    }
  }

  private cancelPolling(): void {
    this.pollHandle?.cancel();
    this.pollHandle = null;
  }

  cancelDeviceCodeFlow = (): void => {
    this.cancelPolling();
    this.flowGeneration++;
    this.update({ deviceCodeState: null });
  };

  logout = (): void => {
    this.cancelDeviceCodeFlow();
    void removeTokens([ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY]);
    this.credentialsCleared();
    this.update({ ...SIGNED_OUT });
  };

  /** Stops a running sign-in when the provider goes away. */
  dispose(): void {
    this.cancelPolling();
    this.flowGeneration++;
  }
}
