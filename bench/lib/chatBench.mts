// What the two chat benchmarks (bench/chat in Chromium, bench/chat-webkit in the WebKit window)
// share: the load, one measured phase, the line accounting, the floor page's settings, the order of
// the runs (the app, the floor page, the app once more with one render per line as the baseline)
// and the report rows. How a page is driven and how its main thread is timed stay in each drive.
import { FLUSH_INTERVAL_MS, MAX_MESSAGES } from '../../ui/chat/messageBuffer.ts';
import { type FloorConfig, type FloorLists } from './chatFloor.mts';
import { accountLines, p95, type ProbeLine } from './chatProbe.mts';
import type { Simulator } from './pageStack.mts';

export const TILES = 9;
export const RATE = 100;
export const MAX_LINES = 500;

export const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);
export const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** The loaded phase (QV_BENCH_CHAT_SECONDS, else `fallback`) and the idle one, in seconds. */
export function phaseSeconds(fallback: number): { load: number; idle: number } {
  const load = Number(process.env.QV_BENCH_CHAT_SECONDS ?? fallback);
  return { load, idle: Math.min(10, load) };
}

export interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

/** TILES live channels whose logins do not start one another (a search for one lists only it). */
export async function chatChannels(sim: Simulator): Promise<SimChannel[]> {
  const live = (await sim.control.channels(true)) as SimChannel[];
  const channels = live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login))).slice(0, TILES);
  if (channels.length < TILES) throw new Error(`the simulator has only ${channels.length} distinct live channels`);
  return channels;
}

/** The chat's subscriptions per channel: messages, notices, deletions, user clears and chat clears. */
export const CHAT_SUBSCRIPTIONS = 5;

/** New chat subscriptions (not raid watches) the service accepted, from the `from`-th entry of its log on. */
export async function acceptedSubscriptions(sim: Simulator, from = 0): Promise<number> {
  return (await sim.control.subscriptionLog())
    .slice(from)
    .filter((e) => e.action === 'create' && e.http_status === 202 && String(e.type).startsWith('channel.chat.')).length;
}

/** The floor page's settings: where the app drew its lists, and a signed-in user's own socket and token. */
export async function floorConfig(sim: Simulator, lists: FloorLists, channels: SimChannel[]): Promise<FloorConfig> {
  const minted = (await sim.control.mintToken()) as { access_token: string };
  const user = await sim.control.defaultUser();
  return {
    ...lists,
    flushMs: FLUSH_INTERVAL_MS,
    maxLines: MAX_MESSAGES,
    eventSubUrl: sim.urls.eventsub,
    apiBase: sim.urls.api,
    cdnBase: sim.urls.cdn,
    clientId: sim.clientId,
    token: minted.access_token,
    userId: user.id,
    channels: channels.map((c) => c.id),
  };
}

/**
 * Takes the nine players out of the page (their frames are removed; the tiles keep their size), so
 * that what the page's main thread does is the chat's. A function body: answers how many were removed.
 */
export const REMOVE_PLAYERS_BODY = `const frames = document.querySelectorAll('[data-testid="stream-tile"] iframe'); frames.forEach((f) => f.remove()); return frames.length;`;

/** A page under measurement, as a drive reaches it. */
export interface MeasuredPage {
  /** Runs `window.__qvProbe.<call>` (chatProbe.mts) in the page and answers its value. */
  probe<T>(call: string): Promise<T>;
  /**
   * CPU seconds so far, by name; `busy` is the main thread's. Each becomes a share of the phase's
   * wall time, in %.
   */
  clocks: { busy: () => number | Promise<number>; [name: string]: () => number | Promise<number> };
  /** How long to wait after a phase for its last lines to reach the screen, ms. */
  settleMs: number;
}

export interface Phase {
  /** Share of wall time of each clock, %. */
  percent: Record<string, number>;
  busyPercent: number;
  frames: number[];
  /** Notifications the page took in per second. */
  intake: number;
}

/**
 * One measured phase of `seconds` (or of `during`, when given), with the simulator sending RATE
 * messages a second in every channel when `loaded`; then waits for the last lines to reach the
 * screen (a line pushed out by the cap before a render never does).
 */
export async function measurePhase(
  sim: Simulator,
  page: MeasuredPage,
  seconds: number,
  loaded: boolean,
  during?: () => Promise<void>,
): Promise<Phase> {
  const names = Object.keys(page.clocks);
  const read = async () => Promise.all(names.map((name) => page.clocks[name]()));
  await page.probe('stopFrames()');
  const received0 = await page.probe<number>('received()');
  const clocks0 = await read();
  const wall0 = Date.now();
  if (loaded) await sim.control.setChatRate(RATE);
  if (during) await during();
  else await sleep(seconds * 1000);
  if (loaded) await sim.control.setChatRate(0);
  const wall = (Date.now() - wall0) / 1000;
  const clocks1 = await read();
  const percent = Object.fromEntries(names.map((name, i) => [name, ((clocks1[i] - clocks0[i]) / wall) * 100]));
  const frames = await page.probe<number[]>('stopFrames()');
  const intake = ((await page.probe<number>('received()')) - received0) / wall;
  for (const deadline = Date.now() + page.settleMs; Date.now() < deadline; await sleep(250)) {
    if ((await page.probe<number>('unshown()')) === 0) break;
  }
  return { percent, busyPercent: percent.busy, frames, intake };
}

/** Main-thread cost of the chat alone: idle and loaded busy share, and what one message costs. */
export interface Cost {
  idleBusyPercent: number;
  busyPercent: number;
  intake: number;
  /** (busy loaded − busy idle) ÷ messages per second, in µs of main thread per message. */
  perMessageUs: number;
}

export const costOf = (idle: Phase, loaded: Phase): Cost => ({
  idleBusyPercent: idle.busyPercent,
  busyPercent: loaded.busyPercent,
  intake: loaded.intake,
  perMessageUs: loaded.intake > 0 ? ((loaded.busyPercent - idle.busyPercent) / 100 / loaded.intake) * 1e6 : NaN,
});

export function accountOf(lines: ProbeLine[]) {
  const { shown, pushedOut, lost, latencies } = accountLines(lines, MAX_LINES);
  return { latencyP95: p95(latencies), received: lines.length, shown, pushedOut, lost };
}

export interface Result {
  idleFrameP95: number;
  loadFrameP95: number;
  idleBusyPercent: number;
  busyPercent: number;
  latencyP95: number;
  received: number;
  shown: number;
  pushedOut: number;
  lost: number;
  /** Notifications the page took in per second of the loaded phase. */
  intake: number;
}

export const resultOf = (idle: Phase, load: Phase, lines: ProbeLine[]): Result => ({
  idleFrameP95: p95(idle.frames),
  loadFrameP95: p95(load.frames),
  idleBusyPercent: idle.busyPercent,
  busyPercent: load.busyPercent,
  ...accountOf(lines),
  intake: load.intake,
});

/**
 * How many chat panels show "Scroll to bottom" (an expression): nobody scrolls in the benchmarks, so
 * each is a panel that stopped following by itself and drew none of its lines from then on (they
 * count as pushed out by the cap, and the figures of that run measure less drawing than asked for).
 */
export const HELD_PANELS_SCRIPT = `[...document.querySelectorAll('[data-testid="chat-panel"] button')].filter((b) => b.textContent.includes('Scroll to bottom')).length`;

export interface AppRun {
  result: Result;
  /** Panels that stopped following by themselves (HELD_PANELS_SCRIPT) at the end of the run. */
  held: number;
  /** With the players taken out (batched run only). */
  chatOnly?: Cost;
  lists: FloorLists;
}

export interface FloorRun {
  cost: Cost;
  latencyP95: number;
}

/** How a drive names its figures. */
export interface RowWords {
  /** What every figure starts with: `chat`, `chat (WebKit, compositing off)`. */
  tag: string;
  /** The thread measured: `main thread`, `web main thread`. */
  thread: string;
  /** The chat-only share's name: `main thread busy`, `web main thread`. */
  chatOnlyShare: string;
  /** The busy share of a phase: `main thread busy, idle (%)` and the like. */
  busy: (phase: string) => string;
  /** Both frame-time rows before both busy rows (else idle frame, idle busy, loaded frame, loaded busy). */
  framesFirst: boolean;
}

/**
 * The app as built (lines applied in batches, with the chat alone measured too), the floor page
 * where the app drew its lists, then unless QV_BENCH_CHAT_BASELINE=0 (quick measurements while
 * working on the page) the app once more with one render per line; prints the report rows.
 */
export async function compareWithFloor(
  words: RowWords,
  loadSeconds: number,
  runApp: (unbatched: boolean) => Promise<AppRun>,
  runFloor: (lists: FloorLists) => Promise<FloorRun>,
): Promise<void> {
  const app = await runApp(false);
  const floor = await runFloor(app.lists);
  const batched = app.result;
  const naiveRun = process.env.QV_BENCH_CHAT_BASELINE === '0' ? app : await runApp(true);
  const naive = naiveRun.result;
  const { tag, thread } = words;
  const ms = (v: number) => v.toFixed(1);
  const ratio = (base: number, value: number) => (value > 0 ? (base / value).toFixed(2) : '-');
  const load = `${TILES} tiles x ${RATE} msg/s, ${loadSeconds} s`;
  const us = (c: Cost) => c.perMessageUs.toFixed(0);
  const chatOnly = app.chatOnly!;
  row(
    `${tag}: app ${thread} per message, chat only (us)`,
    us(chatOnly),
    `<= ${(floor.cost.perMessageUs * 1.25).toFixed(0)}`,
    `floor ${us(floor.cost)}`,
    ratio(chatOnly.perMessageUs, floor.cost.perMessageUs),
  );
  row(
    `${tag}: app ${words.chatOnlyShare}, chat only, idle / loaded (%)`,
    `${chatOnly.idleBusyPercent.toFixed(1)} / ${chatOnly.busyPercent.toFixed(1)}`,
    '-',
    `${floor.cost.idleBusyPercent.toFixed(1)} / ${floor.cost.busyPercent.toFixed(1)}`,
  );
  row(`${tag}: floor page (plain DOM) ${thread} per message (us)`, us(floor.cost));
  row(`${tag}: app / floor, ${thread} per message`, ratio(chatOnly.perMessageUs, floor.cost.perMessageUs), '<= 1.25');
  const idleFrames = () => row(`${tag}: frame time p95, idle (ms)`, ms(batched.idleFrameP95), '-', ms(naive.idleFrameP95));
  const idleBusy = () => row(`${tag}: ${words.busy('idle')}`, batched.idleBusyPercent.toFixed(1), '-', naive.idleBusyPercent.toFixed(1));
  const loadFrames = () =>
    row(
      `${tag}: frame time p95, ${load} (ms)`,
      ms(batched.loadFrameP95),
      `<= ${ms(batched.idleFrameP95 * 1.2)}`,
      ms(naive.loadFrameP95),
      ratio(naive.loadFrameP95, batched.loadFrameP95),
    );
  const loadBusy = () =>
    row(
      `${tag}: ${words.busy(load)}`,
      batched.busyPercent.toFixed(1),
      '<= 35',
      naive.busyPercent.toFixed(1),
      ratio(naive.busyPercent, batched.busyPercent),
    );
  for (const print of words.framesFirst ? [idleFrames, loadFrames, idleBusy, loadBusy] : [idleFrames, idleBusy, loadFrames, loadBusy]) print();
  row(`${tag}: message-to-screen p95 (ms)`, ms(batched.latencyP95), '<= 250', ms(naive.latencyP95), ratio(naive.latencyP95, batched.latencyP95));
  row(`${tag}: floor page message-to-screen p95 (ms)`, ms(floor.latencyP95));
  row(
    `${tag}: messages taken in per second (sent: ${TILES * RATE})`,
    batched.intake.toFixed(0),
    `${TILES * RATE}`,
    naive.intake.toFixed(0),
    ratio(batched.intake, naive.intake),
  );
  const accounted = (r: Result) => `${r.shown + r.pushedOut}/${r.received}`;
  row(`${tag}: messages shown or pushed out by the cap`, accounted(batched), `${batched.received}/${batched.received}`, accounted(naive));
  row(`${tag}: chat panels that stopped following by themselves`, String(app.held), '0', String(naiveRun.held));
}
