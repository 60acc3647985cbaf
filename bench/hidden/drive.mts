// The window out of sight: nine tiles playing in the app's real window at 1920 x 1080, 30 chat
// messages a second in each (the simulator's usual mix), measured shown, minimized (unmapped, as a
// window manager does; this display has none), shown again and fully covered by another window.
// (The engine suspends the silent players of a hidden page; the audible one plays on.) Each
// stretch: the CPU time of every web engine process under the app (web, network) over
// QV_BENCH_HIDDEN_SECONDS (default 30) after the page is told its state and 5 s more. The shown
// figure is the mean of the two shown stretches around the hidden ones.
import { spawn } from 'node:child_process';
import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, mainWindowId, stopAll, waitFor, xdotool } from '../../tests/desktop/harness.ts';
import { acceptedSubscriptions, CHAT_SUBSCRIPTIONS, chatChannels, sleep, TILES } from '../lib/chatBench.mts';
import { openChannels, signedIn, storeSignIn } from '../lib/driverSteps.mts';
import { withFreshApp } from '../lib/freshApp.mts';
import { loadAverage, processCpu, processesUnder } from '../lib/procs.mts';

const SECONDS = Number(process.env.QV_BENCH_HIDDEN_SECONDS ?? 30);
const RATE = 30;
const GOAL = 0.25;
const log = (...a: unknown[]) => console.error('bench/hidden:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);

const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
try {
  await storeSignIn(sim);
  await withFreshApp(async (driver: Driver) => {
    const s = await driver.session();
    try {
      await waitFor(() => signedIn(s), 'signed in', 30_000);
      await s.setRect({ x: 0, y: 0, width: 1920, height: 1080 });
      const channels = await chatChannels(sim);
      const before = await acceptedSubscriptions(sim);
      await openChannels(s, channels);
      await s.execute('document.activeElement?.blur(); return true');
      await waitFor(async () => (await acceptedSubscriptions(sim)) - before >= TILES * CHAT_SUBSCRIPTIONS, 'every channel subscribed', 30_000);
      await waitFor(
        async () => {
          const players = Object.values(await sim.control.players());
          return players.filter((p) => p.playing).length >= TILES && players.filter((p) => p.playing && p.muted === false).length === 1;
        },
        'nine players playing, one with sound',
        180_000,
      );
      await sim.control.setChatRate(RATE);
      await sleep(10_000);
      const win = mainWindowId();
      const engine = () => [...processesUnder(driver.pid, 'WebKitWebProcess'), ...processesUnder(driver.pid, 'WebKitNetworkProcess')];
      const measure = async (what: string, state: 'visible' | 'hidden') => {
        await waitFor(() => s.execute<boolean>(`return document.visibilityState === '${state}'`), `the page told it is ${state}`, 30_000);
        await sleep(5000);
        const pids = engine();
        const cpu0 = pids.map(processCpu);
        const t0 = Date.now();
        await sleep(SECONDS * 1000);
        const share = (pids.reduce((sum, pid, i) => sum + processCpu(pid) - cpu0[i], 0) / ((Date.now() - t0) / 1000)) * 100;
        const players = Object.values(await sim.control.players()).filter((p) => p.playing);
        log(`${what}: web engine ${share.toFixed(1)} % of a core, ${players.length} players playing (load ${loadAverage()})`);
        return share;
      };
      const shown1 = await measure('shown', 'visible');
      xdotool('windowunmap', '--sync', win);
      const minimized = await measure('minimized', 'hidden');
      xdotool('windowmap', '--sync', win);
      const shown2 = await measure('shown again', 'visible');
      const cover = spawn('xmessage', ['-geometry', '2000x1200+0+0', 'covering the app'], { stdio: 'ignore' });
      let covered: number;
      try {
        covered = await measure('fully covered', 'hidden');
      } finally {
        cover.kill('SIGTERM');
      }
      await sim.control.setChatRate(0);
      const shown = (shown1 + shown2) / 2;
      const load = `9 tiles playing, ${TILES} x ${RATE} msg/s`;
      row(
        `hidden: web engine CPU, ${load}, minimized (% of a core)`,
        minimized.toFixed(1),
        `<= ${GOAL}x shown`,
        `shown ${shown.toFixed(1)}`,
        (minimized / shown).toFixed(2),
      );
      row(
        `hidden: web engine CPU, ${load}, fully covered (% of a core)`,
        covered.toFixed(1),
        `<= ${GOAL}x shown`,
        `shown ${shown.toFixed(1)}`,
        (covered / shown).toFixed(2),
      );
    } finally {
      await s.close();
    }
  });
} finally {
  await stopAll();
  await sim.stop();
}
