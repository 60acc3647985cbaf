// The app's page at rest in its real window: nine tiles, their chats full of lines but quiet (each
// took a few seconds of a busy channel first, so what rests on screen is what an evening leaves:
// names, badges, emotes, some of them animated), the players taken out,
// against the floor page (bench/lib/chatFloor.mts: nine plain lists where the app drew its chats, its
// own EventSub socket, nothing else) in a fresh window of the same app, same run. What is measured is
// the CPU time of the web process's main thread over IDLE_SECONDS, from /proc. The two sides take
// turns (app, floor, app, floor) and each side's figure is the lower of its two, so a moment of
// other work on the machine counts against neither. With QV_BENCH_IDLE_PARTS=1 the app side then
// takes its page apart (header, tile bars, chat panels, the whole page) and measures each step: what
// is left when a part is gone is what that part cost.
import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, type Session, stopAll, waitFor } from '../../tests/desktop/harness.ts';
import {
  acceptedSubscriptions,
  CHAT_SUBSCRIPTIONS,
  chatChannels,
  floorConfig,
  REMOVE_PLAYERS_BODY,
  sleep,
  type SimChannel,
  TILES,
} from '../lib/chatBench.mts';
import { floorScript, MEASURE_LISTS_SCRIPT, type FloorLists } from '../lib/chatFloor.mts';
import { openChannels, signedIn, storeSignIn } from '../lib/driverSteps.mts';
import { withFreshApp } from '../lib/freshApp.mts';
import { loadAverage, mainThreadCpu, newestProcessUnder, processCpu } from '../lib/procs.mts';

const IDLE_SECONDS = Number(process.env.QV_BENCH_IDLE_SECONDS ?? 30);
const FILL = { rate: 100, seconds: 8 };
const GOAL = 1.5;
const log = (...a: unknown[]) => console.error('bench/idle:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);

type Simulator = Awaited<ReturnType<typeof startSimulator>>;

/** Share of one core the web process's main thread (and the whole web process) used over `seconds`. */
async function idleShare(driver: Driver, seconds: number): Promise<{ main: number; process: number }> {
  const web = newestProcessUnder(driver.pid, 'WebKitWebProcess');
  if (!web) throw new Error('the web process was not found');
  const main0 = mainThreadCpu(web);
  const process0 = processCpu(web);
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const wall = (Date.now() - t0) / 1000;
  return { main: ((mainThreadCpu(web) - main0) / wall) * 100, process: ((processCpu(web) - process0) / wall) * 100 };
}

/** A few seconds of busy chat in every channel, then quiet until the last lines are drawn. */
async function fillChats(sim: Simulator): Promise<void> {
  await sim.control.setChatRate(FILL.rate);
  await sleep(FILL.seconds * 1000);
  await sim.control.setChatRate(0);
  await sleep(5000);
}

async function startSession(driver: Driver): Promise<Session> {
  const s = await driver.session();
  await waitFor(() => signedIn(s), 'the main layout (signed in from the keyring)', 30_000);
  await s.setRect({ x: 0, y: 0, width: 1600, height: 1000 }).catch(() => undefined);
  return s;
}

const PARTS: Array<[string, string]> = [
  ['header gone', `document.querySelector('header')?.remove()`],
  ['tile bars gone too', `document.querySelectorAll('[data-testid="tile-info-bar"]').forEach((e) => e.remove())`],
  ['chat panels gone too', `document.querySelectorAll('[data-testid="chat-panel"]').forEach((e) => e.remove())`],
  ['the whole page gone', `document.body.replaceChildren()`],
];

async function appSide(driver: Driver, sim: Simulator, channels: SimChannel[], parts: boolean): Promise<{ share: number; lists: FloorLists }> {
  const s = await startSession(driver);
  try {
    const before = await acceptedSubscriptions(sim);
    await openChannels(s, channels);
    await waitFor(async () => (await acceptedSubscriptions(sim)) - before >= TILES * CHAT_SUBSCRIPTIONS, 'every channel subscribed', 30_000);
    // Out of the search box, as a user would leave it.
    await s.execute('document.activeElement?.blur(); return true');
    const lists = await s.execute<FloorLists>(`return ${MEASURE_LISTS_SCRIPT}`);
    await sleep(3000);
    await fillChats(sim);
    log(`app: ${await s.execute<number>(REMOVE_PLAYERS_BODY)} player frames taken out`);
    await sleep(5000);
    const idle = await idleShare(driver, IDLE_SECONDS);
    log(`app: web main thread ${idle.main.toFixed(1)} %, whole web process ${idle.process.toFixed(1)} % (load ${loadAverage()})`);
    if (parts) {
      for (const [what, script] of PARTS) {
        await s.execute(`${script}; return true`);
        await sleep(2000);
        const part = await idleShare(driver, IDLE_SECONDS);
        log(`app, ${what}: web main thread ${part.main.toFixed(1)} %, whole web process ${part.process.toFixed(1)} % (load ${loadAverage()})`);
      }
    }
    return { share: idle.main, lists };
  } finally {
    await s.close();
  }
}

async function floorSide(driver: Driver, sim: Simulator, channels: SimChannel[], lists: FloorLists): Promise<number> {
  const s = await startSession(driver);
  try {
    const config = await floorConfig(sim, lists, channels);
    const before = (await sim.control.subscriptionLog()).length;
    await s.execute(`${floorScript(config)}; return true;`);
    await waitFor(async () => (await acceptedSubscriptions(sim, before)) >= TILES * CHAT_SUBSCRIPTIONS, 'every floor list subscribed', 30_000);
    await sleep(3000);
    await fillChats(sim);
    await sleep(3000);
    const idle = await idleShare(driver, IDLE_SECONDS);
    log(`floor: web main thread ${idle.main.toFixed(1)} %, whole web process ${idle.process.toFixed(1)} % (load ${loadAverage()})`);
    return idle.main;
  } finally {
    await s.close();
  }
}

const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
try {
  await storeSignIn(sim);
  const channels = await chatChannels(sim);
  const parts = process.env.QV_BENCH_IDLE_PARTS === '1';
  const app: number[] = [];
  const floor: number[] = [];
  for (let round = 0; round < 2; round++) {
    const side = await withFreshApp((driver) => appSide(driver, sim, channels, parts && round === 1));
    app.push(side.share);
    floor.push(await withFreshApp((driver) => floorSide(driver, sim, channels, side.lists)));
  }
  const a = Math.min(...app);
  const f = Math.min(...floor);
  row(
    `idle: web main thread, 9 tiles, chats quiet, players out, ${IDLE_SECONDS} s (% of a core)`,
    a.toFixed(1),
    `<= ${GOAL}x floor`,
    `floor ${f.toFixed(1)}`,
    f > 0 ? (a / f).toFixed(2) : '-',
  );
} finally {
  await stopAll();
  await sim.stop();
}
