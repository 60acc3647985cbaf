import type { SignedInSource, UserInfo } from '../lib/signedInUser';
import { openUrl } from '../lib/hostCommands';
import { identityRequest, sendApiRequest, ServiceError, validateRequest, type TokenOwner } from '../lib/request';
import {
  ACCESS_TOKEN_KEY,
  clearRemovalPending,
  isRemovalPending,
  markRemovalPending,
  readTokens,
  REFRESH_TOKEN_KEY,
  removeTokens,
  type StoredTokens,
  type TokenName,
  writeToken,
} from './tokenStore';

export type { UserInfo };

/** Who is signed in. The token is not here: it stays in the session, for the service client alone. */
export interface AuthState {
  isAuthenticated: boolean;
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
  /** A line for the sign-in screen: the service cannot be reached, or a sign-out could not remove the tokens. */
  notice: string | null;
}

/** What the app uses: the followed streams, reading and sending chat, the user's emotes. */
export const SCOPES = ['user:read:follows', 'user:read:chat', 'user:write:chat', 'user:read:emotes'].join(' ');

/** Shown while a stored sign-in cannot be checked because the service does not answer. */
export const NOTICE_RETRYING = "Can't reach Twitch \u2014 retrying\u2026";
/** Shown when Login could not get a code because the service does not answer. */
export const NOTICE_UNREACHABLE = "Can't reach Twitch. Check your connection and try again.";
/** Shown while signed in when the store refused (or did not answer) the write of a token. */
export const NOTICE_NOT_SAVED = 'Signed in, but the sign-in could not be saved \u2014 you will need to sign in again next time';
/** Shown on the sign-in screen when the stored sign-in lacks a permission the app needs. */
export const NOTICE_SCOPES = 'QuorVista needs permissions your saved sign-in does not give. Please sign in again.';
/** Shown when a sign-out could not remove the stored tokens. */
export const NOTICE_LOGOUT_FAILED = 'Could not remove the saved sign-in. It will be removed at the next start.';

const DEFAULT_POLL_INTERVAL_S = 5;
const SLOW_DOWN_EXTRA_MS = 5000;
const DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code';
/** Waits between tries of a check the service did not answer: 2 s, doubling, at most a minute. */
export const RETRY_FIRST_MS = 2000;
export const RETRY_MAX_MS = 60_000;
/** The service asks apps to check their token hourly while in use. */
export const VALIDATE_EVERY_MS = 3_600_000;

const SIGNED_OUT: AuthState = { isAuthenticated: false, user: null };
const NO_TOKENS: StoredTokens = { twitch_access_token: null, twitch_refresh_token: null };

export interface SessionOptions {
  /** Called wherever stored credentials are dropped, so the emote cache is reset with them. */
  onCredentialsCleared?: () => void;
  /** Opens a URL in the user's default browser. */
  openUrl?: (url: string) => Promise<void>;
}

/** What one look at the service settled: `unreachable` is worth another try later. */
type Settled = 'done' | 'unreachable';

/** What the identity host said about a token: refused (401), not answered, or the scopes it carries. */
type Validation = { kind: 'refused' } | { kind: 'unreachable' } | { kind: 'valid'; scopes: readonly string[] };

// Set when the user was asked to sign in again for missing permissions: a new sign-in that still
// lacks them is used as it is (the features that need them fail on their own), never asked again.
const SCOPES_ASKED_KEY = 'quorvista_scopes_sign_in_asked';

function scopesAsked(): boolean {
  try {
    return window.localStorage.getItem(SCOPES_ASKED_KEY) === '1';
  } catch {
    return false;
  }
}

function markScopesAsked(asked: boolean): void {
  try {
    if (asked) window.localStorage.setItem(SCOPES_ASKED_KEY, '1');
    else window.localStorage.removeItem(SCOPES_ASKED_KEY);
  } catch {
    // page storage unavailable: at worst the user is asked once more
  }
}

async function validate(token: string): Promise<Validation> {
  try {
    const response = await validateRequest(token);
    if (response.status === 401) return { kind: 'refused' };
    if (!response.ok) return { kind: 'unreachable' };
    const answer = (await response.json()) as { scopes?: unknown } | null;
    const scopes = Array.isArray(answer?.scopes) ? answer.scopes.filter((s): s is string => typeof s === 'string') : null;
    if (scopes === null) throw new Error('Token check answer carries no scopes');
    return { kind: 'valid', scopes };
  } catch (error) {
    console.error('Token check error:', error);
    return { kind: 'unreachable' };
  }
}

const missingScopes = (granted: readonly string[]) => SCOPES.split(' ').filter((scope) => !granted.includes(scope));

type RefreshAnswer = { kind: 'ok'; accessToken: string; refreshToken: string | null } | { kind: 'refused' } | { kind: 'unreachable' };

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
  await openUrl({ url });
};

/**
 * The authorization session: device-code sign-in, token storage, the start-up
 * check, refreshing a refused token, and sign-out. Lives outside React; hooks
 * subscribe to its snapshots. It is the one home of the tokens in the page: the
 * service client asks it for the token of every API request and, on a 401, for
 * a renewed one; nothing else reads them.
 *
 * Tokens are removed only when the service says they are no good (a refused
 * refresh) or the user signs out; no answer, a 5xx or a 429 leaves them. Every
 * sign-in, sign-out and ended session moves `generation` on, and an answer that
 * arrives for an older generation changes nothing.
 */
export class AuthSession implements TokenOwner, SignedInSource {
  private snapshot: SessionSnapshot = { ...SIGNED_OUT, deviceCodeState: null, notice: null };
  /** What the credential store holds, as the page last read or wrote it. */
  private tokens: StoredTokens = { ...NO_TOKENS };
  /** Who signed out last, with the token they signed out with, until the next sign-in (`tokenOf`). */
  private signedOut: { userId: string; token: string } | null = null;
  private readonly listeners = new Set<() => void>();
  private pollHandle: PollHandle | null = null;
  /** Bumped whenever a sign-in is started or abandoned, so stale steps stop. */
  private flowGeneration = 0;
  /** Bumped whenever the session changes hands (signed in by code, signed out, ended). */
  private generation = 0;
  private requestingCode = false;
  private restoreStarted = false;
  /** The wait before the next try of a check the service did not answer. */
  private retryHandle: PollHandle | null = null;
  private validateTimer: ReturnType<typeof setTimeout> | null = null;
  private renewal: Promise<string | null> | null = null;
  /** Tokens of this session the store has not taken yet, written again until it does. */
  private readonly unsaved = new Map<TokenName, string>();
  private saveRetry: PollHandle | null = null;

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

  /** Signs out at once (after a sign-out or an ended session); the user and token stay for `tokenOf`. */
  private signOut(notice: string | null): void {
    const user = this.snapshot.user;
    const token = this.currentToken();
    if (user && token) this.signedOut = { userId: user.id, token };
    this.update({ ...SIGNED_OUT, notice });
  }

  /** Stores a token and keeps it as the page's copy; false when the store did not take it. */
  private storeToken(name: TokenName, value: string): Promise<boolean> {
    this.tokens[name] = value;
    return writeToken(name, value);
  }

  /** Forgets both tokens and removes them from the store; false when the store refused. */
  private removeTokens(): Promise<boolean> {
    this.tokens = { ...NO_TOKENS };
    return removeTokens([ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY]);
  }

  /** Whatever is under way for the session so far is disregarded from now on. */
  private nextGeneration(): number {
    this.generation++;
    this.retryHandle?.cancel();
    this.retryHandle = null;
    this.stopValidating();
    this.renewal = null;
    this.unsaved.clear();
    this.saveRetry?.cancel();
    this.saveRetry = null;
    if (this.snapshot.notice === NOTICE_RETRYING || this.snapshot.notice === NOTICE_NOT_SAVED) this.update({ notice: null });
    return this.generation;
  }

  // -------------------------------------------------------------------------
  // Saving tokens

  /**
   * Writes a token of this session. When the store refuses (or does not answer) the user is told the
   * sign-in will not survive a restart, and the write is tried again, ever less often, until the
   * store takes it (a rotated refresh token must not be lost) or the session changes hands.
   */
  private async saveToken(name: TokenName, value: string, generation: number): Promise<void> {
    const saved = await this.storeToken(name, value);
    if (generation !== this.generation) return;
    if (saved) {
      this.unsaved.delete(name);
      return;
    }
    this.unsaved.set(name, value);
    if (this.snapshot.isAuthenticated) this.update({ notice: NOTICE_NOT_SAVED });
    if (!this.saveRetry) void this.retrySaving(generation);
  }

  private async retrySaving(generation: number): Promise<void> {
    let delay = RETRY_FIRST_MS;
    while (this.unsaved.size > 0) {
      const handle = new PollHandle();
      this.saveRetry = handle;
      await handle.wait(delay);
      if (handle.cancelled || generation !== this.generation) return;
      for (const [name, value] of [...this.unsaved]) {
        const saved = await writeToken(name, value);
        if (generation !== this.generation) return;
        // A newer value may have been set meanwhile: only the one written leaves the list.
        if (saved && this.unsaved.get(name) === value) this.unsaved.delete(name);
      }
      delay = Math.min(delay * 2, RETRY_MAX_MS);
    }
    this.saveRetry = null;
    if (this.snapshot.notice === NOTICE_NOT_SAVED) this.update({ notice: null });
  }

  /** The line to show once signed in: the sign-in not saved, or nothing. */
  private signedInNotice(): string | null {
    return this.unsaved.size > 0 ? NOTICE_NOT_SAVED : null;
  }

  // -------------------------------------------------------------------------
  // The token owner, and who is signed in

  currentToken(): string | null {
    return this.snapshot.isAuthenticated ? this.tokens.twitch_access_token : null;
  }

  tokenOf(userId: string): string | null {
    if (this.snapshot.isAuthenticated) return this.snapshot.user?.id === userId ? this.currentToken() : null;
    return this.signedOut?.userId === userId ? this.signedOut.token : null;
  }

  signedInUser = (): UserInfo | null => this.snapshot.user;

  /** A call was refused with `refused`: refresh once (shared by every call refused meanwhile). */
  renewToken(refused: string): Promise<string | null> {
    const current = this.currentToken();
    if (!current) return Promise.resolve(null);
    if (current !== refused) return Promise.resolve(current);
    if (!this.renewal) {
      const renewal = this.renew(this.generation).finally(() => {
        if (this.renewal === renewal) this.renewal = null;
      });
      this.renewal = renewal;
    }
    return this.renewal;
  }

  private async renew(generation: number): Promise<string | null> {
    const refreshToken = this.tokens.twitch_refresh_token;
    if (!refreshToken) {
      console.error('Failed to refresh token');
      if (generation === this.generation) await this.endSession();
      return null;
    }
    console.log('Access token expired, attempting refresh...');
    const answer = await this.requestRefresh(refreshToken);
    if (generation !== this.generation) return null;
    if (answer.kind === 'refused') {
      await this.endSession();
      return null;
    }
    // The service could not be asked: both tokens stay; the call fails as it would have.
    if (answer.kind === 'unreachable') return null;
    await this.storeRefreshed(answer, generation);
    if (generation !== this.generation) return null;
    return answer.accessToken;
  }

  /** The service refused the refresh (or the tokens lack permissions): the user signs in again. */
  private async endSession(notice: string | null = null): Promise<void> {
    this.nextGeneration();
    this.credentialsCleared();
    this.signOut(notice);
    await this.removeTokens();
  }

  /**
   * A token that lacks permissions the app needs: the first time, the user is signed out and asked
   * to sign in again (answers true); after that the session goes on with what it has.
   */
  private async askForScopes(granted: readonly string[]): Promise<boolean> {
    const missing = missingScopes(granted);
    if (missing.length === 0) {
      markScopesAsked(false);
      return false;
    }
    if (scopesAsked()) {
      console.warn('Signed in without the permissions', missing.join(' '));
      return false;
    }
    markScopesAsked(true);
    await this.endSession(NOTICE_SCOPES);
    return true;
  }

  private startValidating(): void {
    this.stopValidating();
    const generation = this.generation;
    this.validateTimer = setTimeout(() => {
      this.validateTimer = null;
      void this.revalidate(generation);
    }, VALIDATE_EVERY_MS);
  }

  private stopValidating(): void {
    if (this.validateTimer !== null) clearTimeout(this.validateTimer);
    this.validateTimer = null;
  }

  /**
   * The hourly check while signed in, with the identity host's validate endpoint: a refused token is
   * renewed (a refused refresh ends the session), one that lacks permissions asks for a new sign-in.
   */
  private async revalidate(generation: number): Promise<void> {
    const token = this.currentToken();
    if (!token) return;
    const answer = await validate(token);
    if (generation !== this.generation) return;
    if (answer.kind === 'refused') await this.renewToken(token);
    else if (answer.kind === 'valid' && (await this.askForScopes(answer.scopes))) return;
    if (generation === this.generation && this.snapshot.isAuthenticated) this.startValidating();
  }

  // -------------------------------------------------------------------------
  // Start-up

  /**
   * Checks the stored access token once per page, refreshing it if refused. When the service does
   * not answer, the tokens stay and the check is tried again, ever less often, until it answers.
   */
  async restoreSession(): Promise<void> {
    if (this.restoreStarted) return;
    this.restoreStarted = true;
    const generation = this.generation;
    if (isRemovalPending()) {
      // The last sign-out could not remove the tokens: they are not used, and removed first.
      if (!(await this.removeTokens())) {
        if (generation === this.generation) this.update({ notice: NOTICE_LOGOUT_FAILED });
        return;
      }
      clearRemovalPending();
    }
    const stored = await readTokens();
    if (generation !== this.generation) return;
    this.tokens = stored;
    if (!stored.twitch_access_token) return;
    await this.untilSettled(generation, () => this.checkStoredTokens(generation));
  }

  /** One try of the start-up check with the tokens stored now (a refresh may have rotated them). */
  private async checkStoredTokens(generation: number): Promise<Settled> {
    const accessToken = this.tokens.twitch_access_token;
    if (!accessToken) return 'done';
    const check = await this.checkToken(accessToken, generation);
    if (check !== 'refused') return check;
    const refreshToken = this.tokens.twitch_refresh_token;
    if (!refreshToken) return 'done';
    console.log('Access token expired, attempting refresh...');
    return this.refreshAccessToken(refreshToken, generation);
  }

  /** Runs `attempt` until it settles, showing the outage line meanwhile; stops when the generation moves on. */
  private async untilSettled(generation: number, attempt: () => Promise<Settled>): Promise<void> {
    let delay = RETRY_FIRST_MS;
    for (;;) {
      const settled = await attempt();
      if (generation !== this.generation) return;
      if (settled === 'done') {
        if (this.snapshot.notice === NOTICE_RETRYING) this.update({ notice: null });
        return;
      }
      this.update({ notice: NOTICE_RETRYING });
      const handle = new PollHandle();
      this.retryHandle = handle;
      await handle.wait(delay);
      if (handle.cancelled || generation !== this.generation) return;
      this.retryHandle = null;
      delay = Math.min(delay * 2, RETRY_MAX_MS);
    }
  }

  /**
   * Confirms a token with the validate endpoint (its scopes compared with what the app needs), reads
   * its user and signs in with it. `refused` (401) changes nothing; `unreachable` (no answer, any
   * other failure, an unreadable answer) changes nothing either.
   */
  private async checkToken(token: string, generation: number): Promise<Settled | 'refused'> {
    const validation = await validate(token);
    if (generation !== this.generation) return 'done';
    if (validation.kind !== 'valid') return validation.kind;
    if (await this.askForScopes(validation.scopes)) return 'done';
    if (generation !== this.generation) return 'done';
    let user: UserInfo | undefined;
    try {
      let answer: { data?: unknown };
      try {
        answer = await sendApiRequest<{ data?: unknown }>(token, '/users');
      } catch (error) {
        // A late answer: the session has changed hands meanwhile, and nothing follows from it.
        if (generation !== this.generation) return 'done';
        if (error instanceof ServiceError) {
          if (error.status === 401) return 'refused';
          throw new Error('Failed to fetch user info');
        }
        throw error;
      }
      user = Array.isArray(answer?.data) ? (answer.data[0] as UserInfo | undefined) : undefined;
      if (!user || typeof user !== 'object') throw new Error('Failed to fetch user info');
    } catch (error) {
      if (generation !== this.generation) return 'done';
      console.error('Auth error:', error);
      return 'unreachable';
    }
    if (generation !== this.generation) return 'done';
    // A token read from the store (a start signed in) or just written to it is not written again.
    if (this.tokens[ACCESS_TOKEN_KEY] !== token || this.unsaved.has(ACCESS_TOKEN_KEY)) {
      await this.saveToken(ACCESS_TOKEN_KEY, token, generation);
      if (generation !== this.generation) return 'done';
    }
    // A sign-in started while the stored token was being checked is no longer needed.
    if (this.snapshot.deviceCodeState || this.pollHandle || this.requestingCode) this.cancelDeviceCodeFlow();
    this.signedOut = null;
    this.update({ isAuthenticated: true, user, notice: this.signedInNotice() });
    this.startValidating();
    return 'done';
  }

  /** Asks the identity host for a new token pair; says whether it was refused or not answered. */
  private async requestRefresh(refreshToken: string): Promise<RefreshAnswer> {
    try {
      const response = await identityRequest('/oauth2/token', {
        grant_type: 'refresh_token',
        refresh_token: refreshToken,
      });
      if (!response.ok) {
        console.error('Failed to refresh token');
        return response.status === 400 || response.status === 401 ? { kind: 'refused' } : { kind: 'unreachable' };
      }
      const answer = (await response.json()) as { access_token?: unknown; refresh_token?: unknown } | null;
      if (!answer || typeof answer.access_token !== 'string' || !answer.access_token) {
        throw new Error('Token refresh answer carries no access token');
      }
      console.log('Token refreshed successfully');
      const rotated = typeof answer.refresh_token === 'string' && answer.refresh_token ? answer.refresh_token : null;
      return { kind: 'ok', accessToken: answer.access_token, refreshToken: rotated };
    } catch (error) {
      console.error('Token refresh error:', error);
      return { kind: 'unreachable' };
    }
  }

  private async storeRefreshed(answer: { accessToken: string; refreshToken: string | null }, generation: number): Promise<void> {
    // The rotated refresh token first: the old one no longer works.
    if (answer.refreshToken) await this.saveToken(REFRESH_TOKEN_KEY, answer.refreshToken, generation);
    if (generation !== this.generation) return;
    await this.saveToken(ACCESS_TOKEN_KEY, answer.accessToken, generation);
  }

  /**
   * Refreshes at start-up and signs in with the new token. A refusal (400/401) removes both
   * tokens; no answer leaves both, to be tried again.
   */
  async refreshAccessToken(refreshToken: string, generation = this.generation): Promise<Settled> {
    const answer = await this.requestRefresh(refreshToken);
    if (generation !== this.generation) return 'done';
    if (answer.kind === 'refused') {
      this.credentialsCleared();
      await this.removeTokens();
      return 'done';
    }
    if (answer.kind === 'unreachable') return 'unreachable';
    await this.storeRefreshed(answer, generation);
    if (generation !== this.generation) return 'done';
    const check = await this.checkToken(answer.accessToken, generation);
    return check === 'refused' ? 'done' : check;
  }

  // -------------------------------------------------------------------------
  // Device-code sign-in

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
    if (this.snapshot.notice !== NOTICE_RETRYING && this.snapshot.notice !== null) this.update({ notice: null });
    const generation = ++this.flowGeneration;
    let state: DeviceCodeState;
    try {
      let response: Response;
      try {
        response = await identityRequest('/oauth2/device', { scopes: SCOPES });
      } catch (error) {
        throw new Unreachable(error);
      }
      if (!response.ok) {
        const failure = new Error(`Failed to get device code: ${await response.text()}`);
        throw response.status >= 500 || response.status === 429 ? new Unreachable(failure) : failure;
      }
      let answer: Record<string, unknown> | null;
      try {
        answer = await response.json();
      } catch (error) {
        throw new Unreachable(error);
      }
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
      const unreachable = error instanceof Unreachable;
      console.error('Device code flow error:', unreachable ? error.cause : error);
      if (generation === this.flowGeneration) {
        // Login that cannot reach the service says so; the button stays for another try.
        this.update(unreachable ? { deviceCodeState: null, notice: NOTICE_UNREACHABLE } : { deviceCodeState: null });
      }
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
      let status: number;
      let body: { access_token?: unknown; refresh_token?: unknown; message?: unknown } | null;
      try {
        const response = await identityRequest('/oauth2/token', {
          device_code: state.deviceCode,
          grant_type: DEVICE_GRANT,
        });
        status = response.status;
        body = await response.json();
      } catch (error) {
        console.error('Polling error:', error);
        continue;
      }
      // A token that arrives after Cancel is disregarded: the user abandoned this sign-in.
      if (handle.cancelled) break;
      if (status >= 200 && status < 300 && body && typeof body.access_token === 'string' && body.access_token) {
        console.log('Got access token!');
        this.pollHandle = null;
        this.update({ deviceCodeState: null });
        await this.signInWithGrant(body.access_token, typeof body.refresh_token === 'string' ? body.refresh_token : '');
        return;
      }
      const message = body?.message;
      if (message === 'authorization_pending') continue;
      if (message === 'slow_down') {
        await handle.wait(SLOW_DOWN_EXTRA_MS);
        continue;
      }
      // Any other refusal is final (the service answers "invalid device code" to a denied or
      // expired code); a server error or a 429 is not, and the next poll may do better.
      if (status >= 400 && status < 500 && status !== 429) {
        if (message === 'expired_token') console.log('Device code expired');
        else if (message === 'access_denied') console.log('User denied access');
        else console.log('Device code sign-in ended:', typeof message === 'string' ? message : `HTTP ${status}`);
        break;
      }
    }
    // Only the loop that is still the running one may clear the shown code.
    if (this.pollHandle === handle) {
      this.pollHandle = null;
      this.update({ deviceCodeState: null });
    }
  }

  /** The newest sign-in: whatever the start-up check or an older session still does is disregarded. */
  private async signInWithGrant(accessToken: string, refreshToken: string): Promise<void> {
    const generation = this.nextGeneration();
    if (refreshToken) await this.saveToken(REFRESH_TOKEN_KEY, refreshToken, generation);
    // Tokens written by this sign-in replace those an earlier sign-out could not remove.
    clearRemovalPending();
    if (generation !== this.generation) return;
    await this.untilSettled(generation, async () => {
      const check = await this.checkToken(accessToken, generation);
      return check === 'refused' ? 'done' : check;
    });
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

  // -------------------------------------------------------------------------
  // Sign-out

  /**
   * Signs out at once and removes both tokens (the service is not told). When the store refuses
   * the removal the sign-in screen says so, and the next start removes them before anything else.
   */
  logout = (): void => {
    this.cancelDeviceCodeFlow();
    const generation = this.nextGeneration();
    this.credentialsCleared();
    this.signOut(null);
    void this.removeAfterSignOut(generation);
  };

  private async removeAfterSignOut(generation: number): Promise<void> {
    markRemovalPending();
    if (await this.removeTokens()) {
      if (generation === this.generation) clearRemovalPending();
      return;
    }
    if (generation === this.generation) this.update({ notice: NOTICE_LOGOUT_FAILED });
  }

  /** Stops a running sign-in and every timer when the provider goes away. */
  dispose(): void {
    this.cancelPolling();
    this.flowGeneration++;
    this.nextGeneration();
  }
}

/** A failure of the device request that means the service could not be reached. */
class Unreachable extends Error {
  constructor(cause: unknown) {
    super('Service unreachable', { cause });
  }
}
