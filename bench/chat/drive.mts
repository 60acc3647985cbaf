// Nine chat panels under 100 messages/s each, in Chromium against the simulator. The simulator takes
// ephemeral ports and the UI is built for them, so the benchmark runs beside other suites.
// The app as built (lines applied in batches): idle, then loaded, with the nine players drawing;
// then the same with the players taken out, for the main-thread cost of the chat alone per message.
// The floor page (bench/lib/chatFloor.mts) then takes the same load where the app drew its lists,
// so app and floor are measured in the same run on the same machine. Last, unless
// QV_BENCH_CHAT_BASELINE=0, the app once more with one render per line (the page's
// `__QV_CHAT_UNBATCHED__` switch). The run and its report are bench/lib/chatBench.mts.
import { writeFileSync } from 'node:fs';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import {
  acceptedSubscriptions,
  CHAT_SUBSCRIPTIONS,
  accountOf,
  type AppRun,
  chatChannels,
  compareWithFloor,
  type Cost,
  costOf,
  type FloorRun,
  floorConfig,
  HELD_PANELS_SCRIPT,
  measurePhase,
  type MeasuredPage,
  phaseSeconds,
  REMOVE_PLAYERS_BODY,
  resultOf,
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
    // QV_BENCH_CHAT_TRACE=<file> records 5 s of the loaded page (batched run only): a JavaScript
    // CPU profile when the name ends in .cpuprofile, else a timeline trace (chrome://tracing format).
    const traceFile = unbatched ? undefined : process.env.QV_BENCH_CHAT_TRACE;
    if (traceFile && LOAD_SECONDS < 15) log(`no trace recorded: QV_BENCH_CHAT_TRACE needs a loaded phase of 15 s or more`);
    const load = await measurePhase(
      sim,
      m,
      LOAD_SECONDS,
      true,
      traceFile && LOAD_SECONDS >= 15
        ? async () => {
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
          }
        : undefined,
    );

    // The chat alone: the nine players' frames are taken out of the page (the tiles keep their size).
    let chatOnly: Cost | undefined;
    if (!unbatched) {
      const removed = await page.evaluate(`(() => { ${REMOVE_PLAYERS_BODY} })()`);
      log(`${name}: ${removed} player frames taken out`);
      await sleep(1000);
      const still = await measurePhase(sim, m, IDLE_SECONDS, false);
      const chat = await measurePhase(sim, m, LOAD_SECONDS, true);
      chatOnly = costOf(still, chat);
      log(`${name}, players taken out:`, JSON.stringify(chatOnly));
    }
    await m.probe('stop()');
    const result = resultOf(idle, load, await m.probe<ProbeLine[]>('lines()'));
    const slow = load.frames.filter((f) => f > result.idleFrameP95 * 1.2).length;
    log(`${name}: ${((slow / load.frames.length) * 100).toFixed(1)} % of loaded frames over 1.2x the idle p95`);
    log(`${name}:`, JSON.stringify(result), `(${idle.frames.length} idle frames, ${load.frames.length} loaded frames)`);
    const held = (await page.evaluate(HELD_PANELS_SCRIPT)) as number;
    if (held) log(`${name}: ${held} chat panels stopped following by themselves`);
    return { result, chatOnly, lists, held };
  } finally {
    await context.close();
  }
}

/** The floor page (bench/lib/chatFloor.mts) in the same browser, where the app drew its lists. */
async function floorScenario(browser: Browser, sim: Simulator, lists: FloorLists): Promise<FloorRun> {
  await sim.control.reset();
  await sim.control.setChatRate(0);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  try {
    await signedInHostBridge(context, sim, CHAT_PROBE_SCRIPT);
    const page = await context.newPage();
    page.on('pageerror', (e) => log('floor page error:', e.message));
    await page.goto(stack.baseUrl);
    await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 30_000 });
    const config = await floorConfig(sim, lists, await chatChannels(sim));
    const before = (await sim.control.subscriptionLog()).length;
    await page.evaluate(floorScript(config));
    await until('every floor list subscribed', async () => (await acceptedSubscriptions(sim, before)) >= TILES * CHAT_SUBSCRIPTIONS);
    await sleep(2000);
    const m = await meter(context, page);
    await m.probe('start()');
    const idle = await measurePhase(sim, m, IDLE_SECONDS, false);
    const load = await measurePhase(sim, m, LOAD_SECONDS, true);
    await m.probe('stop()');
    const lines = accountOf(await m.probe<ProbeLine[]>('lines()'));
    const cost = costOf(idle, load);
    log('floor:', JSON.stringify({ ...cost, ...lines }));
    return { cost, latencyP95: lines.latencyP95 };
  } finally {
    await context.close();
  }
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-first-run', '--disable-background-networking'] });
try {
  await compareWithFloor(
    { tag: 'chat', thread: 'main thread', chatOnlyShare: 'main thread busy', busy: (phase) => `main thread busy, ${phase} (%)`, framesFirst: false },
    LOAD_SECONDS,
    (unbatched) => scenario(browser, sim, unbatched),
    (lists) => floorScenario(browser, sim, lists),
  );
} finally {
  await browser.close();
  await stack.stop();
}
