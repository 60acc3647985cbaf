// Nine chat panels under 100 messages/s each, in Chromium against the simulator. The simulator takes
// ephemeral ports and the UI is built for them, so the benchmark runs beside other suites.
// The app as built (lines applied in batches): idle, then loaded, with the nine players drawing;
// then with the players taken out, for the main-thread cost of the chat alone per message, beside the
// floor page (bench/lib/chatFloor.mts) drawing the same lines where the app drew its lists, in a
// second page measured through the same phases at the same time. Last, unless
// QV_BENCH_CHAT_BASELINE=0, the app once more drawing each line as it comes (the page's
// `__QV_CHAT_UNBATCHED__` switch). The run and its report are bench/lib/chatBench.mts.
import { writeFileSync } from 'node:fs';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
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
  phaseSeconds,
  REMOVE_PLAYERS_BODY,
  resultOf,
  type SimChannel,
  sleep,
  TILES,
} from '../lib/chatBench.mts';
import { floorScript, MEASURE_LISTS_SCRIPT, type FloorLists } from '../lib/chatFloor.mts';
import { CHAT_PROBE_SCRIPT, type ProbeLine } from '../lib/chatProbe.mts';
import { signedInHostBridge, startPageStack, type Simulator } from '../lib/pageStack.mts';

const stack = await startPageStack({ chatRate: 0 });
const { sim } = stack;
const { load: LOAD_SECONDS, idle: IDLE_SECONDS } = phaseSeconds(60);
const log = (...a: unknown[]) => console.error('bench/chat:', ...a);

async function until(what: string, check: () => Promise<boolean>, timeoutMs = 30_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting: ${what}`);
    await sleep(200);
  }
}

/** The page's probe and its main-thread time (CDP), for measuring one phase after another. */
async function meter(context: BrowserContext, page: Page): Promise<MeasuredPage & { cdp: Awaited<ReturnType<BrowserContext['newCDPSession']>> }> {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const taskSeconds = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0;
  };
  return {
    cdp,
    probe: <T,>(call: string) => page.evaluate(`window.__qvProbe.${call}`) as Promise<T>,
    clocks: { busy: taskSeconds },
    settleMs: 10_000,
  };
}

/**
 * QV_BENCH_CHAT_TRACE=<file>: 5 s from the middle of the loaded phase of the chat alone, in the app
 * and on the floor page at once: JavaScript CPU profiles when the name ends in .cpuprofile (the floor
 * page's in <name>.floor.cpuprofile), else one timeline trace of the whole browser (chrome://tracing
 * format; each page in a renderer process of its own).
 */
function traceDuring(browser: Browser, page: Page, meters: Array<{ cdp: Awaited<ReturnType<BrowserContext['newCDPSession']>> }>) {
  const traceFile = process.env.QV_BENCH_CHAT_TRACE;
  if (!traceFile) return undefined;
  if (LOAD_SECONDS < 15) {
    log(`no trace recorded: QV_BENCH_CHAT_TRACE needs a loaded phase of 15 s or more`);
    return undefined;
  }
  return async () => {
    await sleep(5000);
    if (traceFile.endsWith('.cpuprofile')) {
      for (const { cdp } of meters) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
        await cdp.send('Profiler.start');
      }
      await sleep(5000);
      for (const [i, { cdp }] of meters.entries()) {
        const { profile } = await cdp.send('Profiler.stop');
        writeFileSync(i === 0 ? traceFile : traceFile.replace(/\.cpuprofile$/, '.floor.cpuprofile'), JSON.stringify(profile));
      }
    } else {
      await browser.startTracing(page, { path: traceFile, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      await sleep(5000);
      await browser.stopTracing();
    }
    await sleep((LOAD_SECONDS - 10) * 1000);
  };
}

async function scenario(browser: Browser, sim: Simulator, unbatched: boolean): Promise<{ app: AppRun; floor?: FloorRun }> {
  const name = unbatched ? 'one line at a time' : 'batched';
  await sim.control.reset();
  await sim.control.setChatRate(0);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  try {
    await signedInHostBridge(context, sim, (unbatched ? 'window.__QV_CHAT_UNBATCHED__ = true;' : '') + CHAT_PROBE_SCRIPT);
    const page = await context.newPage();
    page.on('pageerror', (e) => log('page error:', e.message));
    await page.goto(stack.baseUrl);
    await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 30_000 });

    const channels = await chatChannels(sim);
    const box = page.locator('input[type="text"]').first();
    for (const channel of channels) {
      await box.fill(channel.login);
      await page.locator(`[data-testid="search-list"] img[alt="${channel.display_name}"]`).click({ timeout: 10_000 });
    }
    const inputs = page.locator('[data-testid="chat-panel"] input[placeholder="Message"]:not([disabled])');
    await until('every chat connected', async () => (await inputs.count()) >= TILES);
    await until('every channel subscribed', async () => (await acceptedSubscriptions(sim)) >= TILES * CHAT_SUBSCRIPTIONS);
    await sleep(3000); // players and tile figures settle
    log(`${name}: ${TILES} tiles connected`);
    const lists = (await page.evaluate(MEASURE_LISTS_SCRIPT)) as FloorLists;

    const m = await meter(context, page);
    await m.probe('start()');
    const idle = await measurePhase(sim, m, IDLE_SECONDS, false);
    const load = await measurePhase(sim, m, LOAD_SECONDS, true);

    // The chat alone: the nine players' frames are taken out of the page (the tiles keep their size),
    // and the floor page, in a context of its own (a renderer process of its own), is measured at the
    // same time through the same phases: both take the same lines at the same moments of the machine.
    let alone: ChatAlone | undefined;
    let floor: FloorRun | undefined;
    let floorContext: BrowserContext | undefined;
    if (!unbatched) {
      const removed = await page.evaluate(`(() => { ${REMOVE_PLAYERS_BODY} })()`);
      log(`${name}: ${removed} player frames taken out`);
      floorContext = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
      const floorMeter = await openFloor(floorContext, sim, lists, channels);
      await floorMeter.probe('start()');
      const [app, floorAlone] = await measureChatAlone(
        sim,
        [m, floorMeter],
        { load: LOAD_SECONDS, idle: IDLE_SECONDS },
        traceDuring(browser, page, [m, floorMeter]),
      );
      alone = app;
      await floorMeter.probe('stop()');
      const lines = accountOf(await floorMeter.probe<ProbeLine[]>('lines()'));
      floor = { alone: floorAlone, latencyP95: lines.latencyP95 };
      log(
        `${name}, players taken out:`,
        JSON.stringify(app.cost),
        `frames p95 still ${app.idleFrameP95.toFixed(1)}, loaded ${app.loadFrameP95.toFixed(1)} ms`,
      );
      log(
        'floor:',
        JSON.stringify({ ...floorAlone.cost, ...lines }),
        `frames p95 still ${floorAlone.idleFrameP95.toFixed(1)}, loaded ${floorAlone.loadFrameP95.toFixed(1)} ms`,
      );
    }
    await m.probe('stop()');
    await floorContext?.close();
    const result = resultOf(idle, load, await m.probe<ProbeLine[]>('lines()'));
    const slow = load.frames.filter((f) => f > result.idleFrameP95 * 1.2).length;
    log(`${name}: ${((slow / load.frames.length) * 100).toFixed(1)} % of loaded frames over 1.2x the idle p95`);
    log(`${name}:`, JSON.stringify(result), `(${idle.frames.length} idle frames, ${load.frames.length} loaded frames)`);
    const held = (await page.evaluate(HELD_PANELS_SCRIPT)) as number;
    if (held) log(`${name}: ${held} chat panels stopped following by themselves`);
    return { app: { result, alone, held }, floor };
  } finally {
    await context.close();
  }
}

/** The floor page (bench/lib/chatFloor.mts) in `context`, where the app drew its lists, subscribed and ready. */
async function openFloor(context: BrowserContext, sim: Simulator, lists: FloorLists, channels: SimChannel[]) {
  await signedInHostBridge(context, sim, CHAT_PROBE_SCRIPT);
  const page = await context.newPage();
  page.on('pageerror', (e) => log('floor page error:', e.message));
  await page.goto(stack.baseUrl);
  await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 30_000 });
  const config = await floorConfig(sim, lists, channels);
  const before = (await sim.control.subscriptionLog()).length;
  await page.evaluate(floorScript(config));
  await until('every floor list subscribed', async () => (await acceptedSubscriptions(sim, before)) >= TILES * CHAT_SUBSCRIPTIONS);
  await sleep(2000);
  return meter(context, page);
}

// In Chromium the players draw in processes of their own: the page's main thread has one bound.
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-first-run', '--disable-background-networking'] });
try {
  await compareWithFloor(
    {
      tag: 'chat',
      thread: 'main thread',
      chatOnlyShare: 'main thread busy',
      busy: (phase) => `main thread busy, ${phase} (%)`,
      framesFirst: false,
      loadedBusyGoal: () => 35,
      aloneFrameGoal: (still) => still * 1.2,
    },
    LOAD_SECONDS,
    {
      batched: async () => {
        const { app, floor } = await scenario(browser, sim, false);
        return { app, floor: floor! };
      },
      unbatched: async () => (await scenario(browser, sim, true)).app,
    },
  );
} finally {
  await browser.close();
  await stack.stop();
}
