// The web process's cost in each drawing mode: nine tiles with chat at 30 messages/s per channel in
// the app's real WebKit window, once composited and once not (QUORVISTA_DRAWING_MODE), each in a
// fresh app. bench.sh provides the display, D-Bus session, keyring and port lock.
// Figures from /proc: the whole web process's CPU time over wall time (every thread, the software
// GL renderer's included), its main thread's, and its resident memory at the end of the phase.
import { readFileSync } from 'node:fs';
import { startSimulator } from '../../simulator/src/index.ts';
import { stopAll, waitFor } from '../../tests/desktop/harness.ts';
import { chatChannels, row, type SimChannel, sleep, TILES } from '../lib/chatBench.mts';
import { chatsConnected, openChannels, signedIn, storeSignIn } from '../lib/driverSteps.mts';
import { withFreshApp } from '../lib/freshApp.mts';
import { mainThreadCpu, newestProcessUnder, processCpu } from '../lib/procs.mts';

const RATE = 30;
const SECONDS = Number(process.env.QV_BENCH_DRAWING_SECONDS ?? 20);
const log = (...a: unknown[]) => console.error('bench/drawing-mode:', ...a);
const rssMiB = (pid: number) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN) / 1024;

interface Result {
  processPercent: number;
  mainPercent: number;
  rss: number;
}

async function measure(mode: string, sim: Awaited<ReturnType<typeof startSimulator>>, channels: SimChannel[]): Promise<Result> {
  process.env.QUORVISTA_DRAWING_MODE = mode; // the driver starts the app with this environment
  return withFreshApp(async (driver) => {
    const s = await driver.session();
    await waitFor(() => signedIn(s), 'the main layout (signed in from the keyring)', 30_000);
    await s.setRect({ width: 1600, height: 1000 }).catch(() => undefined);
    await sim.control.setChatRate(RATE);
    await openChannels(s, channels);
    await chatsConnected(s, TILES);
    await sleep(3000); // players and tile figures settle
    const web = newestProcessUnder(driver.pid, 'WebKitWebProcess');
    if (!web) throw new Error('the web process of the app was not found');
    const p0 = processCpu(web);
    const m0 = mainThreadCpu(web);
    const t0 = Date.now();
    await sleep(SECONDS * 1000);
    const wall = (Date.now() - t0) / 1000;
    const result = {
      processPercent: ((processCpu(web) - p0) / wall) * 100,
      mainPercent: ((mainThreadCpu(web) - m0) / wall) * 100,
      rss: rssMiB(web),
    };
    await sim.control.setChatRate(0);
    log(mode, JSON.stringify(result));
    await s.close();
    return result;
  });
}

const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
try {
  await storeSignIn(sim);
  const channels = await chatChannels(sim);

  const composited = await measure('composited', sim, channels);
  const flat = await measure('non-composited', sim, channels);
  const load = `${TILES} tiles x ${RATE} msg/s`;
  const ratio = (a: number, b: number) => (b > 0 ? (a / b).toFixed(2) : '-');
  // value: non-composited (what a machine without a GPU now gets); baseline: composited.
  row(
    `drawing: web process CPU, non-composited, ${load} (%)`,
    flat.processPercent.toFixed(0),
    '-',
    composited.processPercent.toFixed(0),
    ratio(composited.processPercent, flat.processPercent),
  );
  row(
    `drawing: web main thread CPU, non-composited, ${load} (%)`,
    flat.mainPercent.toFixed(0),
    '-',
    composited.mainPercent.toFixed(0),
    ratio(composited.mainPercent, flat.mainPercent),
  );
  row(
    `drawing: web process memory, non-composited, ${load} (MiB)`,
    flat.rss.toFixed(0),
    '-',
    composited.rss.toFixed(0),
    ratio(composited.rss, flat.rss),
  );
} finally {
  await stopAll();
  await sim.stop();
}
