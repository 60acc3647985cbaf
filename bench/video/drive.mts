// Nine tiles playing, in the app's real window against a plain page of the same nine player frames
// in a bare WebKitGTK window (bench.sh gives the display, the D-Bus session with an unlocked keyring,
// the port lock and the bare window's executable). Each side: wait until every frame has reported
// that it plays, let it settle, then measure over the same stretch the CPU time (utime + stime from
// /proc) of every WebKit* process under the window, and their PSS at the end.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, forgetStoredTokens, waitFor } from '../../tests/desktop/harness.ts';
import { appDrawingMode, servePlainPlayersPage } from '../lib/plainPlayersPage.mts';
import { mainThreadCpu, processCpu, processesUnder, pssMiB } from '../lib/procs.mts';

const SECONDS = Number(process.env.QV_BENCH_VIDEO_SECONDS ?? 30);
const SETTLE_MS = 10_000;
const TILES = 9;
const GOAL = 1.1;
const log = (...a: unknown[]) => console.error('bench/video:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);

interface Cost {
  /** CPU of the engine's processes, in % of one core. */
  cpu: number;
  /** CPU of the web processes' main threads, in % of one core: where the pictures are painted without compositing. */
  main: number;
  pss: number;
  processes: number;
  /** How the app drew (its own output says), on the app's side. */
  drawing?: string;
}

/** Once all nine frames play: settle, then CPU over SECONDS and PSS at the end. */
async function measure(root: number, sim: Awaited<ReturnType<typeof startSimulator>>, what: string): Promise<Cost> {
  await waitFor(
    async () => {
      const players = Object.values(await sim.control.players()) as Array<{ playing?: boolean; muted?: boolean }>;
      return players.filter((p) => p.playing).length >= TILES && players.filter((p) => p.playing && p.muted === false).length === 1;
    },
    `${what}: nine frames playing, one with sound`,
    180_000,
  );
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const pids = processesUnder(root, 'WebKit');
  const web = processesUnder(root, 'WebKitWebProcess');
  const before = pids.map(processCpu);
  const mainBefore = web.map(mainThreadCpu);
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const wall = (Date.now() - t0) / 1000;
  const used = pids.reduce((sum, pid, i) => sum + processCpu(pid) - before[i], 0);
  const mainUsed = web.reduce((sum, pid, i) => sum + mainThreadCpu(pid) - mainBefore[i], 0);
  const cost = {
    cpu: (used / wall) * 100,
    main: (mainUsed / wall) * 100,
    pss: pids.reduce((sum, pid) => sum + pssMiB(pid), 0),
    processes: pids.length,
  };
  log(
    `${what}: ${cost.processes} engine processes, ${cost.cpu.toFixed(1)} % of a core (web main thread ${cost.main.toFixed(1)} %), ${cost.pss.toFixed(0)} MiB PSS`,
  );
  return cost;
}

// One side per run: QV_BENCH_VIDEO_SIDE=app (the simulator on its fixed ports, under the port lock)
// or plain (its own simulator on ephemeral ports, no lock); the side's figures go to
// QV_BENCH_VIDEO_OUT as JSON, and a run with QV_BENCH_VIDEO_REPORT=<app.json>,<plain.json> prints
// the rows. A third file, if named, is the plain page drawn without compositing as the app draws
// where it has no GPU (the app says which in its output): its main-thread row compares like with like.
const report = process.env.QV_BENCH_VIDEO_REPORT;
if (report) {
  const [app, plain, alike] = report.split(',').map((f) => JSON.parse(readFileSync(f, 'utf8')) as Cost);
  const cores = cpus().length;
  const ratio = (a: number, b: number) => (b > 0 ? (a / b).toFixed(2) : '-');
  row(
    'video: 9 tiles playing, web engine CPU (% of one core)',
    app.cpu.toFixed(1),
    `<= ${GOAL}x plain`,
    plain.cpu.toFixed(1),
    ratio(app.cpu, plain.cpu),
  );
  row(`video: 9 tiles playing, web engine CPU (% of all ${cores} cores)`, (app.cpu / cores).toFixed(1), '-', (plain.cpu / cores).toFixed(1), '-');
  row('video: 9 tiles playing, web engine PSS (MiB)', app.pss.toFixed(0), `<= ${GOAL}x plain`, plain.pss.toFixed(0), ratio(app.pss, plain.pss));
  if (alike)
    for (const [what, of] of [
      ['web engine CPU', (c: Cost) => c.cpu],
      ['web main thread', (c: Cost) => c.main],
    ] as const)
      row(
        `video: 9 tiles playing, ${what} against the plain page drawn alike (%)`,
        of(app).toFixed(1),
        '-',
        of(alike).toFixed(1),
        ratio(of(app), of(alike)),
      );
  process.exit(0);
}
const side = process.env.QV_BENCH_VIDEO_SIDE;
const ephemeral = { api: 0, identity: 0, eventsub: 0, player: 0, cdn: 0, eventsubCell: 0, control: 0 };
const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0, ...(side === 'plain' ? { ports: ephemeral } : {}) });
const live = (await sim.control.channels(true)).slice(0, TILES);
let cost: Cost;
try {
  if (side === 'app') {
    forgetStoredTokens();
    const driver = await Driver.start();
    try {
      const s = await driver.session();
      const minted = await sim.control.mintToken();
      for (const [name, value] of [
        ['twitch_access_token', minted.access_token],
        ['twitch_refresh_token', minted.refresh_token],
      ]) {
        await s.invoke('write_token', { name, value });
      }
      await s.setRect({ x: 0, y: 0, width: 1920, height: 1080 });
      const saved = {
        streams: live.map((c, position) => ({
          channel: {
            id: c.id,
            broadcaster_login: c.login,
            display_name: c.display_name,
            thumbnail_url: '',
            is_live: true,
            game_name: c.game_name,
            title: c.title,
          },
          position,
        })),
        activeChannelId: live[1].id,
        focusedChannelId: null,
        followedOpen: false,
      };
      await s.execute('localStorage.setItem(arguments[0], arguments[1]); location.reload()', [
        `quorvista.session.${minted.user_id}`,
        JSON.stringify(saved),
      ]);
      cost = await measure(driver.pid, sim, 'app');
      cost.drawing = appDrawingMode(driver.output());
      log(`app: draws ${cost.drawing ?? '(it did not say how)'}`);
      await s.close();
    } finally {
      await driver.stop();
      forgetStoredTokens();
    }
  } else if (side === 'plain') {
    const page = await servePlainPlayersPage(
      sim.urls.playerScript,
      live.map((c) => c.login),
    );
    const bare = spawn(process.env.QV_BARE_WINDOW!, [page.url], { stdio: 'ignore' });
    try {
      cost = await measure(bare.pid!, sim, 'plain page');
    } finally {
      bare.kill('SIGTERM');
      await new Promise((r) => bare.once('exit', r));
      page.close();
    }
  } else throw new Error('QV_BENCH_VIDEO_SIDE must be app or plain');
} finally {
  await sim.stop();
}
writeFileSync(process.env.QV_BENCH_VIDEO_OUT!, JSON.stringify(cost));
