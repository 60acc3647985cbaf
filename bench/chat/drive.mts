// Nine chat panels under 100 messages/s each, in Chromium against the simulator. The simulator takes
// ephemeral ports and the UI is built for them, so the benchmark runs beside other suites.
// The app as built (lines applied in batches): idle, then loaded, with the nine players drawing;
// then the same with the players taken out, for the main-thread cost of the chat alone per message.
// The floor page (bench/lib/chatFloor.mts) then takes the same load where the app drew its lists,
// so app and floor are measured in the same run on the same machine. Last, unless
// QV_BENCH_CHAT_BASELINE=0, the app once more with one render per line (the page's
// `__QV_CHAT_UNBATCHED__` switch).
import { writeFileSync } from 'node:fs';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { floorScript, MEASURE_LISTS_SCRIPT, type FloorLists } from '../lib/chatFloor.mts';
import { accountLines, CHAT_PROBE_SCRIPT, p95, type ProbeLine } from '../lib/chatProbe.mts';
import { signedInHostBridge, startPageStack, type Simulator } from '../lib/pageStack.mts';

const stack = await startPageStack({ chatRate: 0 });
const { sim } = stack;
const TILES = 9;
const RATE = 100;
const LOAD_SECONDS = Number(process.env.QV_BENCH_CHAT_SECONDS ?? 60);
const IDLE_SECONDS = Math.min(10, LOAD_SECONDS);
const MAX_LINES = 500;
const log = (...a: unknown[]) => console.error('bench/chat:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function until(what: string, check: () => Promise<boolean>, timeoutMs = 30_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting: ${what}`);
    await sleep(200);
  }
}



interface Result {
  idleFrameP95: number;
  idleBusyPercent: number;
  loadFrameP95: number;
  busyPercent: number;
  latencyP95: number;
  received: number;
  shown: number;
  pushedOut: number;
  lost: number;
  /** Notifications the page took in per second of the loaded phase(s). */
  intake: number;
}

/** Main-thread cost of the chat alone: idle and loaded busy share, and what one message costs. */
interface Cost {
  idleBusyPercent: number;
  busyPercent: number;
  intake: number;
  /** (busy loaded − busy idle) ÷ messages per second, in µs of main thread per message. */
  perMessageUs: number;
}

const costOf = (idleBusyPercent: number, busyPercent: number, intake: number): Cost => ({
  idleBusyPercent,
  busyPercent,
  intake,
  perMessageUs: intake > 0 ? ((busyPercent - idleBusyPercent) / 100 / intake) * 1e6 : NaN,
});

interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

async function liveChannels(sim: Simulator): Promise<SimChannel[]> {
  const live = (await sim.control.channels(true)) as SimChannel[];
  return live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login))).slice(0, TILES);
}

/** The page's probe and its main-thread time (CDP), for measuring one phase after another. */
async function meter(context: BrowserContext, page: Page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const taskSeconds = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0;
  };
  const probe = <T,>(call: string) => page.evaluate(`window.__qvProbe.${call}`) as Promise<T>;
  return {
    cdp,
    probe,
    /** Busy share and frames over `seconds`, with the chat at RATE when `loaded`; intake in msg/s. */
    async phase(seconds: number, loaded: boolean, during?: () => Promise<void>) {
      await probe('stopFrames()');
      const received0 = await probe<number>('received()');
      const task0 = await taskSeconds();
      const wall0 = Date.now();
      if (loaded) await sim.control.setChatRate(RATE);
      if (during) await during();
      else await sleep(seconds * 1000);
      if (loaded) await sim.control.setChatRate(0);
      const wall = (Date.now() - wall0) / 1000;
      const busyPercent = (((await taskSeconds()) - task0) / wall) * 100;
      const frames = await probe<number[]>('stopFrames()');
      const intake = ((await probe<number>('received()')) - received0) / wall;
      // The last lines reach the screen (a line pushed out by the cap before a render never does).
      for (const deadline = Date.now() + 10_000; Date.now() < deadline && (await probe<number>('unshown()')) > 0; ) await sleep(250);
      await probe('stopFrames()');
      return { busyPercent, frames, intake };
    },
  };
}

function account(lines: ProbeLine[], seconds: number) {
  const { shown, pushedOut, lost, latencies } = accountLines(lines, MAX_LINES);
  return { latencyP95: p95(latencies), received: lines.length, shown, pushedOut, lost, intake: lines.length / seconds };
}

interface AppRun {
  result: Result;
  /** With the players taken out (batched run only). */
  chatOnly?: Cost;
  lists: FloorLists;
}

async function scenario(browser: Browser, sim: Simulator, unbatched: boolean): Promise<AppRun> {
  const name = unbatched ? 'one render per message' : 'batched';
  await sim.control.reset();
  await sim.control.setChatRate(0);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  try {
    await signedInHostBridge(context, sim, (unbatched ? 'window.__QV_CHAT_UNBATCHED__ = true;' : '') + CHAT_PROBE_SCRIPT);
    const page = await context.newPage();
    page.on('pageerror', (e) => log('page error:', e.message));
    await page.goto(stack.baseUrl);
    await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 30_000 });

    const channels = await liveChannels(sim);
    const box = page.locator('input[type="text"]').first();
    for (const channel of channels) {
      await box.fill(channel.login);
      await page.locator(`[data-testid="search-list"] img[alt="${channel.display_name}"]`).click({ timeout: 10_000 });
    }
    const inputs = page.locator('[data-testid="chat-panel"] input[placeholder="Message"]:not([disabled])');
    await until('every chat connected', async () => (await inputs.count()) >= TILES);
    await until('every channel subscribed', async () =>
      (await sim.control.subscriptionLog()).filter((e) => e.action === 'create' && e.http_status === 202).length >= TILES);
    await sleep(3000); // players and tile figures settle
    log(`${name}: ${TILES} tiles connected`);
    const lists = (await page.evaluate(MEASURE_LISTS_SCRIPT)) as FloorLists;

    const m = await meter(context, page);
    await m.probe('start()');
    const idle = await m.phase(IDLE_SECONDS, false);
    // QV_BENCH_CHAT_TRACE=<file> records 5 s of the loaded page (batched run only): a JavaScript
    // CPU profile when the name ends in .cpuprofile, else a timeline trace (chrome://tracing format).
    const traceFile = unbatched ? undefined : process.env.QV_BENCH_CHAT_TRACE;
    if (traceFile && LOAD_SECONDS < 15) log(`no trace recorded: QV_BENCH_CHAT_TRACE needs a loaded phase of 15 s or more`);
    const load = await m.phase(LOAD_SECONDS, true, traceFile && LOAD_SECONDS >= 15 ? async () => {
      await sleep(5000);
      if (traceFile.endsWith('.cpuprofile')) {
        await m.cdp.send('Profiler.enable');
        await m.cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
        await m.cdp.send('Profiler.start');
        await sleep(5000);
        const { profile } = await m.cdp.send('Profiler.stop');
        writeFileSync(traceFile, JSON.stringify(profile));
      } else {
        await browser.startTracing(page, { path: traceFile, categories: ['devtools.timeline'] });
        await sleep(5000);
        await browser.stopTracing();
      }
      await sleep((LOAD_SECONDS - 10) * 1000);
    } : undefined);

    // The chat alone: the nine players' frames are taken out of the page (the tiles keep their size).
    let chatOnly: Cost | undefined;
    if (!unbatched) {
      const removed = await page.evaluate(`(() => { const f = document.querySelectorAll('[data-testid="stream-tile"] iframe'); f.forEach((e) => e.remove()); return f.length; })()`);
      log(`${name}: ${removed} player frames taken out`);
      await sleep(1000);
      const still = await m.phase(IDLE_SECONDS, false);
      const chat = await m.phase(LOAD_SECONDS, true);
      chatOnly = costOf(still.busyPercent, chat.busyPercent, chat.intake);
      log(`${name}, players taken out:`, JSON.stringify(chatOnly));
    }
    await m.probe('stop()');
    const lines = await m.probe<ProbeLine[]>('lines()');

    const result: Result = {
      idleFrameP95: p95(idle.frames),
      idleBusyPercent: idle.busyPercent,
      loadFrameP95: p95(load.frames),
      busyPercent: load.busyPercent,
      ...account(lines, chatOnly ? 2 * LOAD_SECONDS : LOAD_SECONDS),
    };
    result.intake = load.intake;
    const slow = load.frames.filter((f) => f > result.idleFrameP95 * 1.2).length;
    log(`${name}: ${((slow / load.frames.length) * 100).toFixed(1)} % of loaded frames over 1.2x the idle p95`);
    log(`${name}:`, JSON.stringify(result), `(${idle.frames.length} idle frames, ${load.frames.length} loaded frames)`);
    return { result, chatOnly, lists };
  } finally {
    await context.close();
  }
}

/** The floor page (bench/lib/chatFloor.mts) in the same browser, where the app drew its lists. */
async function floorScenario(browser: Browser, sim: Simulator, lists: FloorLists): Promise<{ cost: Cost; latencyP95: number; accounted: string }> {
  await sim.control.reset();
  await sim.control.setChatRate(0);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  try {
    await signedInHostBridge(context, sim, CHAT_PROBE_SCRIPT);
    const page = await context.newPage();
    page.on('pageerror', (e) => log('floor page error:', e.message));
    await page.goto(stack.baseUrl);
    await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 30_000 });
    const channels = await liveChannels(sim);
    const minted = await sim.control.mintToken();
    const user = await sim.control.defaultUser();
    const before = (await sim.control.subscriptionLog()).length;
    await page.evaluate(floorScript({
      ...lists,
      eventSubUrl: sim.urls.eventsub,
      apiBase: sim.urls.api,
      cdnBase: sim.urls.cdn,
      clientId: sim.clientId,
      token: minted.access_token,
      userId: user.id,
      channels: channels.map((c) => c.id),
    }));
    await until('every floor list subscribed', async () =>
      (await sim.control.subscriptionLog()).slice(before).filter((e) => e.action === 'create' && e.http_status === 202).length >= TILES);
    await sleep(2000);
    const m = await meter(context, page);
    await m.probe('start()');
    const idle = await m.phase(IDLE_SECONDS, false);
    const load = await m.phase(LOAD_SECONDS, true);
    await m.probe('stop()');
    const lines = account(await m.probe<ProbeLine[]>('lines()'), LOAD_SECONDS);
    const cost = costOf(idle.busyPercent, load.busyPercent, load.intake);
    log('floor:', JSON.stringify({ ...cost, ...lines }));
    return { cost, latencyP95: lines.latencyP95, accounted: `${lines.shown + lines.pushedOut}/${lines.received}` };
  } finally {
    await context.close();
  }
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-first-run', '--disable-background-networking'] });
try {
  const app = await scenario(browser, sim, false);
  const floor = await floorScenario(browser, sim, app.lists);
  const batched = app.result;
  // QV_BENCH_CHAT_BASELINE=0 skips the baseline run (for quick measurements while working on the page).
  const naive = process.env.QV_BENCH_CHAT_BASELINE === '0' ? batched : (await scenario(browser, sim, true)).result;
  const ms = (v: number) => v.toFixed(1);
  const ratio = (base: number, value: number) => (value > 0 ? (base / value).toFixed(2) : '-');
  const load = `${TILES} tiles x ${RATE} msg/s, ${LOAD_SECONDS} s`;
  const us = (c: Cost) => c.perMessageUs.toFixed(0);
  const chatOnly = app.chatOnly!;
  row(`chat: app main thread per message, chat only (us)`, us(chatOnly), `<= ${(floor.cost.perMessageUs * 1.25).toFixed(0)}`, `floor ${us(floor.cost)}`, ratio(chatOnly.perMessageUs, floor.cost.perMessageUs));
  row(`chat: app main thread busy, chat only, idle / loaded (%)`, `${chatOnly.idleBusyPercent.toFixed(1)} / ${chatOnly.busyPercent.toFixed(1)}`, '-', `${floor.cost.idleBusyPercent.toFixed(1)} / ${floor.cost.busyPercent.toFixed(1)}`);
  row(`chat: floor page (plain DOM) main thread per message (us)`, us(floor.cost), '-', '-');
  row(`chat: app / floor, main thread per message`, ratio(chatOnly.perMessageUs, floor.cost.perMessageUs), '<= 1.25');
  row(`chat: frame time p95, idle (ms)`, ms(batched.idleFrameP95), '-', ms(naive.idleFrameP95));
  row(`chat: main thread busy, idle (%)`, batched.idleBusyPercent.toFixed(1), '-', naive.idleBusyPercent.toFixed(1));
  row(`chat: frame time p95, ${load} (ms)`, ms(batched.loadFrameP95), `<= ${ms(batched.idleFrameP95 * 1.2)}`, ms(naive.loadFrameP95), ratio(naive.loadFrameP95, batched.loadFrameP95));
  row(`chat: main thread busy, ${load} (%)`, batched.busyPercent.toFixed(1), '<= 35', naive.busyPercent.toFixed(1), ratio(naive.busyPercent, batched.busyPercent));
  row(`chat: message-to-screen p95 (ms)`, ms(batched.latencyP95), '<= 250', ms(naive.latencyP95), ratio(naive.latencyP95, batched.latencyP95));
  row(`chat: floor page message-to-screen p95 (ms)`, ms(floor.latencyP95));
  row(`chat: messages taken in per second (sent: ${TILES * RATE})`, batched.intake.toFixed(0), `${TILES * RATE}`, naive.intake.toFixed(0), ratio(batched.intake, naive.intake));
  const accounted = (r: Result) => `${r.shown + r.pushedOut}/${r.received}`;
  row(`chat: messages shown or pushed out by the cap`, accounted(batched), `${batched.received}/${batched.received}`, accounted(naive));
} finally {
  await browser.close();
  await stack.stop();
}
