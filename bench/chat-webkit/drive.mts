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
import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, type Session, stopAll, waitFor } from '../../tests/desktop/harness.ts';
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
import { chatsConnected, openChannels, signedIn, storeSignIn } from '../lib/driverSteps.mts';
import { withFreshApp } from '../lib/freshApp.mts';
import { mainThreadCpu, newestProcessUnder, processCpu } from '../lib/procs.mts';

const { load: LOAD_SECONDS, idle: IDLE_SECONDS } = phaseSeconds(30);
const TAG = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'chat (WebKit, compositing off)' : 'chat (WebKit)';
const log = (...a: unknown[]) => console.error('bench/chat-webkit:', ...a);

type Simulator = Awaited<ReturnType<typeof startSimulator>>;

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
  const webPid = newestProcessUnder(driver.pid, 'WebKitWebProcess');
  const appPid = newestProcessUnder(driver.pid, 'quorvista-test');
  if (!webPid) throw new Error('the web process of the app was not found');
  return {
    webPid,
    probe: <T,>(call: string) => s.execute<T>(`return window.__qvProbe.${call}`),
    clocks: {
      busy: () => mainThreadCpu(webPid),
      process: () => processCpu(webPid),
      app: () => (appPid ? processCpu(appPid) : NaN),
    },
    settleMs: 30_000,
  };
}

// Every tile must get the players' minimum size, or its player never plays and the rows with the
// players measure fewer of them (at 1600 x 1000 five of the nine tiles were too small).
const WINDOW = { width: 1920, height: 1080 };
const TOO_SMALL_SCRIPT = `return document.querySelectorAll('[data-testid="stream-tile"] [data-testid="too-small"]').length`;

const cpuNote = (p: Phase) => `whole web process ${p.percent.process.toFixed(1)} % CPU, window process ${p.percent.app.toFixed(1)} %`;

async function scenario(driver: Driver, sim: Simulator, channels: SimChannel[], unbatched: boolean): Promise<{ app: AppRun; lists: FloorLists }> {
  const name = unbatched ? 'one render per message' : 'batched';
  await sim.control.setChatRate(0);
  const s = await driver.session();
  try {
    await waitFor(() => signedIn(s), 'the main layout (signed in from the keyring)', 30_000);
    await s.setRect(WINDOW).catch(() => undefined);
    await s.execute(`${unbatched ? 'window.__QV_CHAT_UNBATCHED__ = true;' : ''}${CHAT_PROBE_SCRIPT} return true;`);

    // For reference: the window's frame rate before any tile exists.
    await s.execute('window.__qvProbe.start()');
    await sleep(3000);
    const empty = await s.execute<number[]>('window.__qvProbe.stop(); return window.__qvProbe.stopFrames()');
    log(`${name}: no tiles: ${empty.length} frames in 3 s, p95 ${p95(empty).toFixed(1)} ms`);

    const before = await acceptedSubscriptions(sim);
    await openChannels(s, channels);
    await chatsConnected(s, TILES);
    await waitFor(async () => (await acceptedSubscriptions(sim)) - before >= TILES * CHAT_SUBSCRIPTIONS, 'every channel subscribed', 30_000);
    await sleep(3000); // players and tile figures settle
    const lists = await s.execute<FloorLists>(`return ${MEASURE_LISTS_SCRIPT}`);
    const m = meter(driver, s);
    const small = await s.execute<number>(TOO_SMALL_SCRIPT);
    log(`${name}: ${TILES} tiles connected (web process ${m.webPid}), ${TILES - small} with the players' minimum size`);
    if (small) throw new Error(`${small} of ${TILES} tiles are too small to play: the window is smaller than asked`);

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
    await s.setRect(WINDOW).catch(() => undefined);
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
try {
  await storeSignIn(sim);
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
  await stopAll();
  await sim.stop();
}
