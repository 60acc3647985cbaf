// Back to nine playing: from starting the executable, signed in, with a saved session of nine
// live streams, to all nine players having decoded a picture of the stand-in's real video; against
// a bare WebKitGTK window (bench/video/bare_window.c: a web view and the app's autoplay policy, nothing
// else) started with a plain page that makes the same nine player frames. The app's window is made
// 1920 x 1080 as soon as it maps (the app opens at 1400 x 900, where not all nine have the players'
// minimum size; the bare window opens at 1920 x 1080). The two take turns RUNS times (default 3),
// after a first start of each that is not counted; each figure is the median. Where the app draws
// without compositing (no GPU), each turn also starts the bare window drawing so, a second row. A
// picture counts when the stand-in's frame reports it (the simulator notes when a frame first said
// it had decoded one).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startSimulator } from '../../simulator/src/index.ts';
import { forgetStoredTokens, freePort, launch, type Launched, PAGE_URL, stop, stopAll, waitFor, xdotool } from '../../tests/desktop/harness.ts';
import { chatChannels, sleep } from '../lib/chatBench.mts';
import { storeMintedTokens } from '../lib/inspectedApp.mts';
import { InspectedPage } from '../lib/inspector.mts';
import { appDrawingMode, servePlainPlayersPage } from '../lib/plainPlayersPage.mts';
import { loadAverage } from '../lib/procs.mts';

const RUNS = Number(process.env.QV_BENCH_RESTORE_RUNS ?? 3);
/** QV_BENCH_RESTORE_ENTRIES=1: the first turn's steps list every resource the page loaded, with its start and end. */
const ENTRIES = process.env.QV_BENCH_RESTORE_ENTRIES === '1';
const GOAL = 1.3;
const log = (...a: unknown[]) => console.error('bench/restore:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
const own = mkdtempSync(path.join(tmpdir(), 'qv-restore-app-'));
const appEnv = { XDG_DATA_HOME: path.join(own, 'data'), XDG_CACHE_HOME: path.join(own, 'cache') };
const channels = await chatChannels(sim);

/**
 * The host's steps in `output` (GLib's debug lines carry the local time of day), in ms from `t0`:
 * the web view made, and the page's load started (the web process is up), committed and finished.
 */
function hostSteps(output: string, t0: number): string {
  const start = new Date(t0);
  const startOfDay = ((start.getHours() * 60 + start.getMinutes()) * 60 + start.getSeconds()) * 1000 + start.getMilliseconds();
  const steps = [...output.matchAll(/QuorVista-DEBUG: (\d\d):(\d\d):(\d\d)\.(\d{3}): (web view made|page load \w+)/g)].map(
    ([, h, m, s, ms, what]) => {
      const at = ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000 + Number(ms);
      return `${what} ${(at - startOfDay + 86_400_000) % 86_400_000}`;
    },
  );
  return `${steps.join(', ')} ms`;
}

/** Ms from `t0` until every channel's newest frame has decoded a picture. */
async function untilNinePictures(t0: number, what: string): Promise<number> {
  let last = 0;
  await waitFor(
    async () => {
      const players = await sim.control.players();
      const at = channels.map((c) => players[c.login]?.firstPictureAt ?? 0);
      if (at.some((t) => t < t0)) return false;
      last = Math.max(...at);
      return true;
    },
    `${what}: nine players with a decoded picture`,
    180_000,
  ).catch(async (e) => {
    const players = await sim.control.players();
    throw new Error(
      `${e.message}; the players: ${JSON.stringify(channels.map((c) => ({ ...players[c.login], since: (players[c.login]?.firstPictureAt ?? 0) - t0 })))}`,
    );
  });
  return last - t0;
}

/**
 * Where a turn's time went, from the simulator's request log (when each request arrived), counted
 * from `t0`: first and last of each step, so the app's and the bare window's turns compare step by step.
 */
async function requestSteps(t0: number): Promise<string> {
  const log = await sim.control.requests();
  const at = (test: (r: (typeof log)[number]) => boolean) =>
    log.filter((r) => test(r) && Date.parse(r.time) >= t0).map((r) => Date.parse(r.time) - t0);
  const span = (what: string, times: number[]) =>
    times.length === 0 ? '' : times.length === 1 ? `${what} ${times[0]}` : `${what} ${Math.min(...times)}–${Math.max(...times)} (${times.length})`;
  const players = await sim.control.players();
  const pictures = channels.map((c) => (players[c.login]?.firstPictureAt ?? 0) - t0).filter((t) => t >= 0);
  return (
    [
      span(
        'validate',
        at((r) => r.path === '/oauth2/validate'),
      ),
      span(
        'users',
        at((r) => r.path === '/helix/users'),
      ),
      span(
        'streams lookups',
        at((r) => r.method === 'GET' && r.path === '/helix/streams'),
      ),
      span(
        'player script',
        at((r) => r.path === '/js/embed/v1.js'),
      ),
      span(
        'player frames',
        at((r) => r.host === 'player' && r.path === '/'),
      ),
      span(
        'stream init',
        at((r) => r.path === '/media/init.mp4'),
      ),
      span(
        'first feed request',
        [...new Set(log.filter((r) => r.path === '/feed').map((r) => r.query.channel?.[0]))]
          .map((c) => at((r) => r.path === '/feed' && r.query.channel?.[0] === c)[0])
          .filter((t) => t !== undefined),
      ),
      span('first pictures', pictures),
    ]
      .filter(Boolean)
      .join(', ') + ' ms'
  );
}

/** One start of the bare window with the plain page (`env` added to its environment): ms until nine pictures. */
async function bareTurn(run: number, env: NodeJS.ProcessEnv): Promise<number> {
  const t0 = Date.now();
  // With the inspector's server too, as the app has it (to read its page when a run fails).
  const window = spawn(process.env.QV_BARE_WINDOW!, [page.url], {
    stdio: 'ignore',
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${await freePort()}` },
  });
  try {
    const took = await untilNinePictures(t0, 'bare window');
    if (run === 1)
      log(
        `run ${run}, the bare window's requests from its start${Object.keys(env).length ? ` (${Object.keys(env).join(', ')})` : ''}: ${await requestSteps(t0)}`,
      );
    return took;
  } finally {
    window.kill('SIGTERM');
    await new Promise((r) => window.once('exit', r));
  }
}

/** Makes the window of `p` 1920 x 1080 at the top left as soon as it maps. */
async function fullSize(p: Launched): Promise<void> {
  const win = await waitFor(
    () => xdotool('search', '--onlyvisible', '--pid', String(p.proc.pid)).split('\n').filter(Boolean).pop(),
    'the window',
    60_000,
  );
  xdotool('windowmove', win, '0', '0');
  xdotool('windowsize', win, '1920', '1080');
}

const page = await servePlainPlayersPage(
  sim.urls.playerScript,
  channels.map((c) => c.login),
);

try {
  // Once: sign in and leave a saved session of the nine, as a user who quit with them open.
  forgetStoredTokens();
  const inspectorPort = await freePort();
  // The app says how it chose to draw (G_MESSAGES_DEBUG): the bare window is timed drawing the same way too.
  const first = launch(process.env.QV_APP!, [], {
    ...appEnv,
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
    G_MESSAGES_DEBUG: 'QuorVista',
  });
  let appDrawing = '';
  try {
    const inspected = await InspectedPage.open(inspectorPort, PAGE_URL);
    await waitFor(() => inspected.evaluate<boolean>(`document.readyState === 'complete' && !!window.__QUORVISTA__`), 'the page');
    const userId = await storeMintedTokens(sim, inspected);
    const saved = {
      streams: channels.map((c, position) => ({
        channel: { id: c.id, broadcaster_login: c.login, display_name: c.display_name, thumbnail_url: '', is_live: true, game_name: '', title: '' },
        position,
      })),
      activeChannelId: channels[1].id,
      focusedChannelId: null,
      followedOpen: false,
    };
    await inspected.evaluate(
      `(localStorage.setItem(${JSON.stringify(`quorvista.session.${userId}`)}, ${JSON.stringify(JSON.stringify(saved))}), true)`,
    );
    inspected.close();
    await sleep(2000); // the storage written through before the app quits
  } finally {
    await stop(first);
    appDrawing = appDrawingMode(first.output()) ?? '';
  }
  log(`the app draws ${appDrawing || '(it did not say how)'} on this machine`);
  // WebKit's default is composited; the app turns it off where OpenGL is software only.
  const alike = appDrawing === 'non-composited';

  const app: number[] = [];
  const bare: number[] = [];
  const bareAlike: number[] = [];
  // Turn 0 is the first start of each (GStreamer's plugin registry not yet written in its cache,
  // which costs the first player a quarter of a second): said, not counted.
  for (let run = 0; run <= RUNS; run++) {
    const t0 = Date.now();
    const started = launch(process.env.QV_APP!, [], {
      ...appEnv,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
      ...(run === 1 ? { G_MESSAGES_DEBUG: 'QuorVista' } : {}),
    });
    try {
      await fullSize(started);
      app[run] = await untilNinePictures(t0, 'app').catch(async (e) => {
        const shown = await InspectedPage.open(inspectorPort, PAGE_URL, 10_000)
          .then((inspected) => inspected.evaluate<string>('document.body.innerText.slice(0, 600)'))
          .catch((why) => `(not read: ${why.message})`);
        throw new Error(`${e.message}; the window shows: ${shown}`);
      });
      // Where the time went, read after the fact (nothing is connected while the run is timed).
      if (run === 1) {
        const inspected = await InspectedPage.open(inspectorPort, PAGE_URL, 10_000);
        const steps = await inspected.evaluate<string>(`(() => {
          const origin = performance.timeOrigin - ${t0};
          const at = (t) => Math.round(origin + t);
          const nav = performance.getEntriesByType('navigation')[0];
          const first = (test) => performance.getEntriesByType('resource').find((e) => test(e.name));
          const parts = [['page requested', nav.startTime], ['page loaded', nav.loadEventEnd]];
          for (const what of ['page script', 'signed in']) {
            const mark = performance.getEntriesByName(what, 'mark')[0];
            if (mark) parts.push([what, mark.startTime]);
          }
          for (const [what, test] of [['tokens validated', (n) => n.includes('/oauth2/validate')], ['user looked up', (n) => n.includes('/helix/users')],
            ['first player frame asked', (n) => n.startsWith('http://localhost:1421/')], ['service player script', (n) => n.includes('/js/embed/')]]) {
            const e = first(test);
            if (e) parts.push([what, e.responseEnd]);
          }
          parts.sort((a, b) => a[1] - b[1]);
          const steps = parts.map(([w, t]) => w + ' ' + at(t) + ' ms').join(', ');
          if (!${ENTRIES}) return steps;
          const entries = performance.getEntriesByType('resource').map((e) => e.name.replace(/\\?.*/, '').slice(-40) + ' ' + at(e.startTime) + '–' + at(e.responseEnd));
          return steps + '; every resource: ' + entries.join(', ');
        })()`);
        inspected.close();
        log(`run ${run}, the app's steps from its start: ${steps}`);
        log(`run ${run}, the app's requests from its start: ${await requestSteps(t0)}`);
      }
    } finally {
      await stop(started);
      if (run === 1) log(`run ${run}, the host's steps from its start: ${hostSteps(started.output(), t0)}`);
    }
    bare[run] = await bareTurn(run, {});
    if (alike) bareAlike[run] = await bareTurn(run, { WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
    log(
      `${run === 0 ? 'first start (not counted)' : `run ${run}`}: app ${app[run]} ms, bare window ${bare[run]} ms` +
        `${alike ? `, ${bareAlike[run]} ms drawing as the app does` : ''} (load ${loadAverage()})`,
    );
  }
  const a = median(app.slice(1));
  const b = median(bare.slice(1));
  row(`restore: start -> 9 saved streams decoding, median of ${RUNS} (ms)`, String(a), `<= ${GOAL}x bare`, `bare ${b}`, (a / b).toFixed(2));
  if (alike) {
    const c = median(bareAlike.slice(1));
    row(`restore: the same, against the bare window drawing as the app does (${appDrawing})`, String(a), '-', `bare ${c}`, (a / c).toFixed(2));
  }
} finally {
  page.close();
  await stopAll();
  await sim.stop();
  forgetStoredTokens();
  rmSync(own, { recursive: true, force: true });
}
