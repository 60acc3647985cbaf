import { SERVICE } from './serviceConfig';

/** A non-2xx answer of the service. `message` is the body's `message` when it has one. */
export class ServiceError extends Error {
  readonly status: number;
  readonly body: string;

  constructor(status: number, message: string, body: string) {
    super(message);
    this.name = 'ServiceError';
    this.status = status;
    this.body = body;
  }
}

type QueryValue = string | number | boolean;

export interface ApiRequestOptions {
  /** The access token, sent as the bearer token. */
  token: string;
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  /** Query keys; an array repeats the key, undefined leaves it out. */
  query?: Record<string, QueryValue | readonly QueryValue[] | undefined>;
  /** Sent as JSON. */
  body?: unknown;
  signal?: AbortSignal;
}

function reasonOf(status: number, text: string): string {
  try {
    const parsed = JSON.parse(text) as { message?: unknown };
    if (parsed && typeof parsed.message === 'string' && parsed.message) return parsed.message;
  } catch {
    // not JSON: fall back to the status
  }
  return `HTTP ${status}`;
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
 * Calls the service's REST API with the bearer token and client id. Resolves
 * with the parsed JSON body (undefined for an empty body); a non-2xx status
 * throws a `ServiceError`, a network failure or unreadable body throws as is.
 */
export async function apiRequest<T>(path: string, options: ApiRequestOptions): Promise<T> {
  const headers: Record<string, string> = {
    Authorization: `Bearer ${options.token}`,
    'Client-Id': SERVICE.clientId,
  };
  let body: string | undefined;
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.body);
  }
  const response = await fetch(apiUrl(path, options.query), {
    method: options.method ?? 'GET',
    headers,
    body,
    signal: options.signal,
  });
  const text = await response.text();
  if (!response.ok) throw new ServiceError(response.status, reasonOf(response.status, text), text);
  return (text ? JSON.parse(text) : undefined) as T;
}

/**
 * Posts a form to the identity host (device and token endpoints). `client_id`
 * is added here; no Authorization header and no secret. The raw answer is
 * returned because the sign-in reads bodies of failing answers too.
 */
export function identityRequest(path: string, form: Record<string, string>): Promise<Response> {
  const body = new URLSearchParams({ client_id: SERVICE.clientId, ...form });
  return fetch(`${SERVICE.identityBase}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: body.toString(),
  });
}
