/**
 * Browser test harness: the built UI in Debian's Chromium against the simulator.
 *
 * Run with `npm run test:browser -w ui` (it holds /tmp/qv-ports.lock, since the
 * simulator listens on its fixed ports from simulator/ports.json). The suite
 * builds the UI once per run (see harness.setup.ts); files run one at a time.
 *
 * A test file:
 *
 *   import { afterAll, beforeAll, expect, it } from 'vitest';
 *   import { startHarness, signIn, type Harness } from './harness';
 *
 *   let h: Harness;
 *   beforeAll(async () => { h = await startHarness(); });   // simulator + page server + Chromium
 *   afterAll(async () => { await h?.stop(); });              // leaves nothing running
 *
 *   it('shows the header after sign-in', async () => {
 *     const page = await h.openApp();                        // fresh context: empty token store
 *     await signIn(h, page);                                 // whole device flow (or { via: 'token' })
 *     await expect.poll(() => page.getByText('Logout').isVisible()).toBe(true);
 *     await h.expectNoSecretsInConsole();
 *   });
 *
 * What a test gets from the harness `h`:
 * - `h.sim`: the running simulator; `h.sim.control` drives it (approve, deny, expire, mintToken,
 *   addFault, requests, reset, ...; see simulator/README.md). `openApp` resets it first.
 * - `h.openApp({ tokens })`: closes the previous page and opens the app in a new browser context
 *   whose host bridge starts with `tokens` in its credential store.
 * - `h.host`: the stand-in of the native host behind `window.__QUORVISTA__.invoke`:
 *   `host.tokens` (the credential store, live), `host.calls` (every command with its arguments),
 *   `host.openedUrls` (URLs the page asked to open), `host.failNext(name, code, message)`.
 *   `get_all_network_stats` answers counters that grow by 64 KiB a call.
 * - `h.console`: every console message of the page (`{ type, text }`), page errors included.
 * - `h.expectNoSecretsInConsole()`: fails if any token, device code or the client id that went
 *   through the page or the store ever appeared in the console.
 * - `probeOf(page)`: what the page's code fetched and asked of the host, and how many answers it has
 *   taken (see PageProbe): wait for an answer to be taken, not for a while, before checking that
 *   nothing followed it.
 * - `h.baseUrl`: http://localhost:<port>/ — the page must be served under the host name
 *   `localhost` for the player's parent rule.
 */
import { resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { expect, inject } from 'vitest';
import { HostStandIn, installHostBridge, type StoredTokenValues } from '../../../tests/support/hostStandIn';
import { servePages } from '../../../tests/support/pageServer';

/** The player page's port in the app's build (http://localhost:1421). */
const PLAYER_PAGE_PORT = 1421;

// ---------------------------------------------------------------------------
// Simulator (loaded by path so the UI's type check does not reach into it)

/** The simulator's control client; methods answer parsed JSON. See simulator/README.md. */
export interface SimControl {
  reset(): Promise<unknown>;
  state(): Promise<any>;
  deviceCodes(): Promise<Array<{ user_code: string; status: string }>>;
  approve(userCode?: string, userId?: string): Promise<unknown>;
  deny(userCode?: string): Promise<unknown>;
  expire(userCode?: string): Promise<unknown>;
  mintToken(options?: { userId?: string; scopes?: string[]; expiresIn?: number }): Promise<MintedToken>;
  expireTokens(accessToken?: string): Promise<unknown>;
  defaultUser(): Promise<any>;
  addFault(fault: Record<string, unknown>): Promise<unknown>;
  clearFaults(): Promise<unknown>;
  requests(filter?: { host?: string; path?: string; method?: string }): Promise<any[]>;
  clearRequests(): Promise<unknown>;
  [method: string]: (...args: any[]) => Promise<any>;
}

export interface MintedToken {
  access_token: string;
  refresh_token: string;
  user_id: string;
  login: string;
}

export interface Simulator {
  ports: Record<string, number>;
  urls: Record<string, string>;
  clientId: string;
  control: SimControl;
  stop(): Promise<void>;
}

export interface SimulatorOptions {
  seed?: number;
  autoApproveSeconds?: number;
  chatRate?: number;
  deviceInterval?: number;
  deviceExpiresIn?: number;
  accessTokenTtl?: number;
  timeScale?: number;
  viewerDrift?: number;
}

const SIMULATOR_ENTRY = resolve(import.meta.dirname, '../../../simulator/src/index.ts');

async function startSimulator(options: SimulatorOptions): Promise<Simulator> {
  const module = (await import(/* @vite-ignore */ SIMULATOR_ENTRY)) as {
    startSimulator(o: SimulatorOptions): Promise<Simulator>;
  };
  // Fixed ports (the default): the built UI points at simulator/ports.json.
  return module.startSimulator(options);
}

// ---------------------------------------------------------------------------
// Page server and host bridge stand-in (shared with the benchmarks)

export { HostStandIn, type HostCall, type StoredTokenValues } from '../../../tests/support/hostStandIn';

// ---------------------------------------------------------------------------
// Console

export interface ConsoleEntry {
  type: string;
  text: string;
}

// ---------------------------------------------------------------------------
// Harness

export interface HarnessOptions {
  simulator?: SimulatorOptions;
  /** Extra Chromium switches. */
  browserArgs?: string[];
  viewport?: { width: number; height: number };
}

export interface Harness {
  sim: Simulator;
  browser: Browser;
  baseUrl: string;
  host: HostStandIn;
  console: ConsoleEntry[];
  /** The page opened last, if any. */
  page: Page | null;
  context: BrowserContext | null;
  openApp(options?: { tokens?: StoredTokenValues; path?: string; resetSimulator?: boolean }): Promise<Page>;
  /** Tokens, device codes and the client id seen so far. */
  secrets(): string[];
  expectNoSecretsInConsole(): Promise<void>;
  stop(): Promise<void>;
}

/**
 * What the page's own code asked and was answered, recorded in the page (`probeOf`): the address of
 * every fetch and the name of every host command, as they are made, and per fetched path (or
 * `invoke:<command>`) how many answers the code has taken. An answer counts one task after the code
 * had it, and its body when the code read that: whatever the code did with it straight away (another
 * request, a host command, a change of state) has been done by then. A test waits for that instead
 * of waiting a while to see that nothing follows an answer.
 */
export interface PageProbe {
  fetched: string[];
  invoked: string[];
  taken: Record<string, number>;
}

const PAGE_PROBE = `
  (() => {
    const probe = (window.__qvProbe = { fetched: [], invoked: [], taken: {} });
    const counted = (key) => () => setTimeout(() => (probe.taken[key] = (probe.taken[key] ?? 0) + 1));
    const bodies = new WeakMap();
    for (const name of ['json', 'text', 'arrayBuffer', 'blob']) {
      const read = Response.prototype[name];
      Response.prototype[name] = function () {
        const body = read.call(this);
        bodies.set(this, body);
        return body;
      };
    }
    const fetch = window.fetch;
    window.fetch = function (input, init) {
      const url = new URL(input instanceof Request ? input.url : String(input), location.href);
      probe.fetched.push(url.href);
      const answer = fetch.call(this, input, init);
      const done = counted(url.pathname);
      // Runs before the code's own continuation; the body, if the code reads it, is known a task later.
      answer.then((response) => setTimeout(() => (bodies.get(response) ?? Promise.resolve()).then(done, done)), done);
      return answer;
    };
    const bridge = window.__QUORVISTA__;
    if (!bridge) return;
    // The bridge is frozen, as the host's is: the probe puts a frozen one of its own in its place.
    const invoke = (name, args) => {
      probe.invoked.push(name);
      const answer = bridge.invoke(name, args);
      const done = counted('invoke:' + name);
      answer.then(done, done);
      return answer;
    };
    window.__QUORVISTA__ = Object.freeze({ invoke });
    if (window.__QUORVISTA__.invoke !== invoke) throw new Error('the page probe could not take the bridge');
  })();
`;

/** The page's probe (see PageProbe). */
export const probeOf = (page: Page): Promise<PageProbe> => page.evaluate(() => (window as unknown as { __qvProbe: PageProbe }).__qvProbe);

const CHROMIUM = '/usr/bin/chromium';
const QUIET_BROWSER_ARGS = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-default-apps',
  '--disable-sync',
  '--no-first-run',
  '--no-default-browser-check',
  '--metrics-recording-only',
  '--disable-features=Translate,MediaRouter,OptimizationHints',
];

export async function startHarness(options: HarnessOptions = {}): Promise<Harness> {
  const uiDir = inject('uiDir');
  const playerUiDir = inject('playerUiDir');
  const cleanups: Array<() => Promise<void> | void> = [];
  const stopAll = async () => {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch (error) {
        console.error('harness cleanup failed:', error);
      }
    }
    cleanups.length = 0;
  };

  try {
    const sim = await startSimulator({
      seed: 1,
      autoApproveSeconds: 0,
      chatRate: 0,
      // Viewer counts held still, so that figures read from the control port match the page's;
      // tests of the drift turn it on or move counts themselves.
      viewerDrift: 0,
      deviceInterval: 1,
      ...options.simulator,
    });
    cleanups.push(() => sim.stop());

    const pages = await servePages(uiDir);
    cleanups.push(() => pages.close());
    pages.server.unref();
    // The player page, where the app's build looks for it (held under the suite's port lock).
    const playerPages = await servePages(playerUiDir, { port: PLAYER_PAGE_PORT });
    cleanups.push(() => playerPages.close());
    playerPages.server.unref();

    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [...QUIET_BROWSER_ARGS, ...(options.browserArgs ?? [])],
    });
    cleanups.push(() => browser.close());

    const host = new HostStandIn();
    const consoleLog: ConsoleEntry[] = [];
    const pending = new Set<Promise<void>>();
    const seenSecrets = new Set<string>([sim.clientId]);

    const harness: Harness = {
      sim,
      browser,
      baseUrl: pages.baseUrl,
      host,
      console: consoleLog,
      page: null,
      context: null,

      async openApp({ tokens = {}, path = '/', resetSimulator = true } = {}) {
        if (harness.context) await harness.context.close();
        if (resetSimulator) await sim.control.reset();
        host.seed(tokens);
        host.calls.length = 0;
        host.openedUrls.length = 0;
        consoleLog.length = 0;

        const context = await browser.newContext({ viewport: options.viewport ?? { width: 1400, height: 900 } });
        harness.context = context;
        await installHostBridge(context, host, PAGE_PROBE);

        const page = await context.newPage();
        harness.page = page;
        page.on('console', (message) => {
          const entry: ConsoleEntry = { type: message.type(), text: message.text() };
          consoleLog.push(entry);
          // The argument values as well: an object's preview may not show every field.
          const work = Promise.all(message.args().map((arg) => arg.jsonValue().catch(() => undefined)))
            .then((values) => {
              const extra = values.map((v) => (v === undefined ? '' : JSON.stringify(v))).join(' ');
              if (extra.trim()) entry.text += ` ${extra}`;
            })
            .catch(() => {});
          pending.add(work);
          void work.finally(() => pending.delete(work));
        });
        page.on('pageerror', (error) => consoleLog.push({ type: 'pageerror', text: `${error.message}\n${error.stack ?? ''}` }));
        // Collect the secrets the identity host hands out, to prove they never reach the console.
        page.on('response', (response) => {
          if (!response.url().includes('/oauth2/')) return;
          const work = response
            .json()
            .then((body: Record<string, unknown>) => {
              for (const key of ['access_token', 'refresh_token', 'device_code']) {
                if (typeof body?.[key] === 'string') seenSecrets.add(body[key] as string);
              }
            })
            .catch(() => {});
          pending.add(work);
          void work.finally(() => pending.delete(work));
        });

        await page.goto(new URL(path, harness.baseUrl).href);
        return page;
      },

      secrets() {
        return [...seenSecrets, ...host.storedValues].filter((s) => s.length >= 8);
      },

      async expectNoSecretsInConsole() {
        await Promise.all([...pending]);
        const secrets = harness.secrets();
        const leaks = consoleLog.filter((entry) => secrets.some((secret) => entry.text.includes(secret)));
        expect(leaks, 'console messages that carry a token, device code or the client id').toEqual([]);
      },

      stop: stopAll,
    };
    return harness;
  } catch (error) {
    await stopAll();
    throw error;
  }
}

// ---------------------------------------------------------------------------
// Helpers

/** A new page of the app, signed in with stored tokens. */
export async function openSignedIn(h: Harness): Promise<Page> {
  const page = await h.openApp();
  await signIn(h, page, { via: 'token' });
  return page;
}

/**
 * Signs the page in. `device` (default) presses Login, approves the code shown
 * on the simulator and waits for the header; `token` mints a token pair,
 * stores it and reloads the page, which restores the session.
 */
export async function signIn(h: Harness, page: Page, { via = 'device' }: { via?: 'device' | 'token' } = {}): Promise<void> {
  if (via === 'token') {
    const minted = await h.sim.control.mintToken();
    h.host.seed({ twitch_access_token: minted.access_token, twitch_refresh_token: minted.refresh_token });
    await page.reload();
  } else {
    await page.getByRole('button', { name: 'Login with Twitch' }).click();
    const userCode = (await page.getByTestId('user-code').textContent({ timeout: 10_000 }))?.trim();
    if (!userCode) throw new Error('no user code shown');
    await h.sim.control.approve(userCode);
  }
  await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 20_000 });
}

/** Waits until a console message containing `text` has appeared. */
export async function waitForConsole(h: Harness, text: string, timeout = 10_000): Promise<ConsoleEntry> {
  let found: ConsoleEntry | undefined;
  await expect
    .poll(
      () => {
        found = h.console.find((entry) => entry.text.includes(text));
        return Boolean(found);
      },
      { timeout },
    )
    .toBe(true);
  return found!;
}
