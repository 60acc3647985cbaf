// Start/stop helpers for the desktop suite: the app's test build, WebKitWebDriver
// sessions that drive its real window, and the processes they need.
// run.sh provides the display, D-Bus session, keyring and temp directories.
import { type ChildProcess, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const APP = required('QV_APP');
export const RUNTIME_DIR = required('XDG_RUNTIME_DIR');
export const SOCKET = path.join(RUNTIME_DIR, 'com_brinework_quorvista_si.sock');
export const PAGE_URL = 'http://localhost:1420/';
/** The player page: the only origin the app page may frame (its policy says so). */
export const PLAYER_PAGE_URL = 'http://localhost:1421/';

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the suite through tests/desktop/run.sh`);
  return value;
}

const started = new Set<ChildProcess>();

export interface Launched {
  proc: ChildProcess;
  exited: Promise<number | null>;
  output: () => string;
}

// Starts a process of ours; stopAll() ends whatever is still running.
export function launch(command: string, args: string[] = [], env: NodeJS.ProcessEnv = {}): Launched {
  const proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  started.add(proc);
  let text = '';
  proc.stdout?.on('data', (d) => (text += d));
  proc.stderr?.on('data', (d) => (text += d));
  const exited = new Promise<number | null>((resolve) =>
    proc.on('exit', (code) => {
      started.delete(proc);
      resolve(code);
    }),
  );
  return { proc, exited, output: () => text };
}

export function launchApp(args: string[] = []): Launched {
  return launch(APP, args);
}

// Ends a process politely; SIGKILL only if it has not quit after `timeoutMs`, which
// is long because a loaded machine can take seconds to tear down a web view. A
// kill is said on standard error: it skips the app's own clean-up (its socket stays).
export async function stop(p: Launched, timeoutMs = 30_000): Promise<void> {
  if (p.proc.exitCode !== null || p.proc.signalCode !== null) return;
  p.proc.kill('SIGTERM');
  const timer = setTimeout(() => {
    console.error(`${p.proc.spawnfile} (pid ${p.proc.pid}) did not quit ${timeoutMs / 1000} s after SIGTERM: killed`);
    p.proc.kill('SIGKILL');
  }, timeoutMs);
  await p.exited;
  clearTimeout(timer);
}

export async function stopAll(): Promise<void> {
  await Promise.all(
    [...started].map((proc) => {
      const exited = new Promise<number | null>((resolve) => {
        if (proc.exitCode !== null || proc.signalCode !== null) resolve(proc.exitCode);
        else proc.on('exit', resolve);
      });
      return stop({ proc, exited, output: () => '' });
    }),
  );
}

export async function waitFor<T>(probe: () => T | Promise<T>, what: string, timeoutMs = 15_000): Promise<NonNullable<T>> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value as NonNullable<T>;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Removes a directory an app used once the app has quit. The engine's helper processes of a quitting
 * app may still write into it for a moment (caches, runtime sockets), which makes one removal fail
 * or leave files behind, so it is tried again until the directory is gone.
 */
export function removeDirectory(dir: string): Promise<boolean> {
  return waitFor(
    () => {
      try {
        rmSync(dir, { recursive: true, force: true });
      } catch {
        // written to meanwhile: next time
      }
      return !existsSync(dir);
    },
    `${dir} to go`,
    30_000,
  );
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number };
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export const socketExists = () => existsSync(SOCKET);

// ---- WebDriver over plain HTTP ----

export class Driver {
  private constructor(
    readonly url: string,
    private readonly process: Launched,
    private readonly ownData: string | null,
  ) {}

  /**
   * `env` is added to the driver's environment, which is the environment of every app it starts
   * (the driver passes its own on to the browser process; the session's capabilities carry none).
   * Without an XDG_DATA_HOME in it, the driver's apps keep their page storage and caches in a
   * directory of the driver's own, removed when it stops: every app it starts finds what the one
   * before left (saved streams, layout choices), and nothing of another file's apps.
   */
  static async start(env: NodeJS.ProcessEnv = {}): Promise<Driver> {
    let ownData: string | null = null;
    if (!env.XDG_DATA_HOME) {
      ownData = mkdtempSync(path.join(tmpdir(), 'qv-desktop-driver-'));
      env = { XDG_DATA_HOME: path.join(ownData, 'data'), XDG_CACHE_HOME: path.join(ownData, 'cache'), ...env };
    }
    const port = await freePort();
    const proc = launch('WebKitWebDriver', [`--port=${port}`], env);
    const driver = new Driver(`http://127.0.0.1:${port}`, proc, ownData);
    await waitFor(async () => (await fetch(`${driver.url}/status`, { signal: AbortSignal.timeout(5_000) })).ok, 'WebKitWebDriver');
    return driver;
  }

  async stop(): Promise<void> {
    await stop(this.process);
    if (this.ownData) await removeDirectory(this.ownData);
  }

  /** The driver's process id: the apps it starts, and their web engine processes, descend from it. */
  get pid(): number {
    return this.process.proc.pid!;
  }

  /** What the driver and the app it started wrote on their outputs. */
  output(): string {
    return this.process.output();
  }

  // Starts the app's test build under automation and waits for the page.
  async session({ waitForPage = true } = {}): Promise<Session> {
    const body = {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] } },
      },
    };
    const value = await request(`${this.url}/session`, 'POST', body, SESSION_DEADLINE_MS);
    const session = new Session(`${this.url}/session/${value.sessionId}`);
    if (!waitForPage) return session;
    let seen = '';
    await waitFor(async () => {
      seen = await session.execute<string>('return location.href + " " + document.readyState');
      return seen === `${PAGE_URL} complete`;
    }, 'the loopback page').catch((e) => {
      throw new Error(`${e.message} (the view shows: ${seen}; driver output: ${this.process.output().slice(-2000)})`);
    });
    return session;
  }
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// WebKitWebDriver names element references with its own key: take whichever key it uses.
export const elementId = (ref: unknown): string | undefined => {
  const id = ref && typeof ref === 'object' ? Object.entries(ref).find(([k]) => k.startsWith('element-'))?.[1] : undefined;
  return typeof id === 'string' ? id : undefined;
};

export type Settled = { ok: true; value: unknown } | { ok: false; error: unknown };

export class Session {
  constructor(readonly url: string) {}

  /** Any WebDriver command of this session, e.g. `command('POST', '/element', {...})`; fails when it takes longer than `deadlineMs`. */
  command<T = any>(method: string, route: string, body?: unknown, deadlineMs = COMMAND_DEADLINE_MS): Promise<T> {
    return request(`${this.url}${route}`, method, body, deadlineMs);
  }

  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return request(`${this.url}/execute/sync`, 'POST', { script, args });
  }

  /**
   * Puts a frame of the player page (another origin than the app page's, as every frame the page may
   * hold) over the app page with `id`, and sends the session's commands into it until `leaveFrame`.
   */
  async enterPlayerPage(id: string, channel = 'nobody'): Promise<void> {
    await this.executeAsync(
      `const [id, src, done] = arguments;
       const frame = document.createElement('iframe');
       frame.id = id;
       frame.style = 'position:fixed;top:0;left:0;width:400px;height:200px;z-index:99999';
       frame.onload = () => done();
       frame.src = src;
       document.body.appendChild(frame);`,
      [id, `${PLAYER_PAGE_URL}?channel=${channel}`],
    );
    const frame = elementId(await this.command('POST', '/element', { using: 'css selector', value: `#${id}` }));
    await this.command('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': frame } });
  }

  async leaveFrame(): Promise<void> {
    await this.command('POST', '/frame', { id: null });
  }

  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return request(`${this.url}/execute/async`, 'POST', { script, args });
  }

  // The page's own `invoke`, settled either way.
  invoke(name: string, args: unknown = {}): Promise<Settled> {
    return this.executeAsync<Settled>(
      `const [name, args, done] = arguments;
       window.__QUORVISTA__.invoke(name, args).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      [name, args],
    );
  }

  title(): Promise<string> {
    return request(`${this.url}/title`, 'GET');
  }

  rect(): Promise<Rect> {
    return request(`${this.url}/window/rect`, 'GET');
  }

  setRect(rect: Partial<Rect>): Promise<Rect> {
    return request(`${this.url}/window/rect`, 'POST', rect);
  }

  // Ends the session; the app closes its window and exits.
  async close(): Promise<void> {
    await request(this.url, 'DELETE').catch(() => undefined);
  }
}

/**
 * How long one WebDriver command may take before it counts as hung. Starting a session starts the
 * app and its web engine, which on a loaded machine takes far longer than a command in a page.
 */
export const COMMAND_DEADLINE_MS = 60_000;
export const SESSION_DEADLINE_MS = 120_000;

async function request<T = any>(url: string, method: string, body?: unknown, deadlineMs = COMMAND_DEADLINE_MS): Promise<T> {
  let res: Response;
  let json: { value: any };
  try {
    res = await fetch(url, {
      method,
      headers: body === undefined ? undefined : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(deadlineMs),
    });
    json = (await res.json()) as { value: any };
  } catch (e) {
    if ((e as Error).name === 'TimeoutError') throw new Error(`${method} ${url}: no answer within ${deadlineMs / 1000} s`);
    throw e;
  }
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json.value)}`);
  return json.value as T;
}

// ---- X11 helpers (the suite's own Xvfb, no window manager) ----

/** How long one external program of the harness (xdotool, secret-tool, gdbus, import) may take. */
export const TOOL_DEADLINE_MS = 20_000;

/**
 * Runs an external program with a deadline and answers its exit status and output. A program that
 * cannot start or outlives the deadline is an error: never read as an answer.
 */
export function runTool(command: string, args: string[], deadlineMs = TOOL_DEADLINE_MS): { status: number; stdout: string } {
  const res = spawnSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: deadlineMs, killSignal: 'SIGKILL' });
  if (res.error) {
    const timedOut = (res.error as NodeJS.ErrnoException).code === 'ETIMEDOUT';
    throw new Error(`${command} ${args.join(' ')}: ${timedOut ? `no answer within ${deadlineMs / 1000} s` : res.error.message}`);
  }
  if (res.status === null) throw new Error(`${command} ${args.join(' ')}: ended by ${res.signal}`);
  return { status: res.status, stdout: res.stdout };
}

/** xdotool's output, or '' when it fails (a search that finds nothing fails). A hung xdotool is an error. */
export function xdotool(...args: string[]): string {
  const { status, stdout } = runTool('xdotool', args);
  return status === 0 ? stdout.trim() : '';
}

/**
 * Gives a window the keyboard focus and checks that it has it: keys typed after a lost focus would
 * go elsewhere, so a focus that does not take is an error.
 */
export async function focusWindow(win: string, what = `window ${win}`): Promise<void> {
  if (!win) throw new Error(`no ${what} to focus`);
  await waitFor(() => {
    xdotool('windowfocus', '--sync', win);
    return focusedWindowId() === win;
  }, `the focus on ${what}`);
}

/** A PNG of one window as the X server shows it (ImageMagick's import), without asking the page. */
export function windowScreenshot(win: string): Buffer {
  const res = spawnSync('import', ['-window', win, 'png:-'], { timeout: TOOL_DEADLINE_MS, killSignal: 'SIGKILL', maxBuffer: 64 * 1024 * 1024 });
  if (res.error || res.status !== 0) throw new Error(`import -window ${win}: ${res.error?.message ?? res.stderr.toString()}`);
  return res.stdout;
}

// The app's visible main window, if any.
export const windowNamed = (pattern: string) => xdotool('search', '--onlyvisible', '--name', pattern).split('\n')[0] ?? '';
export const mainWindowId = () => windowNamed('^QuorVista$');
export const focusedWindowId = () => xdotool('getwindowfocus');
/** The main window of that very process (by its pid), if it shows one: not the window of an instance before it. */
export const windowOf = (p: Launched) =>
  xdotool('search', '--onlyvisible', '--pid', String(p.proc.pid), '--name', '^QuorVista$').split('\n')[0] ?? '';

// ---- the suite's gnome-keyring (started unlocked by with_keyring.sh) ----

/** Whether the suite's keyring holds the app's item of that name, as another program sees it (the app's items carry the attribute "item"). */
export function keyringHolds(item: string): boolean {
  // secret-tool answers 1 for "no such item"; a hung or missing tool is an error, never "not held".
  const { status } = runTool('secret-tool', ['lookup', 'item', item]);
  if (status > 1) throw new Error(`secret-tool lookup item ${item}: exit ${status}`);
  return status === 0;
}

/**
 * Forgets the app's tokens in the suite's keyring. Files of the suite share that keyring: tokens an
 * earlier file left (of a simulator that has gone since) would make the next app's start-up refuse
 * and remove them, maybe just after a test stored its own.
 */
export function forgetStoredTokens(): void {
  for (const item of ['twitch_access_token', 'twitch_refresh_token']) {
    // `clear` fails when there is nothing to clear; what counts is that the item is gone.
    runTool('secret-tool', ['clear', 'item', item]);
    if (keyringHolds(item)) throw new Error(`the keyring still holds ${item}`);
  }
}

export function lockKeyring(): void {
  const { status } = runTool('gdbus', [
    'call',
    '--session',
    '--dest',
    'org.freedesktop.secrets',
    '--object-path',
    '/org/freedesktop/secrets',
    '--method',
    'org.freedesktop.Secret.Service.Lock',
    "['/org/freedesktop/secrets/collection/login']",
  ]);
  if (status !== 0) throw new Error(`locking the keyring failed (gdbus exit ${status})`);
}

// The keyring's own prompt (gcr-prompter on the suite's display), answered like a user would:
// each of `fields` typed into the next password field and Return, or Escape (dismissed) when
// there are none. Keys go through XTEST to the focused window: GTK ignores keys sent to a
// window directly, so the focus is checked before any key. Resolves once the prompt has gone; a
// prompt still there after its answer (a keystroke lost) is dismissed with Escape and the call
// fails, so that the command waiting on it ends instead of hanging.
export async function answerKeyringPrompt(fields: string[]): Promise<void> {
  const prompt = () => xdotool('search', '--onlyvisible', '--class', 'gcr-prompter').split('\n')[0] ?? '';
  const win = await waitFor(prompt, 'the keyring prompt', 60_000);
  await focusWindow(win, 'the keyring prompt');
  fields.forEach((text, i) => {
    if (i) xdotool('key', 'Tab');
    xdotool('type', '--delay', '20', text);
  });
  xdotool('key', fields.length ? 'Return' : 'Escape');
  try {
    await waitFor(() => prompt() !== win, 'the keyring prompt to close');
  } catch (error) {
    if (focusedWindowId() === win) xdotool('key', 'Escape');
    throw error;
  }
}

/** The web engine's page processes that descend from `ancestor`. */
export function webProcessesUnder(ancestor: number): number[] {
  const parent = new Map<number, number>();
  const name = new Map<number, string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      name.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const descends = (pid: number) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === ancestor) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith('WebKitWebProces') && descends(pid)).map(([pid]) => pid);
}

/** The processes whose parent is `parent`. */
export function childrenOf(parent: number): number[] {
  const children: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === parent) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}
