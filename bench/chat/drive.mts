// Nine chat panels under 100 messages/s each, in Chromium against the simulator. The simulator takes
// ephemeral ports and the UI is built for them, so the benchmark runs beside other suites.
// Runs the scenario twice in one go: as built (lines applied in batches) and with one render per
// line (the page's `__QV_CHAT_UNBATCHED__` switch), and reports both.
import { writeFileSync } from 'node:fs';
import { chromium, type Browser } from 'playwright-core';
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
  /** Notifications the page took in per second of the loaded phase. */
  intake: number;
}

async function scenario(browser: Browser, sim: Simulator, unbatched: boolean): Promise<Result> {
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

    const live = (await sim.control.channels(true)) as Array<{ id: string; login: string; display_name: string }>;
    const channels = live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login))).slice(0, TILES);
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

    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const taskSeconds = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0;
    };

    const idleTask0 = await taskSeconds();
    const idleWall0 = Date.now();
    await page.evaluate(() => (window as any).__qvProbe.start());
    await sleep(IDLE_SECONDS * 1000);
    const idleBusyPercent = ((await taskSeconds()) - idleTask0) / ((Date.now() - idleWall0) / 1000) * 100;
    const idleFrames = (await page.evaluate(() => (window as any).__qvProbe.stopFrames())) as number[];

    const task0 = await taskSeconds();
    const wall0 = Date.now();
    await sim.control.setChatRate(RATE);
    // QV_BENCH_CHAT_TRACE=<file> records 5 s of the loaded page (batched run only): a JavaScript
    // CPU profile when the name ends in .cpuprofile, else a timeline trace (chrome://tracing format).
    const traceFile = unbatched ? undefined : process.env.QV_BENCH_CHAT_TRACE;
    if (traceFile && LOAD_SECONDS < 15) log(`no trace recorded: QV_BENCH_CHAT_TRACE needs a loaded phase of 15 s or more`);
    if (traceFile && LOAD_SECONDS >= 15) {
      await sleep(5000);
      if (traceFile.endsWith('.cpuprofile')) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
        await cdp.send('Profiler.start');
        await sleep(5000);
        const { profile } = await cdp.send('Profiler.stop');
        writeFileSync(traceFile, JSON.stringify(profile));
      } else {
        await browser.startTracing(page, { path: traceFile, categories: ['devtools.timeline'] });
        await sleep(5000);
        await browser.stopTracing();
      }
      await sleep((LOAD_SECONDS - 10) * 1000);
    } else await sleep(LOAD_SECONDS * 1000);
    await sim.control.setChatRate(0);
    const busyPercent = ((await taskSeconds()) - task0) / ((Date.now() - wall0) / 1000) * 100;
    const loadFrames = (await page.evaluate(() => (window as any).__qvProbe.stopFrames())) as number[];
    // The last lines reach the screen (a line pushed out by the cap before a render never does).
    const unshown = () => page.evaluate(() => (window as any).__qvProbe.unshown() as number);
    for (const deadline = Date.now() + 10_000; Date.now() < deadline && (await unshown()) > 0; ) await sleep(250);
    await page.evaluate(() => (window as any).__qvProbe.stop());
    const lines = (await page.evaluate(() => (window as any).__qvProbe.lines())) as ProbeLine[];

    const { shown, pushedOut, lost, latencies } = accountLines(lines, MAX_LINES);
    const result: Result = {
      idleFrameP95: p95(idleFrames),
      idleBusyPercent,
      loadFrameP95: p95(loadFrames),
      busyPercent,
      latencyP95: p95(latencies),
      received: lines.length,
      shown,
      pushedOut,
      lost,
      intake: lines.length / LOAD_SECONDS,
    };
    const slow = loadFrames.filter((f) => f > result.idleFrameP95 * 1.2).length;
    log(`${name}: ${((slow / loadFrames.length) * 100).toFixed(1)} % of loaded frames over 1.2x the idle p95`);
    log(`${name}:`, JSON.stringify(result), `(${idleFrames.length} idle frames, ${loadFrames.length} loaded frames)`);
    return result;
  } finally {
    await context.close();
  }
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-first-run', '--disable-background-networking'] });
try {
  const batched = await scenario(browser, sim, false);
  // QV_BENCH_CHAT_BASELINE=0 skips the baseline run (for quick measurements while working on the page).
  const naive = process.env.QV_BENCH_CHAT_BASELINE === '0' ? batched : await scenario(browser, sim, true);
  const ms = (v: number) => v.toFixed(1);
  const ratio = (base: number, value: number) => (value > 0 ? (base / value).toFixed(2) : '-');
  const load = `${TILES} tiles x ${RATE} msg/s, ${LOAD_SECONDS} s`;
  row(`chat: frame time p95, idle (ms)`, ms(batched.idleFrameP95), '-', ms(naive.idleFrameP95));
  row(`chat: main thread busy, idle (%)`, batched.idleBusyPercent.toFixed(1), '-', naive.idleBusyPercent.toFixed(1));
  row(`chat: frame time p95, ${load} (ms)`, ms(batched.loadFrameP95), `<= ${ms(batched.idleFrameP95 * 1.2)}`, ms(naive.loadFrameP95), ratio(naive.loadFrameP95, batched.loadFrameP95));
  row(`chat: main thread busy, ${load} (%)`, batched.busyPercent.toFixed(1), '<= 35', naive.busyPercent.toFixed(1), ratio(naive.busyPercent, batched.busyPercent));
  row(`chat: message-to-screen p95 (ms)`, ms(batched.latencyP95), '<= 250', ms(naive.latencyP95), ratio(naive.latencyP95, batched.latencyP95));
  row(`chat: messages taken in per second (sent: ${TILES * RATE})`, batched.intake.toFixed(0), `${TILES * RATE}`, naive.intake.toFixed(0), ratio(batched.intake, naive.intake));
  const accounted = (r: Result) => `${r.shown + r.pushedOut}/${r.received}`;
  row(`chat: messages shown or pushed out by the cap`, accounted(batched), `${batched.received}/${batched.received}`, accounted(naive));
} finally {
  await browser.close();
  await stack.stop();
}
