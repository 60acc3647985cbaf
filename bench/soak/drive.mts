// An evening in an hour: the app's real window with nine tiles playing and 30 chat messages a second
// in each (the simulator's usual mix of replies, notices, deletions and timeouts), while the session
// lives through what an evening brings: the access token expires every 10 minutes, the chat socket
// is moved to another listener every 15 (the service's session_reconnect), and one tile is closed and
// opened again every 5. soak.sh gives the display, the D-Bus session with an unlocked keyring and the
// port lock. QV_SOAK_MINUTES shortens the run (default 60); the events' periods and the warm-up
// (5 minutes of the hour) shrink with it.
//
// Figures: the memory the web processes and the host process wrote themselves (and their PSS) after
// the warm-up and at the end, the page's JavaScript heap after a forced full collection at both
// moments (read through the engine's remote inspector, nothing else of it turned on), every chat
// line taken in against those
// shown or pushed out by the 500-line cap, and every error: the page's uncaught errors and
// console.error lines, a web process that crashed, a player that stopped, a chat that says it is
// unavailable, or an event of the run that did not come through.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { tmpdir } from 'node:os';
import { startSimulator } from '../../simulator/src/index.ts';
import { stopAll, waitFor } from '../../tests/desktop/harness.ts';
import { chatChannels, HELD_PANELS_SCRIPT, MAX_LINES, sleep, TILES } from '../lib/chatBench.mts';
import { type InspectedApp, startInspectedApp } from '../lib/inspectedApp.mts';
import { clickIn } from '../lib/pageInput.mts';
import { loadAverage, mainThreadCpu, processCpu, processesUnder, pssMiB, writtenMiB } from '../lib/procs.mts';
import { spawnSync } from 'node:child_process';

const MINUTES = Number(process.env.QV_SOAK_MINUTES ?? 60);
const SCALE = MINUTES / 60;
const MINUTE = 60_000;
const WARMUP_MS = 5 * MINUTE * SCALE;
const TOKEN_EXPIRY_MS = 10 * MINUTE * SCALE;
const RECONNECT_MS = 15 * MINUTE * SCALE;
const SWAP_MS = 5 * MINUTE * SCALE;
const RATE = 30;
const GOALS = { web: 5, host: 2 };
const log = (...a: unknown[]) => console.error(`soak [${new Date().toISOString().slice(11, 19)}]:`, ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);

/**
 * The run's probe in the page: every chat notification taken in (by message id, once), and the first
 * time its line reached the document. It keeps only the lines not yet shown, so it stays small over
 * an hour: a line not shown once 500 newer lines of its channel came is pushed out by the cap. Also
 * counts the page's uncaught errors and console.error lines.
 */
const SOAK_PROBE = `
if (!window.__qvSoak) {
  const channels = new Map();
  const waiting = new Map();
  const totals = { received: 0, shown: 0, pushedOut: 0, closedWithTile: 0, lostOnClose: 0, errors: 0, lastErrors: [] };
  const channelOf = (id) => {
    let c = channels.get(id);
    if (!c) channels.set(id, (c = { seq: 0, waiting: new Map(), recent: new Set(), recentOrder: [], shownSeq: -1, shownAt: 0 }));
    return c;
  };
  const field = (text, key, from) => {
    const start = from < 0 ? -1 : text.indexOf(key, from);
    if (start < 0) return '';
    const end = text.indexOf('"', start + key.length);
    return end < 0 ? '' : text.slice(start + key.length, end);
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      this.addEventListener('message', (e) => {
        if (typeof e.data !== 'string' || !e.data.includes('"message_type":"notification"')) return;
        const event = e.data.indexOf('"event":');
        const id = field(e.data, '"message_id":"', event);
        const channel = field(e.data, '"broadcaster_user_id":"', event);
        if (event < 0 || !id || !channel) return;
        const c = channelOf(channel);
        // A deletion names the line it deletes; a notification sent again names its line again.
        if (c.recent.has(id) || waiting.has(id)) return;
        c.recent.add(id);
        c.recentOrder.push(id);
        if (c.recentOrder.length > 2 * ${MAX_LINES}) c.recent.delete(c.recentOrder.shift());
        c.waiting.set(id, c.seq++);
        waiting.set(id, c);
        totals.received++;
      });
    }
  };
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) {
      if (n.nodeType !== 1 || !n.hasAttribute('data-message-id')) continue;
      const id = n.getAttribute('data-message-id');
      const c = waiting.get(id);
      if (!c) continue;
      c.shownSeq = Math.max(c.shownSeq, c.waiting.get(id));
      c.shownAt = performance.now();
      waiting.delete(id);
      c.waiting.delete(id);
      totals.shown++;
    }
  }).observe(document, { childList: true, subtree: true });
  const sweep = () => {
    for (const c of channels.values()) {
      for (const [id, seq] of c.waiting) {
        if (seq >= c.seq - ${MAX_LINES}) break;
        c.waiting.delete(id);
        waiting.delete(id);
        totals.pushedOut++;
      }
    }
  };
  setInterval(sweep, 2000);
  const error = (what) => {
    totals.errors++;
    totals.lastErrors.push(String(what).slice(0, 300));
    if (totals.lastErrors.length > 20) totals.lastErrors.shift();
  };
  window.addEventListener('error', (e) => error('error: ' + e.message));
  window.addEventListener('unhandledrejection', (e) => error('unhandled rejection: ' + (e.reason && e.reason.message || e.reason)));
  const consoleError = console.error.bind(console);
  console.error = (...args) => { error('console.error: ' + args.map((a) => a && a.message || a).join(' ')); consoleError(...args); };
  window.__qvSoak = {
    account() { sweep(); return { ...totals, waiting: waiting.size }; },
    waitingOf(channel) { return channels.get(channel)?.waiting.size ?? 0; },
    // A closed tile's lines never drawn: those that came after its newest line drawn, while it was
    // drawing (a line within the last 2 s), went with the tile before its next batch; any other is
    // lost (no newer line of it will come to push it out).
    closed(channel) {
      const c = channels.get(channel);
      if (!c) return { closedWithTile: 0, lost: 0 };
      const drawing = performance.now() - c.shownAt < 2000;
      let closedWithTile = 0;
      for (const [id, seq] of c.waiting) {
        waiting.delete(id);
        if (drawing && seq > c.shownSeq) closedWithTile++;
      }
      const lost = c.waiting.size - closedWithTile;
      totals.closedWithTile += closedWithTile;
      totals.lostOnClose += lost;
      c.waiting.clear();
      return { closedWithTile, lost };
    },
  };
}
`;

interface Account {
  received: number;
  shown: number;
  pushedOut: number;
  closedWithTile: number;
  lostOnClose: number;
  waiting: number;
  errors: number;
  lastErrors: string[];
}

interface Memory {
  /** PSS of the web processes. */
  web: number;
  /**
   * The pages the web processes wrote themselves: the goal's figure. PSS and private pages also move
   * with the libraries' pages other processes share: when another engine on the machine stops, the
   * pages it had in common with ours count as ours (in a 20-minute run the web process's private
   * library pages went from 7 to 78 MiB so, its written pages from 414 to 492).
   */
  webWritten: number;
  webProcesses: number;
  network: number;
  host: number;
  /** The pages the host wrote itself (as webWritten). */
  hostWritten: number;
  heap: number;
}

// ---- the run ----

const errors: string[] = [];
const fault = (what: string) => {
  errors.push(what);
  log('ERROR:', what);
};

const sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0 });
let inspected: InspectedApp | undefined;
let failed = false;
try {
  // Started as a user starts it (no WebDriver: its automation and the inspector server used here
  // do not go together); the page is driven through the inspector.
  inspected = await startInspectedApp(sim);
  const { app, page: p, open } = inspected;
  const hostPid = app.proc.pid!;
  await p.evaluate(`(() => { ${SOAK_PROBE}; return true; })()`);

  const chatsReady = (n: number) =>
    waitFor(
      () =>
        p.evaluate<boolean>(`document.querySelectorAll('[data-testid="chat-panel"] input[placeholder="Message"]:not([disabled])').length >= ${n}`),
      `${n} chats connected`,
      60_000,
    );

  const channels = await chatChannels(sim);
  for (const channel of channels) await open(channel);
  await chatsReady(TILES);
  // The second tile is the audible one all evening; the others take turns being closed and opened.
  await clickIn(p, `[data-testid="stream-tile"][data-channel="${channels[1].login}"] [data-testid="tile-info-bar"]`);
  const playersOk = async (what: string) => {
    const players = await sim.control.players();
    const current = channels.map((c) => players[c.login] ?? players[c.id]);
    const playing = current.filter((p) => p?.playing).length;
    const audible = current.filter((p) => p?.playing && p.muted === false).length;
    if (playing < TILES || audible !== 1) fault(`${what}: ${playing} of ${TILES} players playing, ${audible} with sound`);
  };
  await waitFor(
    async () => {
      const players = Object.values(await sim.control.players());
      return players.filter((p) => p.playing).length >= TILES && players.filter((p) => p.playing && p.muted === false).length === 1;
    },
    'nine players playing, one with sound',
    180_000,
  );
  for (const c of channels) await sim.control.setChatRate(RATE, c.id);

  const webPids = () => processesUnder(hostPid, 'WebKitWebProces');
  let knownWeb = webPids().sort().join(',');
  const memory = async (moment: string): Promise<Memory> => {
    // The host first: the collection's figures come through the engine's inspector, whose server
    // runs in the host process, and what it holds for them meanwhile is not the host's own. No heap
    // snapshot: the engine keeps one until its heap domain is off, and holding one the page grew by
    // 140 MiB a minute with busy chats, where it stays flat without.
    const host = pssMiB(hostPid);
    const hostWritten = writtenMiB(hostPid);
    const heap = (await p.jsHeapAfterCollection()) / 1048576;
    const web = webPids();
    // QV_SOAK_SMAPS names a directory for the processes' memory maps at both moments, to see where
    // memory grew.
    const maps = process.env.QV_SOAK_SMAPS;
    if (maps) for (const pid of [hostPid, ...web]) writeFileSync(path.join(maps, `${moment}-${pid}.smaps`), readFileSync(`/proc/${pid}/smaps`));
    return {
      web: web.reduce((sum, pid) => sum + pssMiB(pid), 0),
      webWritten: web.reduce((sum, pid) => sum + writtenMiB(pid), 0),
      webProcesses: web.length,
      network: processesUnder(hostPid, 'WebKitNetworkPr').reduce((sum, pid) => sum + pssMiB(pid), 0),
      host,
      hostWritten,
      heap,
    };
  };
  const describe = (m: Memory) =>
    `web ${m.web.toFixed(0)} MiB PSS, ${m.webWritten.toFixed(0)} written (${m.webProcesses} processes), network process ${m.network.toFixed(0)} MiB, host ${m.host.toFixed(1)} MiB (${m.hostWritten.toFixed(1)} written), JS heap ${m.heap.toFixed(1)} MB`;

  const account = () => p.evaluate<Account>('window.__qvSoak.account()');
  let heldBefore = 0;
  const check = async (what: string) => {
    const now = webPids().sort().join(',');
    if (now !== knownWeb) (fault(`${what}: the web processes changed (${knownWeb} -> ${now}): a crash`), (knownWeb = now));
    await playersOk(what);
    const unavailable = await p.evaluate<string[]>(
      `[...document.querySelectorAll('[data-testid="chat-unavailable"], [data-testid="chat-panel"] [role="alert"]')].map((e) => e.textContent)`,
    );
    if (unavailable.length) fault(`${what}: chat says ${JSON.stringify(unavailable)}`);
    // Nobody scrolls here: a panel offering "Scroll to bottom" stopped following by itself, and the
    // lines it takes in from then on are pushed out by the cap without ever being drawn.
    const held = await p.evaluate<number>(HELD_PANELS_SCRIPT);
    if (held > heldBefore) fault(`${what}: ${held} chat panels stopped following by themselves`);
    heldBefore = held;
  };

  // Events of the evening, each on its own period from the start of the load.
  let swaps = 0;
  const swap = async () => {
    const channel = channels.filter((_, i) => i !== 1)[swaps++ % (TILES - 1)];
    // Its chat goes quiet first, so that every line it took in is on screen before the tile goes.
    await sim.control.setChatRate(0, channel.id);
    await waitFor(
      () => p.evaluate<number>(`window.__qvSoak.waitingOf(${JSON.stringify(channel.id)})`).then((n) => n === 0),
      `${channel.login}: its last lines shown`,
      60_000,
    ).catch((e) => fault(e.message));
    await clickIn(p, `[data-testid="stream-tile"][data-channel="${channel.login}"] [title="Remove stream"]`);
    const closed = await p.evaluate<{ closedWithTile: number; lost: number }>(`window.__qvSoak.closed(${JSON.stringify(channel.id)})`);
    if (closed.lost) fault(`${channel.login}: ${closed.lost} lines taken in were never drawn before its tile closed`);
    if (closed.closedWithTile) log(`${channel.login}: ${closed.closedWithTile} lines came just before the tile closed, and went with it`);
    await waitFor(
      () => p.evaluate<boolean>(`!document.querySelector('[data-testid="stream-tile"][data-channel="${channel.login}"]')`),
      `${channel.login} closed`,
    );
    await open(channel);
    await chatsReady(TILES);
    await waitFor(async () => (await sim.control.players())[channel.login]?.playing, `${channel.login} playing again`, 2 * MINUTE);
    await sim.control.setChatRate(RATE, channel.id);
    log(`swap ${swaps}: ${channel.login} closed and opened again`);
  };
  let expiries = 0;
  let refreshed = 0;
  const expire = async () => {
    const before = (await sim.control.requests({ path: '/oauth2/token', method: 'POST' })).length;
    await sim.control.expireTokens();
    const n = ++expiries;
    // The next call of the page's is refused, and the page refreshes its token; the tile figures
    // ask every minute, so a refresh comes within about a minute.
    await waitFor(
      async () => (await sim.control.requests({ path: '/oauth2/token', method: 'POST' })).length > before,
      `token refresh after expiry ${n}`,
      3 * MINUTE,
    );
    refreshed++;
    log(`token expiry ${n}: refreshed`);
  };
  let reconnects = 0;
  const reconnect = async () => {
    const before = new Map((await sim.control.sessions()).map((e) => [e.id, e.listener]));
    await sim.control.sendReconnect();
    reconnects++;
    // The session keeps its id and subscriptions; its socket is on the other listener once the page followed.
    const moved = await waitFor(
      async () => (await sim.control.sessions()).find((e) => e.status === 'connected' && before.has(e.id) && before.get(e.id) !== e.listener),
      `the chat socket on its new listener after reconnect ${reconnects}`,
      MINUTE,
    );
    log(`chat reconnect ${reconnects}: the page's socket moved to ${moved.listener} with ${moved.subscriptions.length} subscriptions`);
  };

  // A web process whose main thread takes no CPU for a minute while nine players and chats run is
  // blocked: its threads' stacks are kept (QV_SOAK_BACKTRACE names the file) and the run ends.
  let blocked: string | null = null;
  const watchdog = (() => {
    let last = -1;
    let still = 0;
    return setInterval(() => {
      const web = Math.max(...webPids());
      const used = mainThreadCpu(web);
      still = used === last ? still + 1 : 0;
      last = used;
      if (still < 3 || blocked) return;
      blocked = `the web process's main thread (pid ${web}) took no CPU for a minute: blocked`;
      fault(blocked);
      const file = process.env.QV_SOAK_BACKTRACE ?? path.join(tmpdir(), 'soak-blocked-backtrace.txt');
      const gdb = spawnSync('gdb', ['-p', String(web), '-batch', '-ex', 'thread apply all bt 40'], {
        encoding: 'utf8',
        timeout: 120_000,
        maxBuffer: 64 << 20,
      });
      writeFileSync(file, gdb.stdout ?? String(gdb.error));
      log(`stacks of every thread of the web process in ${file}`);
      p.close();
    }, 20_000);
  })();
  const start = Date.now();
  const end = start + MINUTES * MINUTE;
  const due = { swap: start + SWAP_MS, expire: start + TOKEN_EXPIRY_MS, reconnect: start + RECONNECT_MS, check: start + MINUTE };
  let warm: Memory | undefined;
  let warmAccount: Account | undefined;
  const cpu0 = { web: webPids().reduce((a, p) => a + processCpu(p), 0), host: processCpu(hostPid) };
  log(
    `load on: ${TILES} x ${RATE} msg/s for ${MINUTES} min; warm-up ${(WARMUP_MS / MINUTE).toFixed(1)} min,`,
    `token expiry every ${(TOKEN_EXPIRY_MS / MINUTE).toFixed(1)} min, reconnect every ${(RECONNECT_MS / MINUTE).toFixed(1)}, swap every ${(SWAP_MS / MINUTE).toFixed(1)}`,
  );
  while (Date.now() < end && !blocked) {
    const now = Date.now();
    if (!warm && now >= start + WARMUP_MS) {
      warm = await memory('warm');
      warmAccount = await account();
      log('after warm-up:', describe(warm));
    }
    const step = async (name: keyof typeof due, period: number, run: () => Promise<void>) => {
      if (now < due[name]) return;
      due[name] += period;
      await run().catch((e) => fault(`${name}: ${e.message}`));
    };
    await step('swap', SWAP_MS, swap);
    // The refresh after an expiry may take a minute (the page asks when its next call is refused):
    // the run goes on meanwhile.
    if (now >= due.expire) {
      due.expire += TOKEN_EXPIRY_MS;
      void expire().catch((e) => fault(`expire: ${e.message}`));
    }
    await step('reconnect', RECONNECT_MS, reconnect);
    await step('check', MINUTE, async () => {
      await check(`minute ${Math.round((now - start) / MINUTE)}`);
      const a = await account();
      const web = webPids();
      const sum = (f: (pid: number) => number) => web.reduce((total, pid) => total + f(pid), 0);
      log(
        `minute ${Math.round((now - start) / MINUTE)}: lines ${a.received} in, ${a.shown} shown, ${a.pushedOut} pushed out, ${a.waiting} waiting;`,
        `web ${sum(pssMiB).toFixed(0)} MiB (${sum(writtenMiB).toFixed(0)} written), host ${pssMiB(hostPid).toFixed(1)} MiB (${writtenMiB(hostPid).toFixed(1)} written); load ${loadAverage()}`,
      );
    });
    await sleep(Math.max(0, Math.min(1000, end - Date.now())));
  }
  clearInterval(watchdog);
  if (blocked)
    throw new Error(`${blocked} ${((Date.now() - start) / MINUTE).toFixed(1)} min into the run${warm ? `; after warm-up: ${describe(warm)}` : ''}`);
  const wall = (Date.now() - start) / 1000;
  const cpu = { web: webPids().reduce((a, p) => a + processCpu(p), 0) - cpu0.web, host: processCpu(hostPid) - cpu0.host };
  for (const c of channels) await sim.control.setChatRate(0, c.id);
  await waitFor(async () => (await account()).waiting === 0, 'the last lines shown', 60_000).catch(() => undefined);
  await check('end');
  const last = await memory('end');
  const final = await account();
  log('at the end:', describe(last));
  if (final.errors > 0) fault(`the page reported ${final.errors} errors, the last: ${JSON.stringify(final.lastErrors)}`);
  const appErrors = app
    .output()
    .split('\n')
    .filter((l) => /CRITICAL|ERROR|crash/i.test(l));
  if (appErrors.length) fault(`the app wrote ${appErrors.length} error lines, the first: ${JSON.stringify(appErrors.slice(0, 5))}`);
  // The last of each may fall due just after the end.
  if (expiries < 60 / 10 - 1 || refreshed < expiries || reconnects < 60 / 15 - 1 || swaps < 60 / 5 - 1)
    fault(`only ${expiries} token expiries (${refreshed} refreshed), ${reconnects} reconnects and ${swaps} swaps ran`);

  const base = warm ?? last;
  const growth = (a: number, b: number) => ((a - b) / b) * 100;
  const pct = (v: number) => `${v >= 0 ? '+' : ''}${v.toFixed(1)} %`;
  const lost = final.received - final.shown - final.pushedOut - final.closedWithTile;
  // PSS beside each, for the record; the goal is on the pages each process wrote itself.
  type Figure = 'web' | 'webWritten' | 'host' | 'hostWritten';
  const memoryRows = (what: string, digits: number, pss: Figure, written: Figure, goal: number) => {
    const grown = (f: Figure) => growth(last[f], base[f]);
    const at = (f: Figure) => [last[f].toFixed(digits), '-', `after warm-up ${base[f].toFixed(digits)}`] as const;
    row(`soak ${MINUTES} min: ${what} PSS, end (MiB)`, ...at(pss), pct(grown(pss)));
    row(`soak ${MINUTES} min: ${what} written memory, end (MiB)`, ...at(written));
    row(
      `soak ${MINUTES} min: ${what} written memory growth after warm-up`,
      pct(grown(written)),
      `<= ${goal} %`,
      '-',
      (grown(written) / goal).toFixed(2),
    );
  };
  memoryRows('web processes', 0, 'web', 'webWritten', GOALS.web);
  memoryRows('host process', 1, 'host', 'hostWritten', GOALS.host);
  row(
    `soak ${MINUTES} min: page JS heap after a full collection, end (MB)`,
    last.heap.toFixed(1),
    '-',
    `after warm-up ${base.heap.toFixed(1)}`,
    (last.heap / base.heap).toFixed(2),
  );
  row(`soak ${MINUTES} min: network process PSS, end (MiB)`, last.network.toFixed(0), '-', `after warm-up ${base.network.toFixed(0)}`);
  row(
    `soak ${MINUTES} min: CPU, web processes / host (% of one core)`,
    `${((cpu.web / wall) * 100).toFixed(1)} / ${((cpu.host / wall) * 100).toFixed(1)}`,
  );
  row(
    `soak ${MINUTES} min: lines shown, pushed out by the cap or closed with their tile`,
    `${final.shown + final.pushedOut + final.closedWithTile}/${final.received}`,
    `${final.received}/${final.received}`,
    warmAccount ? `warm-up ${warmAccount.received}` : '-',
  );
  row(`soak ${MINUTES} min: lines closed with their tile (came just before it closed)`, String(final.closedWithTile));
  row(`soak ${MINUTES} min: token expiries (refreshed) / reconnects / tile swaps`, `${expiries} (${refreshed}) / ${reconnects} / ${swaps}`);
  if (lost !== 0)
    fault(
      `${lost} lines neither shown nor pushed out (${final.lostOnClose} of them in tiles closed before they were drawn, ${final.waiting} still waiting at the end)`,
    );
  row(`soak ${MINUTES} min: errors`, String(errors.length), '0');
  for (const e of errors) log('error:', e);
} catch (e) {
  failed = true;
  log('failed:', (e as Error).message ?? e);
  const said = inspected?.app.output().trim().split('\n').slice(-30).join('\n');
  if (said) log(`the app's last words:\n${said}`);
  for (const error of errors) log('error:', error);
  row(`soak ${MINUTES} min: errors`, `${errors.length + 1} (run ended)`, '0');
} finally {
  await inspected?.stop();
  await stopAll();
  await sim.stop();
}
process.exit(failed ? 1 : 0);
