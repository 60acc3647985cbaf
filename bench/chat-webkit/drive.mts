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
import { floorScript, MEASURE_LISTS_SCRIPT, type FloorLists } from '../lib/chatFloor.mts';
import { accountLines, CHAT_PROBE_SCRIPT, p95, type ProbeLine } from '../lib/chatProbe.mts';

const TILES = 9;
const RATE = 100;
const LOAD_SECONDS = Number(process.env.QV_BENCH_CHAT_SECONDS ?? 30);
const IDLE_SECONDS = Math.min(10, LOAD_SECONDS);
const MAX_LINES = 500;
const TAG = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'chat (WebKit, compositing off)' : 'chat (WebKit)';
const TICKS = 100; // clock ticks per second of /proc times (USER_HZ)
const log = (...a: unknown[]) => console.error('bench/chat-webkit:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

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
const signedIn = (s: Session) =>
  s.execute<boolean>(`return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`);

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
  for (const f of frames) parts[Math.min(2, Math.floor((at / total) * 3))].push(f), (at += f);
  return parts.map((p) => p95(p).toFixed(0)).join(' / ');
};

interface Result {
  idleFrameP95: number;
  loadFrameP95: number;
  idleBusyPercent: number;
  busyPercent: number;
  latencyP95: number;
  received: number;
  shown: number;
  pushedOut: number;
  lost: number;
  intake: number;
}

/** Main-thread cost of the chat alone: idle and loaded CPU share, and what one message costs. */
interface Cost {
  idleBusyPercent: number;
  busyPercent: number;
  intake: number;
  /** (CPU loaded − CPU idle) ÷ messages per second, in µs of main thread per message. */
  perMessageUs: number;
}

const costOf = (idleBusyPercent: number, busyPercent: number, intake: number): Cost => ({
  idleBusyPercent,
  busyPercent,
  intake,
  perMessageUs: intake > 0 ? ((busyPercent - idleBusyPercent) / 100 / intake) * 1e6 : NaN,
});

/** The web process of the app under the driver, and a way to measure one phase after another. */
function meter(driver: Driver, s: Session) {
  const driverPid = (driver as unknown as { process: { proc: { pid: number } } }).process.proc.pid;
  const webPid = processUnder(driverPid, 'WebKitWebProcess');
  const appPid = processUnder(driverPid, 'quorvista-test');
  if (!webPid) throw new Error('the web process of the app was not found');
  const mainThread = `/proc/${webPid}/task/${webPid}/stat`;
  return {
    webPid,
    /** CPU share of the web main thread and frames over `seconds`, with the chat at RATE when `loaded`. */
    async phase(seconds: number, loaded: boolean) {
      await s.execute('return window.__qvProbe.stopFrames()');
      const received0 = await s.execute<number>('return window.__qvProbe.received()');
      const cpu0 = cpuSeconds(mainThread);
      const proc0 = cpuSeconds(`/proc/${webPid}/stat`);
      const app0 = appPid ? cpuSeconds(`/proc/${appPid}/stat`) : 0;
      const wall0 = Date.now();
      if (loaded) await sim.control.setChatRate(RATE);
      await sleep(seconds * 1000);
      if (loaded) await sim.control.setChatRate(0);
      const wall = (Date.now() - wall0) / 1000;
      const busyPercent = ((cpuSeconds(mainThread) - cpu0) / wall) * 100;
      const processPercent = ((cpuSeconds(`/proc/${webPid}/stat`) - proc0) / wall) * 100;
      const appPercent = appPid ? ((cpuSeconds(`/proc/${appPid}/stat`) - app0) / wall) * 100 : NaN;
      const frames = await s.execute<number[]>('return window.__qvProbe.stopFrames()');
      const intake = ((await s.execute<number>('return window.__qvProbe.received()')) - received0) / wall;
      // The last lines reach the screen (a line pushed out by the cap before a render never does).
      for (const deadline = Date.now() + 30_000; loaded && Date.now() < deadline; await sleep(250)) {
        if ((await s.execute<number>('return window.__qvProbe.unshown()')) === 0) break;
      }
      return { busyPercent, processPercent, appPercent, frames, intake };
    },
  };
}

const accountOf = (lines: ProbeLine[]) => {
  const { shown, pushedOut, lost, latencies } = accountLines(lines, MAX_LINES);
  return { latencyP95: p95(latencies), received: lines.length, shown, pushedOut, lost };
};

/**
 * Takes the nine players out of the page (their frames are removed; the tiles keep their size), so
 * that what the web process does is the chat's. Switching into the players' frames to stop their
 * drawing did not take in WebKitWebDriver.
 */
const REMOVE_PLAYERS_SCRIPT = `const frames = document.querySelectorAll('[data-testid="stream-tile"] iframe'); frames.forEach((f) => f.remove()); return frames.length;`;

interface AppRun {
  result: Result;
  /** With the players taken out (batched run only). */
  chatOnly?: Cost;
  lists: FloorLists;
}

async function scenario(driver: Driver, sim: Simulator, channels: SimChannel[], unbatched: boolean): Promise<AppRun> {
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

    const created = async () =>
      (await sim.control.subscriptionLog()).filter((e) => e.action === 'create' && e.http_status === 202).length;
    const before = await created();
    for (const channel of channels) {
      await click(s, 'header input[type="text"]');
      await type(s, 'header input[type="text"]', channel.login);
      await click(s, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
      await find(s, `[data-testid="stream-tile"][data-channel="${channel.login}"]`);
    }
    await waitFor(
      () => s.execute<boolean>(`return document.querySelectorAll('[data-testid="chat-panel"] input[placeholder="Message"]:not([disabled])').length >= ${TILES}`),
      'every chat connected',
      30_000,
    );
    await waitFor(async () => (await created()) - before >= TILES, 'every channel subscribed', 30_000);
    await sleep(3000); // players and tile figures settle
    const lists = await s.execute<FloorLists>(`return ${MEASURE_LISTS_SCRIPT}`);
    const m = meter(driver, s);
    log(`${name}: ${TILES} tiles connected (web process ${m.webPid})`);

    await s.execute('window.__qvProbe.start()');
    const idle = await m.phase(IDLE_SECONDS, false);
    const load = await m.phase(LOAD_SECONDS, true);
    let chatOnly: Cost | undefined;
    if (!unbatched) {
      log(`${name}: ${await s.execute<number>(REMOVE_PLAYERS_SCRIPT)} player frames taken out`);
      await sleep(1000);
      const still = await m.phase(IDLE_SECONDS, false);
      const chat = await m.phase(LOAD_SECONDS, true);
      chatOnly = costOf(still.busyPercent, chat.busyPercent, chat.intake);
      log(`${name}, players taken out:`, JSON.stringify(chatOnly), `(whole web process ${chat.processPercent.toFixed(1)} % CPU, window process ${chat.appPercent.toFixed(1)} %)`);
    }
    await s.execute('window.__qvProbe.stop()');
    const lines = await s.execute<ProbeLine[]>('return window.__qvProbe.lines()');

    const result: Result = {
      idleFrameP95: p95(idle.frames),
      loadFrameP95: p95(load.frames),
      idleBusyPercent: idle.busyPercent,
      busyPercent: load.busyPercent,
      ...accountOf(lines),
      intake: load.intake,
    };
    log(
      `${name}:`,
      JSON.stringify(result),
      `(${idle.frames.length} idle frames, ${load.frames.length} loaded frames; whole web process ${load.processPercent.toFixed(1)} % CPU, window process ${load.appPercent.toFixed(1)} %;` +
        ` loaded frame time p95 by thirds ${thirds(load.frames)})`,
    );
    return { result, chatOnly, lists };
  } finally {
    await s.close();
  }
}

/** The floor page (bench/lib/chatFloor.mts) in a fresh window, where the app drew its lists. */
async function floorScenario(driver: Driver, sim: Simulator, channels: SimChannel[], lists: FloorLists) {
  await sim.control.setChatRate(0);
  const s = await driver.session();
  try {
    await waitFor(() => signedIn(s), 'the main layout (signed in from the keyring)', 30_000);
    await s.setRect({ width: 1600, height: 1000 }).catch(() => undefined);
    await s.execute(`${CHAT_PROBE_SCRIPT} return true;`);
    const minted = (await sim.control.mintToken()) as { access_token: string };
    const user = await sim.control.defaultUser();
    const before = (await sim.control.subscriptionLog()).length;
    await s.execute(
      `${floorScript({
        ...lists,
        eventSubUrl: sim.urls.eventsub,
        apiBase: sim.urls.api,
        cdnBase: sim.urls.cdn,
        clientId: sim.clientId,
        token: minted.access_token,
        userId: user.id,
        channels: channels.map((c) => c.id),
      })}; return true;`,
    );
    await waitFor(
      async () => (await sim.control.subscriptionLog()).slice(before).filter((e) => e.action === 'create' && e.http_status === 202).length >= TILES,
      'every floor list subscribed',
      30_000,
    );
    await sleep(2000);
    const m = meter(driver, s);
    await s.execute('window.__qvProbe.start()');
    const idle = await m.phase(IDLE_SECONDS, false);
    const load = await m.phase(LOAD_SECONDS, true);
    await s.execute('window.__qvProbe.stop()');
    const account = accountOf(await s.execute<ProbeLine[]>('return window.__qvProbe.lines()'));
    const cost = costOf(idle.busyPercent, load.busyPercent, load.intake);
    log('floor:', JSON.stringify({ ...cost, ...account }), `(frame p95 idle ${p95(idle.frames).toFixed(1)}, loaded ${p95(load.frames).toFixed(1)} ms)`);
    return { cost, latencyP95: account.latencyP95, accounted: `${account.shown + account.pushedOut}/${account.received}` };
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
  const live = (await sim.control.channels(true)) as SimChannel[];
  const channels = live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login))).slice(0, TILES);
  if (channels.length < TILES) throw new Error(`the simulator has only ${channels.length} distinct live channels`);

  log(`loaded phase ${LOAD_SECONDS} s (QV_BENCH_CHAT_SECONDS), idle phase ${IDLE_SECONDS} s,`,
    process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'accelerated compositing off' : 'accelerated compositing on');
  const app = await scenario(driver, sim, channels, false);
  const floor = await floorScenario(driver, sim, channels, app.lists);
  const batched = app.result;
  // QV_BENCH_CHAT_BASELINE=0 skips the baseline run (for quick measurements while working on the page).
  const naive = process.env.QV_BENCH_CHAT_BASELINE === '0' ? batched : (await scenario(driver, sim, channels, true)).result;
  const ms = (v: number) => v.toFixed(1);
  const ratio = (base: number, value: number) => (value > 0 ? (base / value).toFixed(2) : '-');
  const load = `${TILES} tiles x ${RATE} msg/s, ${LOAD_SECONDS} s`;
  const us = (c: Cost) => c.perMessageUs.toFixed(0);
  const chatOnly = app.chatOnly!;
  row(`${TAG}: app web main thread per message, chat only (us)`, us(chatOnly), `<= ${(floor.cost.perMessageUs * 1.25).toFixed(0)}`, `floor ${us(floor.cost)}`, ratio(chatOnly.perMessageUs, floor.cost.perMessageUs));
  row(`${TAG}: app web main thread, chat only, idle / loaded (%)`, `${chatOnly.idleBusyPercent.toFixed(1)} / ${chatOnly.busyPercent.toFixed(1)}`, '-', `${floor.cost.idleBusyPercent.toFixed(1)} / ${floor.cost.busyPercent.toFixed(1)}`);
  row(`${TAG}: floor page (plain DOM) web main thread per message (us)`, us(floor.cost));
  row(`${TAG}: app / floor, web main thread per message`, ratio(chatOnly.perMessageUs, floor.cost.perMessageUs), '<= 1.25');
  row(`${TAG}: frame time p95, idle (ms)`, ms(batched.idleFrameP95), '-', ms(naive.idleFrameP95));
  row(`${TAG}: frame time p95, ${load} (ms)`, ms(batched.loadFrameP95), `<= ${ms(batched.idleFrameP95 * 1.2)}`, ms(naive.loadFrameP95), ratio(naive.loadFrameP95, batched.loadFrameP95));
  row(`${TAG}: web main thread CPU, idle, /proc (%)`, batched.idleBusyPercent.toFixed(1), '-', naive.idleBusyPercent.toFixed(1));
  row(`${TAG}: web main thread CPU, ${load}, /proc (%)`, batched.busyPercent.toFixed(1), '<= 35', naive.busyPercent.toFixed(1), ratio(naive.busyPercent, batched.busyPercent));
  row(`${TAG}: message-to-screen p95 (ms)`, ms(batched.latencyP95), '<= 250', ms(naive.latencyP95), ratio(naive.latencyP95, batched.latencyP95));
  row(`${TAG}: floor page message-to-screen p95 (ms)`, ms(floor.latencyP95));
  row(`${TAG}: messages taken in per second (sent: ${TILES * RATE})`, batched.intake.toFixed(0), `${TILES * RATE}`, naive.intake.toFixed(0), ratio(batched.intake, naive.intake));
  const accounted = (r: Result) => `${r.shown + r.pushedOut}/${r.received}`;
  row(`${TAG}: messages shown or pushed out by the cap`, accounted(batched), `${batched.received}/${batched.received}`, accounted(naive));
} finally {
  await driver?.stop();
  await stopAll();
  await sim.stop();
}
