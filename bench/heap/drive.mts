// The heap the nine tiles take and give back, in the app's real window: the page's JavaScript heap
// after a forced full collection, read through the engine's own remote inspector with nothing else
// of it turned on (no network tracking, no timeline), so that what is counted is the app's. Nine
// channels are opened and closed once first, so what the page keeps for its whole life (the player
// relay, the chat socket, the emote catalogue, compiled code) is in the baseline; then the nine are
// opened (chats at 10 msg/s for 20 s, so their lists hold lines), closed, and the heap is read every
// 10 s for up to 60 s. What is still there beyond the baseline is listed by class, largest first.
import { startSimulator } from '../../simulator/src/index.ts';
import { stopAll, waitFor } from '../../tests/desktop/harness.ts';
import { chatChannels, sleep } from '../lib/chatBench.mts';
import type { HeapReading } from '../lib/inspector.mts';
import { startInspectedApp } from '../lib/inspectedApp.mts';
import { loadAverage } from '../lib/procs.mts';

const GOAL = 80;
const RECOVERY_WINDOW_MS = 60_000;
const log = (...a: unknown[]) => console.error('bench/heap:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);
const mb = (b: number) => (b / 1048576).toFixed(1);

/** Classes that hold more in `now` than in `base`, largest difference first. */
function grown(now: HeapReading, base: HeapReading, top = 8): string {
  return [...now.byClass]
    .map(([name, bytes]) => [name, bytes - (base.byClass.get(name) ?? 0)] as const)
    .filter(([, d]) => d > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, top)
    .map(([name, d]) => `${name} +${(d / 1024).toFixed(0)} KB`)
    .join(', ');
}

const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
const app = await startInspectedApp(sim);
try {
  const { page } = app;
  const channels = await chatChannels(sim);
  const openNine = async () => {
    for (const c of channels) await app.open(c);
    await waitFor(
      () => page.evaluate<boolean>(`document.querySelectorAll('[data-testid="stream-tile"] iframe').length >= ${channels.length}`),
      'nine player frames',
      60_000,
    );
    await sim.control.setChatRate(10);
    await sleep(20_000);
    await sim.control.setChatRate(0);
    await sleep(3000);
  };
  const closeNine = async () => {
    for (const c of channels) await app.close(c);
  };

  await openNine();
  await closeNine();
  await sleep(10_000);
  const before = await page.heapAfterCollection();
  await openNine();
  const withNine = await page.heapAfterCollection();
  log(`heap ${mb(before.bytes)} MB empty, ${mb(withNine.bytes)} MB with 9 tiles (load ${loadAverage()}); the tiles hold: ${grown(withNine, before)}`);
  await closeNine();
  const closedAt = Date.now();
  const taken = withNine.bytes - before.bytes;
  let now = withNine;
  let recovered = 0;
  while (Date.now() - closedAt < RECOVERY_WINDOW_MS) {
    await sleep(10_000);
    now = await page.heapAfterCollection();
    recovered = taken > 0 ? ((withNine.bytes - now.bytes) / taken) * 100 : 100;
    log(`${Math.round((Date.now() - closedAt) / 1000)} s after closing: heap ${mb(now.bytes)} MB, ${recovered.toFixed(1)} % recovered`);
    if (recovered >= GOAL) break;
  }
  log(`still there beyond the empty page: ${grown(now, before) || 'nothing'}`);
  row('heap (WebKit): page JS heap, no tiles after warm-up (MB)', mb(before.bytes));
  row('heap (WebKit): page JS heap with 9 tiles (MB)', mb(withNine.bytes));
  row('heap (WebKit): heap of 9 tiles recovered within 60 s of closing (%)', recovered.toFixed(1), `>= ${GOAL}`, '-', (recovered / GOAL).toFixed(2));
} finally {
  await app.stop();
  await stopAll();
  await sim.stop();
}
