// Opens nine channels in the built UI, measures the page's heap and DOM, removes them all and
// watches the heap come back. Chromium via playwright-core; the simulator on ephemeral ports
// and the UI built for them, so the bench needs none of the fixed ports.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { signedInHostBridge, startPageStack } from '../lib/pageStack.mts';
import { searchDistinct } from '../../simulator/src/index.js';

const snapshotDir = process.env.QV_BENCH_SNAPSHOTS; // set to a directory to keep heap snapshots
const RECOVERY_WINDOW_MS = 60_000;
const GOAL = 80;
const log = (...a: unknown[]) => console.error('bench/workspace:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);

const stack = await startPageStack({ chatRate: 2 });
const { sim } = stack;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-first-run', '--disable-background-networking'] });

try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await signedInHostBridge(context, sim);
  const page = await context.newPage();
  page.on('pageerror', (e) => log('page error:', e.message));
  await page.goto(stack.baseUrl);
  await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 30_000 });

  const cdp = await context.newCDPSession(page);
  const heapUsed = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const elements = () => page.evaluate(() => document.getElementsByTagName('*').length);

  const live = (await sim.control.channels(true)) as Array<{ login: string; display_name: string }>;
  const distinct = searchDistinct(live).slice(0, 9);
  const box = page.locator('input[type="text"]').first();
  const removeButtons = page.getByTitle('Remove stream');
  const open = async (channel: { login: string; display_name: string }) => {
    await box.fill(channel.login);
    await page.locator(`[data-testid="search-list"] img[alt="${channel.display_name}"]`).click({ timeout: 10_000 });
  };
  const removeAll = async () => {
    while ((await removeButtons.count()) > 0) await removeButtons.first().click();
  };

  const openNine = async () => {
    for (const channel of distinct) await open(channel);
    await page.locator('[data-testid="stream-tile"] iframe').nth(8).waitFor({ timeout: 30_000 });
    await page.waitForTimeout(5_000); // players, figures and chat settle
  };

  // Warm-up: the same nine opened and closed once, so that what the page keeps for its whole life
  // (the player script, the chat connection, the emote catalogue, compiled and optimised code,
  // the browser's timing buffers) is in the baseline, and the figure is what the tiles hold.
  await openNine();
  await removeAll();
  await page.waitForTimeout(5_000);

  const snapshot = async (name: string) => {
    if (!snapshotDir) return;
    await cdp.send('HeapProfiler.collectGarbage');
    const chunks: string[] = [];
    const collect = (event: { chunk: string }) => chunks.push(event.chunk);
    cdp.on('HeapProfiler.addHeapSnapshotChunk', collect);
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    cdp.off('HeapProfiler.addHeapSnapshotChunk', collect);
    writeFileSync(join(snapshotDir, `${name}.heapsnapshot`), chunks.join(''));
  };

  await snapshot('before');
  const before = await heapUsed();
  const elementsBefore = await elements();
  await openNine();
  const withNine = await heapUsed();
  const elementsWithNine = await elements();
  log(`heap ${before} B empty, ${withNine} B with 9 tiles; elements ${elementsBefore} -> ${elementsWithNine}`);

  await removeAll();
  const removedAt = Date.now();
  const taken = withNine - before;
  let recovered = 0;
  while (Date.now() - removedAt < RECOVERY_WINDOW_MS) {
    await page.waitForTimeout(5_000);
    const now = await heapUsed();
    recovered = taken > 0 ? ((withNine - now) / taken) * 100 : 100;
    log(`${Math.round((Date.now() - removedAt) / 1000)} s after removal: heap ${now} B, ${recovered.toFixed(1)} % recovered`);
    if (recovered >= GOAL) break;
  }
  await snapshot('after');

  const mb = (b: number) => (b / 1048576).toFixed(1);
  row('workspace: page JS heap, no tiles after warm-up (MB)', mb(before));
  row('workspace: page JS heap with 9 tiles (MB)', mb(withNine));
  row('workspace: DOM elements with 9 tiles', String(elementsWithNine), '-', String(elementsBefore));
  // For reference: Playwright's own DevTools session keeps network records in the page's heap, so
  // this counts more than the app; the goal is on bench/heap, measured in the real window without.
  row("workspace (Chromium, with the driver's DevTools records): heap of 9 tiles recovered within 60 s (%)", recovered.toFixed(1));
} finally {
  await browser.close();
  await stack.stop();
}
