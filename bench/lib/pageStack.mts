// What the page benchmarks share: the simulator on ephemeral ports, the UI built for exactly
// those ports and served from a loopback server under the host name `localhost` (the player's
// parent rule), and a stand-in of the native host's bridge holding the signed-in tokens. Needing
// none of the fixed ports, a benchmark runs beside other suites.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { BrowserContext } from 'playwright-core';
import { build } from 'vite';
import { startSimulator } from '../../simulator/src/index.js';
import { HostStandIn, installHostBridge } from '../../tests/support/hostStandIn.ts';
import { servePages } from '../../tests/support/pageServer.ts';

export type Simulator = Awaited<ReturnType<typeof startSimulator>>;

export interface PageStack {
  sim: Simulator;
  /** http://localhost:<port>/ */
  baseUrl: string;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => done(port));
    });
  });
}

export async function startPageStack({ chatRate }: { chatRate: number }): Promise<PageStack> {
  const sim = await startSimulator({
    ports: { api: 0, identity: 0, eventsub: 0, player: 0, cdn: 0, control: 0 },
    seed: 1,
    autoApproveSeconds: 0,
    chatRate,
  });
  const uiDir = mkdtempSync(join(tmpdir(), 'qv-bench-ui-'));
  const playerDir = mkdtempSync(join(tmpdir(), 'qv-bench-player-'));
  const uiRoot = resolve(import.meta.dirname, '../../ui');
  // The player page on a free port of its own, named in both builds.
  const playerPort = await freePort();
  const define = {
    __QV_SERVICE__: JSON.stringify({
      apiBase: sim.urls.api,
      identityBase: sim.urls.identity,
      eventSubUrl: sim.urls.eventsub,
      playerScriptUrl: sim.urls.playerScript,
      cdnBase: sim.urls.cdn,
      clientId: sim.clientId,
      eventSubExtra: [sim.urls.eventsubCell],
    }),
    __QV_PLAYER_PAGE__: JSON.stringify(`http://localhost:${playerPort}`),
  };
  await build({
    root: uiRoot,
    configFile: join(uiRoot, 'vite.config.ts'),
    logLevel: 'error',
    define,
    // QV_BENCH_MINIFY=0 keeps the page's names readable in profiles.
    build: { outDir: uiDir, emptyOutDir: true, minify: process.env.QV_BENCH_MINIFY !== '0' },
  });
  await build({
    configFile: join(uiRoot, 'vite.player.config.ts'),
    logLevel: 'error',
    define,
    build: { outDir: playerDir, emptyOutDir: true },
  });
  const pages = await servePages(uiDir);
  const playerPages = await servePages(playerDir, { port: playerPort });
  return {
    sim,
    baseUrl: pages.baseUrl,
    async stop() {
      await sim.stop();
      await pages.close();
      await playerPages.close();
      rmSync(uiDir, { recursive: true, force: true });
      rmSync(playerDir, { recursive: true, force: true });
    },
  };
}

/**
 * Gives every page of the context a host bridge whose credential store already holds a minted
 * token pair, so the page signs in by itself at start. `initScript` runs right after it.
 */
export async function signedInHostBridge(context: BrowserContext, sim: Simulator, initScript = ''): Promise<void> {
  const minted = await sim.control.mintToken();
  // No traffic moves, so that the page's traffic badge draws nothing while the chat is measured.
  const host = new HostStandIn({ traffic: 'none' });
  host.seed({ twitch_access_token: minted.access_token, twitch_refresh_token: minted.refresh_token });
  await installHostBridge(context, host, initScript);
}
