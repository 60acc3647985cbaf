// Nine chat panels under 100 messages/s each, in the app's real WebKit window, driven over
// WebDriver. bench.sh provides the display, the D-Bus session with an unlocked keyring and the port
// lock (the UI of the test build talks to the simulator's fixed ports). Runs the scenario twice, each
// in a fresh app: as built (lines applied in batches) and with one render per line (the page's
// `__QV_CHAT_UNBATCHED__` switch, set before the chat panels exist). The batched run also measures
// the chat alone (the nine players taken out) for its main-thread cost per message, and the floor page
// (bench/lib/chatFloor.mts) takes the same load in a fresh window where the app drew its lists.
//
// Frame time: requestAnimationFrame deltas collected in the page. Message-to-screen: the service's
// send time of each notification (read off the page's WebSocket) to the frame at which its line
// reached the document. Main-thread busy: CPU time of the web process's main thread read from /proc
// (utime + stime), over wall time: WebDriver has no view of the page's task timeline.
import { readdirSync, readFileSync } from 'node:fs';
import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, elementId, type Session, stopAll, waitFor } from '../../tests/desktop/harness.ts';
import {
  acceptedSubscriptions,
  CHAT_SUBSCRIPTIONS,
  accountOf,
  type AppRun,
  type ChatAlone,
  chatChannels,
  compareWithFloor,
  type FloorRun,
  floorConfig,
  HELD_PANELS_SCRIPT,
  measureChatAlone,
  measurePhase,
  type MeasuredPage,
  type Phase,
  phaseSeconds,
  REMOVE_PLAYERS_BODY,
  resultOf,
  type SimChannel,
  sleep,
  TILES,
} from '../lib/chatBench.mts';
import { floorScript, MEASURE_LISTS_SCRIPT, type FloorLists } from '../lib/chatFloor.mts';
import { CHAT_PROBE_SCRIPT, p95, type ProbeLine } from '../lib/chatProbe.mts';
import { withFreshApp } from '../lib/freshApp.mts';

const { load: LOAD_SECONDS, idle: IDLE_SECONDS } = phaseSeconds(30);
const TAG = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'chat (WebKit, compositing off)' : 'chat (WebKit)';
const TICKS = 100; // clock ticks per second of /proc times (USER_HZ)
const log = (...a: unknown[]) => console.error('bench/chat-webkit:', ...a);

type Simulator = Awaited<ReturnType<typeof startSimulator>>;

// ---- WebDriver steps ----

async function find(session: Session, css: string, timeoutMs = 15_000): Promise<string> {
  return waitFor(
    async () => {
      const id = elementId(await session.command('POST', '/element', { using: 'css selector', value: css }));
      if (typeof id !== 'string') throw new Error('no element reference');
      return id;
    },
    css,
    timeoutMs,
  );
}

const click = async (s: Session, css: string) => s.command('POST', `/element/${await find(s, css)}/click`, {});
const type = async (s: Session, css: string, text: string) => s.command('POST', `/element/${await find(s, css)}/value`, { text });
const signedIn = (s: Session) => s.execute<boolean>(`return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`);

// ---- /proc: the web process of the app under the driver, and its main thread's CPU time ----

function processTable(): Map<number, { ppid: number; comm: string }> {
  const table = new Map<number, { ppid: number; comm: string }>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      table.set(Number(name), { ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** The newest process named `comm` (its first 15 characters) under `root`. */
function processUnder(root: number, comm: string): number | undefined {
  const table = processTable();
  const descends = (pid: number): boolean => {
    for (let p = pid, hops = 0; p > 1 && hops < 16; p = table.get(p)?.ppid ?? 0, hops++) if (p === root) return true;
    return false;
  };
  const found = [...table].filter(([pid, e]) => e.comm === comm.slice(0, 15) && descends(pid)).map(([pid]) => pid);
  return found.length ? Math.max(...found) : undefined;
}

/** utime + stime of a thread (or a whole process), in seconds. */
function cpuSeconds(statPath: string): number {
  const stat = readFileSync(statPath, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

const thirds = (frames: number[]) => {
  const total = frames.reduce((a, b) => a + b, 0);
  const parts: number[][] = [[], [], []];
  let at = 0;
  for (const f of frames) (parts[Math.min(2, Math.floor((at / total) * 3))].push(f), (at += f));
  return parts.map((p) => p95(p).toFixed(0)).join(' / ');
};

/**
 * The web process of the app under the driver, reached for measuring one phase after another:
 * its main thread's CPU time (`busy`), the whole web process's and the window process's.
 */
function meter(driver: Driver, s: Session): MeasuredPage & { webPid: number } {
  const driverPid = (driver as unknown as { process: { proc: { pid: number } } }).process.proc.pid;
  const webPid = processUnder(driverPid, 'WebKitWebProcess');
  const appPid = processUnder(driverPid, 'quorvista-test');
  if (!webPid) throw new Error('the web process of the app was not found');
  return {
    webPid,
    probe: <T,>(call: string) => s.execute<T>(`return window.__qvProbe.${call}`),
    clocks: {
      busy: () => cpuSeconds(`/proc/${webPid}/task/${webPid}/stat`),
      process: () => cpuSeconds(`/proc/${webPid}/stat`),
      app: () => (appPid ? cpuSeconds(`/proc/${appPid}/stat`) : NaN),
    },
    settleMs: 30_000,
  };
}

const cpuNote = (p: Phase) => `whole web process ${p.percent.process.toFixed(1)} % CPU, window process ${p.percent.app.toFixed(1)} %`;

async function scenario(driver: Driver, sim: Simulator, channels: SimChannel[], unbatched: boolean): Promise<{ app: AppRun; lists: FloorLists }> {
  const name = unbatched ? 'one render per message' : 'batched';
  await sim.control.setChatRate(0);
  const s = await driver.session();
  try {
    await waitFor(() => signedIn(s), 'the main layout (signed in from the keyring)', 30_000);
    await s.setRect({ width: 1600, height: 1000 }).catch(() => undefined);
    await s.execute(`${unbatched ? 'window.__QV_CHAT_UNBATCHED__ = true;' : ''}${CHAT_PROBE_SCRIPT} return true;`);

    // For reference: the window's frame rate before any tile exists.
    await s.execute('window.__qvProbe.start()');
    await sleep(3000);
    const empty = await s.execute<number[]>('window.__qvProbe.stop(); return window.__qvProbe.stopFrames()');
    log(`${name}: no tiles: ${empty.length} frames in 3 s, p95 ${p95(empty).toFixed(1)} ms`);

    const before = await acceptedSubscriptions(sim);
    for (const channel of channels) {
      await click(s, 'header input[type="text"]');
      await type(s, 'header input[type="text"]', channel.login);
      await click(s, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
      await find(s, `[data-testid="stream-tile"][data-channel="${channel.login}"]`);
    }
    await waitFor(
      () =>
        s.execute<boolean>(
          `return document.querySelectorAll('[data-testid="chat-panel"] input[placeholder="Message"]:not([disabled])').length >= ${TILES}`,
        ),
      'every chat connected',
      30_000,
    );
    await waitFor(async () => (await acceptedSubscriptions(sim)) - before >= TILES * CHAT_SUBSCRIPTIONS, 'every channel subscribed', 30_000);
    await sleep(3000); // players and tile figures settle
    const lists = await s.execute<FloorLists>(`return ${MEASURE_LISTS_SCRIPT}`);
    const m = meter(driver, s);
    log(`${name}: ${TILES} tiles connected (web process ${m.webPid})`);

    await s.execute('window.__qvProbe.start()');
    const idle = await measurePhase(sim, m, IDLE_SECONDS, false);
    const load = await measurePhase(sim, m, LOAD_SECONDS, true);
    let alone: ChatAlone | undefined;
    if (!unbatched) {
      log(`${name}: ${await s.execute<number>(REMOVE_PLAYERS_BODY)} player frames taken out`);
      [alone] = await measureChatAlone(sim, [m], { load: LOAD_SECONDS, idle: IDLE_SECONDS });
      log(
        `${name}, players taken out:`,
        JSON.stringify(alone.cost),
        `(${cpuNote(alone.loaded)}; frame p95 still ${alone.idleFrameP95.toFixed(1)}, loaded ${alone.loadFrameP95.toFixed(1)} ms)`,
      );
    }
    await s.execute('window.__qvProbe.stop()');
    const result = resultOf(idle, load, await s.execute<ProbeLine[]>('return window.__qvProbe.lines()'));
    log(
      `${name}:`,
      JSON.stringify(result),
      `(${idle.frames.length} idle frames, ${load.frames.length} loaded frames; ${cpuNote(load)};` +
        ` loaded frame time p95 by thirds ${thirds(load.frames)})`,
    );
    const held = await s.execute<number>(`return ${HELD_PANELS_SCRIPT}`);
    if (held) log(`${name}: ${held} chat panels stopped following by themselves`);
    return { app: { result, alone, held }, lists };
  } finally {
    await s.close();
  }
}

/** The floor page (bench/lib/chatFloor.mts) in a fresh window, where the app drew its lists. */
async function floorScenario(driver: Driver, sim: Simulator, channels: SimChannel[], lists: FloorLists): Promise<FloorRun> {
  await sim.control.setChatRate(0);
  const s = await driver.session();
  try {
    await waitFor(() => signedIn(s), 'the main layout (signed in from the keyring)', 30_000);
    await s.setRect({ width: 1600, height: 1000 }).catch(() => undefined);
    await s.execute(`${CHAT_PROBE_SCRIPT} return true;`);
    const config = await floorConfig(sim, lists, channels);
    const before = (await sim.control.subscriptionLog()).length;
    await s.execute(`${floorScript(config)}; return true;`);
    await waitFor(async () => (await acceptedSubscriptions(sim, before)) >= TILES * CHAT_SUBSCRIPTIONS, 'every floor list subscribed', 30_000);
    await sleep(2000);
    const m = meter(driver, s);
    await s.execute('window.__qvProbe.start()');
    const [alone] = await measureChatAlone(sim, [m], { load: LOAD_SECONDS, idle: IDLE_SECONDS });
    await s.execute('window.__qvProbe.stop()');
    const account = accountOf(await s.execute<ProbeLine[]>('return window.__qvProbe.lines()'));
    log(
      'floor:',
      JSON.stringify({ ...alone.cost, ...account }),
      `(${cpuNote(alone.loaded)}; frame p95 still ${alone.idleFrameP95.toFixed(1)}, loaded ${alone.loadFrameP95.toFixed(1)} ms)`,
    );
    return { alone, latencyP95: account.latencyP95 };
  } finally {
    await s.close();
  }
}

const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
let driver: Driver | undefined;
try {
  driver = await Driver.start();
  // Sign in: a minted token in the keyring, through the page's own command, then a fresh start.
  const first = await driver.session();
  try {
    const minted = (await sim.control.mintToken()) as { access_token: string; refresh_token: string };
    for (const [name, value] of [
      ['twitch_access_token', minted.access_token],
      ['twitch_refresh_token', minted.refresh_token],
    ]) {
      const done = await first.invoke('write_token', { name, value });
      if (!done.ok) throw new Error(`write_token ${name}: ${JSON.stringify(done.error)}`);
    }
  } finally {
    await first.close();
  }
  const channels = await chatChannels(sim);
  log(
    `loaded phase ${LOAD_SECONDS} s (QV_BENCH_CHAT_SECONDS), idle phase ${IDLE_SECONDS} s,`,
    process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'accelerated compositing off' : 'accelerated compositing on',
  );
  await compareWithFloor(
    {
      tag: TAG,
      thread: 'web main thread',
      chatOnlyShare: 'web main thread',
      busy: (phase) => `web main thread CPU, ${phase}, /proc (%)`,
      framesFirst: true,
      // Drawn without compositing, the window paints the nine players' pictures on the web main
      // thread: the bound is on what the chat adds to the share the players take with the chats quiet.
      loadedBusyGoal: (idle) => idle + 35,
      // The window draws every line on the web main thread too: the floor page drawing the same lines
      // has frames 2x its still ones, so the app is held to the floor's frames, not to a still page's.
      aloneFrameGoal: (_still, floorLoaded) => floorLoaded * 1.2,
    },
    LOAD_SECONDS,
    {
      batched: async () => {
        const { app, lists } = await withFreshApp((driver) => scenario(driver, sim, channels, false));
        const floor = await withFreshApp((driver) => floorScenario(driver, sim, channels, lists));
        return { app, floor };
      },
      unbatched: async () => (await withFreshApp((driver) => scenario(driver, sim, channels, true))).app,
    },
  );
} finally {
  await driver?.stop();
  await stopAll();
  await sim.stop();
}
