// The web process's cost in each drawing mode: nine tiles with chat at 30 messages/s per channel in
// the app's real WebKit window, once composited and once not (QUORVISTA_DRAWING_MODE), each in a
// fresh app. bench.sh provides the display, D-Bus session, keyring and port lock.
// Figures from /proc: the whole web process's CPU time over wall time (every thread, the software
// GL renderer's included), its main thread's, and its resident memory at the end of the phase.
import { readdirSync, readFileSync } from 'node:fs';
import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, elementId, type Session, stopAll, waitFor } from '../../tests/desktop/harness.ts';
import { withFreshApp } from '../lib/freshApp.mts';

const TILES = 9;
const RATE = 30;
const SECONDS = Number(process.env.QV_BENCH_DRAWING_SECONDS ?? 20);
const TICKS = 100; // USER_HZ
const log = (...a: unknown[]) => console.error('bench/drawing-mode:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

interface SimChannel {
  login: string;
  display_name: string;
}

async function find(s: Session, css: string): Promise<string> {
  return waitFor(
    async () => {
      const id = elementId(await s.command('POST', '/element', { using: 'css selector', value: css }));
      if (typeof id !== 'string') throw new Error('no element reference');
      return id;
    },
    css,
    30_000,
  );
}
const click = async (s: Session, css: string) => s.command('POST', `/element/${await find(s, css)}/click`, {});
const type = async (s: Session, css: string, text: string) => s.command('POST', `/element/${await find(s, css)}/value`, { text });

function stat(path: string): string[] {
  const text = readFileSync(path, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
}
const cpuSeconds = (path: string) => {
  const f = stat(path);
  return (Number(f[11]) + Number(f[12])) / TICKS;
};
const rssMiB = (pid: number) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN) / 1024;

/** The newest WebKitWebProcess below `root`. */
function webProcessUnder(root: number): number | undefined {
  const parent = new Map<number, number>();
  const web: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat(`/proc/${name}/stat`);
      parent.set(Number(name), Number(f[1]));
      if (text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')) === 'WebKitWebProcess'.slice(0, 15)) web.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid: number) => {
    for (let p = pid, hops = 0; p > 1 && hops < 16; p = parent.get(p) ?? 0, hops++) if (p === root) return true;
    return false;
  };
  const found = web.filter(below);
  return found.length ? Math.max(...found) : undefined;
}

interface Result {
  processPercent: number;
  mainPercent: number;
  rss: number;
}

async function measure(mode: string, sim: Awaited<ReturnType<typeof startSimulator>>, channels: SimChannel[]): Promise<Result> {
  process.env.QUORVISTA_DRAWING_MODE = mode; // the driver starts the app with this environment
  return withFreshApp(async (driver) => {
    const s = await driver.session();
    await waitFor(
      () => s.execute<boolean>(`return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`),
      'the main layout (signed in from the keyring)',
      30_000,
    );
    await s.setRect({ width: 1600, height: 1000 }).catch(() => undefined);
    await sim.control.setChatRate(RATE);
    for (const c of channels) {
      await click(s, 'header input[type="text"]');
      await type(s, 'header input[type="text"]', c.login);
      await click(s, `[data-testid="search-list"] img[alt="${c.display_name}"]`);
      await find(s, `[data-testid="stream-tile"][data-channel="${c.login}"]`);
    }
    await waitFor(
      () =>
        s.execute<boolean>(
          `return document.querySelectorAll('[data-testid="chat-panel"] input[placeholder="Message"]:not([disabled])').length >= ${TILES}`,
        ),
      'every chat connected',
      30_000,
    );
    await sleep(3000); // players and tile figures settle
    const driverPid = (driver as unknown as { process: { proc: { pid: number } } }).process.proc.pid;
    const web = webProcessUnder(driverPid);
    if (!web) throw new Error('the web process of the app was not found');
    const p0 = cpuSeconds(`/proc/${web}/stat`);
    const m0 = cpuSeconds(`/proc/${web}/task/${web}/stat`);
    const t0 = Date.now();
    await sleep(SECONDS * 1000);
    const wall = (Date.now() - t0) / 1000;
    const result = {
      processPercent: ((cpuSeconds(`/proc/${web}/stat`) - p0) / wall) * 100,
      mainPercent: ((cpuSeconds(`/proc/${web}/task/${web}/stat`) - m0) / wall) * 100,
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
  // Sign in once: a minted token in the keyring through the page's own command.
  {
    const driver = await Driver.start();
    const s = await driver.session();
    const minted = (await sim.control.mintToken()) as { access_token: string; refresh_token: string };
    for (const [name, value] of [
      ['twitch_access_token', minted.access_token],
      ['twitch_refresh_token', minted.refresh_token],
    ]) {
      const done = await s.invoke('write_token', { name, value });
      if (!done.ok) throw new Error(`write_token ${name}: ${JSON.stringify(done.error)}`);
    }
    await s.close();
    await driver.stop();
  }
  const live = (await sim.control.channels(true)) as SimChannel[];
  const channels = live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login))).slice(0, TILES);
  if (channels.length < TILES) throw new Error(`the simulator has only ${channels.length} distinct live channels`);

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
