// What the page benchmarks share: the simulator on ephemeral ports, the UI built for exactly
// those ports and served from a loopback server under the host name `localhost` (the player's
// parent rule), and a stand-in of the native host's bridge holding the signed-in tokens. Needing
// none of the fixed ports, a benchmark runs beside other suites.
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { BrowserContext } from 'playwright-core';
import { build } from 'vite';
import { startSimulator } from '../../simulator/src/index.js';

export type Simulator = Awaited<ReturnType<typeof startSimulator>>;

export interface PageStack {
  sim: Simulator;
  /** http://localhost:<port>/ */
  baseUrl: string;
  stop(): Promise<void>;
}

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

export async function startPageStack({ chatRate }: { chatRate: number }): Promise<PageStack> {
  const sim = await startSimulator({
    ports: { api: 0, identity: 0, eventsub: 0, player: 0, cdn: 0, control: 0 },
    seed: 1,
    autoApproveSeconds: 0,
    chatRate,
  });
  const uiDir = mkdtempSync(join(tmpdir(), 'qv-bench-ui-'));
  const uiRoot = resolve(import.meta.dirname, '../../ui');
  await build({
    root: uiRoot,
    configFile: join(uiRoot, 'vite.config.ts'),
    logLevel: 'error',
    define: {
      __QV_SERVICE__: JSON.stringify({
        apiBase: sim.urls.api,
        identityBase: sim.urls.identity,
        eventSubUrl: sim.urls.eventsub,
        playerScriptUrl: sim.urls.playerScript,
        cdnBase: sim.urls.cdn,
        clientId: sim.clientId,
      }),
    },
    // QV_BENCH_MINIFY=0 keeps the page's names readable in profiles.
    build: { outDir: uiDir, emptyOutDir: true, minify: process.env.QV_BENCH_MINIFY !== '0' },
  });
  const server = createServer((req, res) => {
    let file = normalize(join(uiDir, new URL(req.url ?? '/', 'http://localhost').pathname));
    if (!file.startsWith(uiDir + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(uiDir, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const port = (server.address() as AddressInfo).port;
  return {
    sim,
    baseUrl: `http://localhost:${port}/`,
    async stop() {
      await sim.stop();
      server.close();
      rmSync(uiDir, { recursive: true, force: true });
    },
  };
}

/**
 * Gives every page of the context a host bridge whose credential store already holds a minted
 * token pair, so the page signs in by itself at start. `initScript` runs right after it.
 */
export async function signedInHostBridge(context: BrowserContext, sim: Simulator, initScript = ''): Promise<void> {
  const minted = await sim.control.mintToken();
  const tokens = new Map<string, string>([
    ['twitch_access_token', minted.access_token],
    ['twitch_refresh_token', minted.refresh_token],
  ]);
  await context.exposeFunction('__qvHostCall', (command: string, args: Record<string, unknown>) => {
    switch (command) {
      case 'read_tokens':
        return {
          value: {
            twitch_access_token: tokens.get('twitch_access_token') ?? null,
            twitch_refresh_token: tokens.get('twitch_refresh_token') ?? null,
          },
        };
      case 'write_token':
        tokens.set(String(args.name), String(args.value));
        return { value: null };
      case 'remove_tokens':
        return { value: null };
      case 'get_all_network_stats':
        return { value: [] };
      case 'get_network_stats':
        return { value: { bytes_in: 0, bytes_out: 0, process_name: 'quorvista' } };
      default:
        return { error: `Unknown command: ${command}` };
    }
  });
  await context.addInitScript(
    `window.__QUORVISTA__ = { invoke: (n, a) => window.__qvHostCall(n, a ?? {}).then((r) => { if (r.error !== undefined) throw new Error(r.error); return r.value; }) };` +
      initScript,
  );
}
