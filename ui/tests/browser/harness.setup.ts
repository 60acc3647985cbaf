// Builds the UI once per browser-suite run (simulator flavour, into a temp
// directory) and hands its location to every test file. Set QV_BROWSER_UI_DIR
// to a finished build to skip the build.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    uiDir: string;
    playerUiDir: string;
  }
}

export default function setup(project: TestProject) {
  const given = process.env.QV_BROWSER_UI_DIR;
  if (given) {
    project.provide('uiDir', resolve(given));
    project.provide('playerUiDir', resolve(given, '../dist-player'));
    return;
  }
  const outDir = mkdtempSync(join(tmpdir(), 'qv-browser-ui-'));
  const playerDir = mkdtempSync(join(tmpdir(), 'qv-browser-player-'));
  const uiRoot = resolve(import.meta.dirname, '../..');
  const vite = resolve(uiRoot, '../node_modules/vite/bin/vite.js');
  const env = { ...process.env, QV_SERVICE: 'simulator', QV_UI_OUT: outDir, QV_PLAYER_UI_OUT: playerDir };
  for (const args of [['build'], ['build', '-c', 'vite.player.config.ts']]) {
    // A build that hangs fails the run instead of holding it.
    execFileSync(process.execPath, [vite, ...args, '--logLevel', 'error'], {
      cwd: uiRoot,
      env,
      stdio: ['ignore', 'inherit', 'inherit'],
      timeout: 600_000,
      killSignal: 'SIGKILL',
    });
  }
  project.provide('uiDir', outDir);
  project.provide('playerUiDir', playerDir);
  return () => {
    rmSync(outDir, { recursive: true, force: true });
    rmSync(playerDir, { recursive: true, force: true });
  };
}
