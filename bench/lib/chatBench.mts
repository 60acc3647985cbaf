// What the two chat benchmarks (bench/chat in Chromium, bench/chat-webkit in the WebKit window)
// share: the load, one measured phase, the line accounting, the floor page's settings, the order of
// the runs (the app, the floor page, the app once more with one render per line as the baseline)
// and the report rows. How a page is driven and how its main thread is timed stay in each drive.
import { FLUSH_INTERVAL_MS, MAX_MESSAGES } from '../../ui/chat/messageBuffer.ts';
import { type FloorConfig, type FloorLists } from './chatFloor.mts';
import { accountLines, p95, type ProbeLine } from './chatProbe.mts';
import type { Simulator } from './pageStack.mts';
import { searchDistinct } from '../../simulator/src/index.js';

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
  const channels = searchDistinct(live).slice(0, TILES);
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
 * One measured phase of `seconds` (or of `during`, when given) on every page of `pages` at once, with
 * the simulator sending RATE messages a second in every channel when `loaded`; then waits for the last
 * lines to reach the screen (a line pushed out by the cap before a render never does).
 */
export async function measurePhases(
  sim: Simulator,
  pages: readonly MeasuredPage[],
  seconds: number,
  loaded: boolean,
  during?: () => Promise<void>,
): Promise<Phase[]> {
  const read = async (page: MeasuredPage) => Promise.all(Object.values(page.clocks).map((clock) => clock()));
  for (const page of pages) await page.probe('stopFrames()');
  const received0 = await Promise.all(pages.map((page) => page.probe<number>('received()')));
  const clocks0 = await Promise.all(pages.map(read));
  const wall0 = Date.now();
  if (loaded) await sim.control.setChatRate(RATE);
  if (during) await during();
  else await sleep(seconds * 1000);
  if (loaded) await sim.control.setChatRate(0);
  const wall = (Date.now() - wall0) / 1000;
  const clocks1 = await Promise.all(pages.map(read));
  const phases: Phase[] = [];
  for (const [i, page] of pages.entries()) {
    const names = Object.keys(page.clocks);
    const percent = Object.fromEntries(names.map((name, c) => [name, ((clocks1[i][c] - clocks0[i][c]) / wall) * 100]));
    const frames = await page.probe<number[]>('stopFrames()');
    const intake = ((await page.probe<number>('received()')) - received0[i]) / wall;
    phases.push({ percent, busyPercent: percent.busy, frames, intake });
  }
  for (const page of pages) {
    for (const deadline = Date.now() + page.settleMs; Date.now() < deadline; await sleep(250)) {
      if ((await page.probe<number>('unshown()')) === 0) break;
    }
  }
  return phases;
}

export const measurePhase = async (sim: Simulator, page: MeasuredPage, seconds: number, loaded: boolean, during?: () => Promise<void>) =>
  (await measurePhases(sim, [page], seconds, loaded, during))[0];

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

/** The chat alone on a page without players: its main thread per message and its frames still and loaded. */
export interface ChatAlone {
  cost: Cost;
  idleFrameP95: number;
  loadFrameP95: number;
  /** The phases as measured, for the drive's own notes. */
  still: Phase;
  loaded: Phase;
}

/** The load before the chat alone is measured, not counted, in seconds. */
export const WARM_SECONDS = 10;
/** The pause between that load and the still phase, ms. */
const WARM_PAUSE_MS = 3000;

/**
 * The chat alone, measured alike on every page of `pages` (the app with its players taken out, the
 * floor page) and at once where the engine allows several pages: first a load that is not counted,
 * so that every page draws full lists, has fetched and decoded the emote images and runs its script
 * compiled as it will under load; then a pause for that load's tail; then the still phase (full lists,
 * nothing arriving), subtracted from the loaded phase that follows. Without it the floor page's still
 * phase had empty lists and its load began cold, while the app's came full and warm from the phases
 * before, so the two per-message figures were not measured alike.
 */
export async function measureChatAlone(
  sim: Simulator,
  pages: readonly MeasuredPage[],
  phases: { load: number; idle: number },
  during?: () => Promise<void>,
): Promise<ChatAlone[]> {
  await measurePhases(sim, pages, WARM_SECONDS, true);
  await sleep(WARM_PAUSE_MS);
  const still = await measurePhases(sim, pages, phases.idle, false);
  const loaded = await measurePhases(sim, pages, phases.load, true, during);
  return pages.map((_, i) => ({
    cost: costOf(still[i], loaded[i]),
    idleFrameP95: p95(still[i].frames),
    loadFrameP95: p95(loaded[i].frames),
    still: still[i],
    loaded: loaded[i],
  }));
}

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
  alone?: ChatAlone;
}

export interface FloorRun {
  alone: ChatAlone;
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
  /**
   * The most the thread may be busy under load with the players drawing, given its share with the
   * players drawing and the chats quiet. In Chromium the players draw in processes of their own, so
   * the page's main thread has one bound; where the engine paints the players' pictures on the page's
   * main thread, the bound is on what the chat adds to theirs.
   */
  loadedBusyGoal: (idleBusyPercent: number) => number;
  /**
   * The longest loaded frame p95 (ms) of the chat alone, given the app's still phase and the floor
   * page's loaded phase: where the engine draws the page on its own main thread, the floor page's
   * loaded frames (the same lines with plain DOM calls) are the yardstick rather than a still page.
   */
  aloneFrameGoal: (appStill: number, floorLoaded: number) => number;
}

/** The chat alone in the app and on the floor page, and the app once more with one render per line. */
export interface ChatRuns {
  /** The app as built, with the chat alone measured too, and the floor page measured alike. */
  batched: () => Promise<{ app: AppRun; floor: FloorRun }>;
  /** The app with one render per line (the baseline); not run when QV_BENCH_CHAT_BASELINE=0. */
  unbatched: () => Promise<AppRun>;
}

/**
 * The app as built (lines applied in batches, with the chat alone measured too) and the floor page
 * where the app drew its lists, then unless QV_BENCH_CHAT_BASELINE=0 (quick measurements while
 * working on the page) the app once more with one render per line; prints the report rows.
 */
export async function compareWithFloor(words: RowWords, loadSeconds: number, runs: ChatRuns): Promise<void> {
  const { app, floor: floorRun } = await runs.batched();
  const batched = app.result;
  const naiveRun = process.env.QV_BENCH_CHAT_BASELINE === '0' ? app : await runs.unbatched();
  const naive = naiveRun.result;
  const { tag, thread } = words;
  const ms = (v: number) => v.toFixed(1);
  const ratio = (base: number, value: number) => (value > 0 ? (base / value).toFixed(2) : '-');
  const load = `${TILES} tiles x ${RATE} msg/s, ${loadSeconds} s`;
  const us = (c: Cost) => c.perMessageUs.toFixed(0);
  const alone = app.alone!;
  const chatOnly = alone.cost;
  const floor = floorRun.alone;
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
  row(`${tag}: frame time p95, chat only, idle (ms)`, ms(alone.idleFrameP95), '-', `floor ${ms(floor.idleFrameP95)}`);
  row(
    `${tag}: frame time p95, chat only, ${load} (ms)`,
    ms(alone.loadFrameP95),
    `<= ${ms(words.aloneFrameGoal(alone.idleFrameP95, floor.loadFrameP95))}`,
    `floor ${ms(floor.loadFrameP95)}`,
  );
  const idleFrames = () => row(`${tag}: frame time p95 with the players, idle (ms)`, ms(batched.idleFrameP95), '-', ms(naive.idleFrameP95));
  const idleBusy = () => row(`${tag}: ${words.busy('idle')}`, batched.idleBusyPercent.toFixed(1), '-', naive.idleBusyPercent.toFixed(1));
  const loadFrames = () =>
    row(
      `${tag}: frame time p95 with the players, ${load} (ms)`,
      ms(batched.loadFrameP95),
      `<= ${ms(batched.idleFrameP95 * 1.2)}`,
      ms(naive.loadFrameP95),
      ratio(naive.loadFrameP95, batched.loadFrameP95),
    );
  const loadBusy = () =>
    row(
      `${tag}: ${words.busy(load)}`,
      batched.busyPercent.toFixed(1),
      `<= ${words.loadedBusyGoal(batched.idleBusyPercent).toFixed(1)}`,
      naive.busyPercent.toFixed(1),
      ratio(naive.busyPercent, batched.busyPercent),
    );
  for (const print of words.framesFirst ? [idleFrames, loadFrames, idleBusy, loadBusy] : [idleFrames, idleBusy, loadFrames, loadBusy]) print();
  row(`${tag}: message-to-screen p95 (ms)`, ms(batched.latencyP95), '<= 250', ms(naive.latencyP95), ratio(naive.latencyP95, batched.latencyP95));
  row(`${tag}: floor page message-to-screen p95 (ms)`, ms(floorRun.latencyP95));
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
