import { SERVICE } from './serviceConfig';

/**
 * A non-2xx answer of the service, read once here so that nobody parses its body again. `reason` is
 * what the service said went wrong (its JSON body's `message`), or null when it said nothing
 * readable; `message` is that reason, else the status (`HTTP 502`).
 */
export class ServiceError extends Error {
  readonly status: number;
  readonly reason: string | null;
  /** Whether the answer's body was JSON at all: one without `message` said nothing, one that is not said nothing readable. */
  readonly bodyRead: boolean;

  constructor(status: number, reason: string | null, bodyRead = reason !== null) {
    super(reason ?? `HTTP ${status}`);
    this.name = 'ServiceError';
    this.status = status;
    this.reason = reason;
    this.bodyRead = bodyRead;
  }

  /** The error of an answer with this status and body text. */
  static fromAnswer(status: number, text: string): ServiceError {
    try {
      const parsed = JSON.parse(text) as { message?: unknown } | null;
      const reason = parsed && typeof parsed.message === 'string' && parsed.message ? parsed.message : null;
      return new ServiceError(status, reason, true);
    } catch {
      return new ServiceError(status, null, false);
    }
  }
}

type QueryValue = string | number | boolean;

/** One request of the REST API; the token comes from whoever acts (the service client's owner). */
export interface ApiRequestOptions {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  /** Query keys; an array repeats the key, undefined leaves it out. */
  query?: Record<string, QueryValue | readonly QueryValue[] | undefined>;
  /** Sent as JSON. */
  body?: unknown;
  signal?: AbortSignal;
}

/** A way to call the REST API as the signed-in user, such as `ServiceClient.request`; services take one so tests can hand in a fake. */
export type ApiRequester = <T>(path: string, options?: ApiRequestOptions) => Promise<T>;
/** The same as one user, such as `ServiceClient.requestAs`. */
export type UserApiRequester = <T>(userId: string, path: string, options?: ApiRequestOptions) => Promise<T>;

/** The page's way to the REST API, as the services and hooks see it. */
export interface ServiceApi {
  request: ApiRequester;
  requestAs: UserApiRequester;
}

/** No request may wait longer than this for its answer (body included); it then fails as no answer. */
export const REQUEST_TIMEOUT_MS = 20_000;

/**
 * The one keeper of the access token (the authorization session). `renewToken` is given the token
 * the service refused and resolves with the token to retry with, or null when there is none;
 * concurrent refusals share one renewal.
 */
export interface TokenOwner {
  /** The signed-in user's token, or null while nobody is signed in. */
  currentToken(): string | null;
  /**
   * The token to act for `userId` with: the current one while they are signed in; after they signed
   * out, the one they signed out with (what was set up for them at the service is still taken down
   * as them), until somebody signs in again. Null otherwise.
   */
  tokenOf(userId: string): string | null;
  renewToken(refused: string): Promise<string | null>;
}

/** Runs `work` with a signal that aborts after REQUEST_TIMEOUT_MS, or when `outer` aborts. */
async function withTimeLimit<T>(outer: AbortSignal | undefined, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('The service did not answer in time', 'TimeoutError')), REQUEST_TIMEOUT_MS);
  const forward = () => controller.abort(outer?.reason);
  if (outer?.aborted) forward();
  else outer?.addEventListener('abort', forward, { once: true });
  try {
    return await work(controller.signal);
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', forward);
  }
}

/** Builds the URL of an API path such as `/users`, with repeated keys for arrays. */
export function apiUrl(path: string, query?: ApiRequestOptions['query']): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query ?? {})) {
    if (value === undefined) continue;
    const values = Array.isArray(value) ? value : [value];
    for (const v of values) params.append(key, String(v));
  }
  const search = params.toString();
  return `${SERVICE.apiBase}${path}${search ? `?${search}` : ''}`;
}

/**
 * Calls the service's REST API with exactly the token given: the session's own checks of a token
 * use it. Resolves with the parsed JSON body (undefined for an empty body); a non-2xx status throws
 * a `ServiceError`, no answer (or none in time) or an unreadable body throws as is.
 */
export function sendApiRequest<T>(token: string, path: string, options: ApiRequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = {
    Authorization: `Bearer ${token}`,
    'Client-Id': SERVICE.clientId,
  };
  let body: string | undefined;
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.body);
  }
  return withTimeLimit(options.signal, async (signal) => {
    const response = await fetch(apiUrl(path, options.query), {
      method: options.method ?? 'GET',
      headers,
      body,
      signal,
    });
    const text = await response.text();
    if (!response.ok) throw ServiceError.fromAnswer(response.status, text);
    return (text ? JSON.parse(text) : undefined) as T;
  });
}

/**
 * Calls the service's REST API for the token's owner (the session), which it never keeps a copy of:
 * each request takes the owner's token when it is sent, and when the service refuses it (401) is
 * sent once more with the token the owner renewed it to. Answers and failures as
 * `sendApiRequest`; without a token it fails as a 401 "Not signed in", sending nothing.
 */
export class ServiceClient implements ServiceApi {
  constructor(
    private readonly owner: TokenOwner,
    private readonly send: typeof sendApiRequest = sendApiRequest,
  ) {}

  /** As whoever is signed in. */
  request = <T>(path: string, options: ApiRequestOptions = {}): Promise<T> =>
    this.sendWith<T>(this.owner.currentToken(), path, options, () => this.owner.currentToken() !== null);

  /** As `userId`, also while tidying up after they signed out (`TokenOwner.tokenOf`). */
  requestAs = <T>(userId: string, path: string, options: ApiRequestOptions = {}): Promise<T> =>
    this.sendWith<T>(this.owner.tokenOf(userId), path, options, () => {
      const current = this.owner.currentToken();
      return current !== null && current === this.owner.tokenOf(userId);
    });

  /** Sends with `token`; a refusal is retried with a renewed token while `renewable()` says the acting user is signed in. */
  private async sendWith<T>(token: string | null, path: string, options: ApiRequestOptions, renewable: () => boolean): Promise<T> {
    if (!token) throw new ServiceError(401, 'Not signed in');
    try {
      return await this.send<T>(token, path, options);
    } catch (error) {
      if (!(error instanceof ServiceError) || error.status !== 401 || !renewable()) throw error;
      // A token that lacks a scope lacks it after a refresh too: renewing would only rotate the tokens.
      if (isMissingScope(error)) throw error;
      const renewed = await this.owner.renewToken(token);
      if (!renewed || renewed === token) throw error;
      return this.send<T>(renewed, path, options);
    }
  }
}

/** A refusal that names a scope the token was not granted ("Missing required scope user:read:follows"). */
export function isMissingScope(error: ServiceError): boolean {
  return error.reason !== null && /^missing required scope\b/i.test(error.reason);
}

// A status that carries no body may not be given one when the answer is rebuilt.
const NO_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/**
 * Posts a form to the identity host (device and token endpoints). `client_id`
 * is added here; no Authorization header and no secret. The raw answer is
 * returned, its body already read within the time limit, because the sign-in
 * reads bodies of failing answers too.
 */
export function identityRequest(path: string, form: Record<string, string>): Promise<Response> {
  const body = new URLSearchParams({ client_id: SERVICE.clientId, ...form });
  return withTimeLimit(undefined, async (signal) => {
    const response = await fetch(`${SERVICE.identityBase}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
      signal,
    });
    const text = await response.text();
    return new Response(NO_BODY_STATUSES.has(response.status) ? null : text, {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
  });
}

/**
 * Asks the identity host about an access token (`GET /oauth2/validate`): who it belongs to, its
 * scopes, how long it lasts. The raw answer, its body already read within the time limit.
 */
export function validateRequest(token: string): Promise<Response> {
  return withTimeLimit(undefined, async (signal) => {
    const response = await fetch(`${SERVICE.identityBase}/oauth2/validate`, {
      headers: { Authorization: `OAuth ${token}` },
      signal,
    });
    const text = await response.text();
    return new Response(NO_BODY_STATUSES.has(response.status) ? null : text, { status: response.status });
  });
}
