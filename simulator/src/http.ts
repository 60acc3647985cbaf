import type { IncomingMessage, ServerResponse } from 'node:http';
import { STATUS_CODES } from 'node:http';

export function sendJson(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', ...headers });
  res.end(text);
}

export function reasonPhrase(status: number): string {
  return STATUS_CODES[status] ?? 'Error';
}

/** Helix error body: `{"error":"Unauthorized","status":401,"message":"..."}`. */
export function helixError(res: ServerResponse, status: number, message: string): void {
  sendJson(res, status, { error: reasonPhrase(status), status, message });
}

/** Identity error body: `{"status":400,"message":"..."}` (no `error` key, unlike Helix). */
export function identityError(res: ServerResponse, status: number, message: string): void {
  sendJson(res, status, { status, message });
}

export class BodyError extends Error {
  constructor(
    public status: number,
    message: string,
  ) {
    super(message);
  }
}

const BODY_LIMIT = 1 << 20;

export async function readBody(req: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > BODY_LIMIT) throw new BodyError(413, 'request body too large');
    chunks.push(chunk as Buffer);
  }
  return Buffer.concat(chunks).toString('utf8');
}

export type FormOrJson = { kind: 'form'; fields: URLSearchParams } | { kind: 'json'; value: unknown } | { kind: 'empty' };

/** Parses a form or JSON body by its Content-Type; anything else is a 400. */
export async function readFormOrJson(req: IncomingMessage): Promise<FormOrJson> {
  const text = await readBody(req);
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (text.length === 0) return { kind: 'empty' };
  if (type === 'application/x-www-form-urlencoded') return { kind: 'form', fields: new URLSearchParams(text) };
  if (type === 'application/json') {
    try {
      return { kind: 'json', value: JSON.parse(text) };
    } catch {
      throw new BodyError(400, 'Malformed JSON body');
    }
  }
  throw new BodyError(400, `unsupported content type: ${type || 'none'}`);
}

export function queryRecord(q: URLSearchParams): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [k, v] of q) (out[k] ??= []).push(v);
  return out;
}

export function headerNames(req: IncomingMessage): string[] {
  const names: string[] = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) names.push(req.rawHeaders[i].toLowerCase());
  return names;
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Nanosecond RFC 3339 time, as EventSub writes it (the last six digits are padding below 1 ms). */
let nanoSeq = 0;
export function nanoTime(ms = Date.now()): string {
  nanoSeq = (nanoSeq + 1) % 1_000_000;
  return `${new Date(ms).toISOString().slice(0, 23)}${String(nanoSeq).padStart(6, '0')}Z`;
}

export function secondsTime(ms = Date.now()): string {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}
