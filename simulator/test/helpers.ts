import WebSocket from 'ws';
import { afterAll, beforeAll } from 'vitest';
import { startSimulator } from '../src/index.js';
import type { RunningSimulator, SimulatorOptions, MintedToken } from '../src/index.js';

export const EPHEMERAL = { api: 0, identity: 0, eventsub: 0, player: 0, cdn: 0, control: 0 };

export function start(opts: SimulatorOptions = {}): Promise<RunningSimulator> {
  return startSimulator({ ports: EPHEMERAL, ...opts });
}

/** A simulator and a Helix client of its default user, shared by the tests of one file. */
export interface SimFixture {
  sim: RunningSimulator;
  api: Helix;
  /** The default user's id: whom `api` speaks for. */
  me: string;
  /** Back to the start state; `api` gets a new token, since the reset forgot the old one. */
  reset(): Promise<void>;
}

/**
 * Starts a simulator on ephemeral ports before the file's tests and stops it after them; its parts
 * are filled in once the tests begin.
 */
export function simulatorFixture(opts: SimulatorOptions = {}): SimFixture {
  const fx: SimFixture = {
    sim: undefined as unknown as RunningSimulator,
    api: undefined as unknown as Helix,
    me: '',
    async reset() {
      await fx.sim.control.reset();
      fx.api = await helix(fx.sim);
    },
  };
  beforeAll(async () => {
    fx.sim = await start(opts);
    fx.api = await helix(fx.sim);
    fx.me = fx.api.token.user_id;
  });
  afterAll(() => fx.sim?.stop());
  return fx;
}

export interface Helix {
  token: MintedToken;
  get(path: string): Promise<{ status: number; body: any; headers: Headers }>;
  post(path: string, body: unknown): Promise<{ status: number; body: any; headers: Headers }>;
  del(path: string): Promise<{ status: number; body: any; headers: Headers }>;
}

export async function helix(sim: RunningSimulator, token?: MintedToken): Promise<Helix> {
  const t = token ?? (await sim.control.mintToken());
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(sim.urls.api + path, {
      method,
      headers: {
        Authorization: `Bearer ${t.access_token}`,
        'Client-Id': sim.clientId,
        ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, body: text ? JSON.parse(text) : null, headers: res.headers };
  };
  return {
    token: t,
    get: (p) => call('GET', p),
    post: (p, b) => call('POST', p, b),
    del: (p) => call('DELETE', p),
  };
}

export function form(url: string, fields: Record<string, string>) {
  return fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
  }).then(async (r) => ({ status: r.status, body: (await r.json()) as any }));
}

/** A WebSocket client that records every frame and its close. */
export class Client {
  frames: any[] = [];
  closed: { code: number; reason: string } | null = null;
  ws: WebSocket;
  private waiters: (() => void)[] = [];

  constructor(url: string) {
    this.ws = new WebSocket(url);
    this.ws.on('message', (d) => {
      this.frames.push(JSON.parse(String(d)));
      this.poke();
    });
    this.ws.on('close', (code, reason) => {
      this.closed = { code, reason: String(reason) };
      this.poke();
    });
    this.ws.on('error', () => {});
  }

  private poke() {
    for (const w of this.waiters.splice(0)) w();
  }

  of(type: string): any[] {
    return this.frames.filter((f) => f.metadata.message_type === type);
  }

  async until(cond: () => boolean, ms = 4000): Promise<void> {
    const deadline = Date.now() + ms;
    while (!cond()) {
      if (Date.now() > deadline)
        throw new Error(`timed out; frames: ${this.frames.map((f) => f.metadata.message_type).join(',')}; closed: ${JSON.stringify(this.closed)}`);
      await new Promise<void>((r) => {
        const t = setTimeout(r, 50);
        this.waiters.push(() => {
          clearTimeout(t);
          r();
        });
      });
    }
  }

  async welcome(): Promise<string> {
    await this.until(() => this.of('session_welcome').length > 0);
    return this.of('session_welcome').at(-1).payload.session.id;
  }

  close() {
    this.ws.terminate();
  }
}

export function chatSub(broadcaster: string, user: string, sessionId: string) {
  return {
    type: 'channel.chat.message',
    version: '1',
    condition: { broadcaster_user_id: broadcaster, user_id: user },
    transport: { method: 'websocket', session_id: sessionId },
  };
}
