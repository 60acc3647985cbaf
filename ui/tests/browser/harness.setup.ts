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
  }
}

export default function setup(project: TestProject) {
  const given = process.env.QV_BROWSER_UI_DIR;
  if (given) {
    project.provide('uiDir', resolve(given));
    return;
  }
  const outDir = mkdtempSync(join(tmpdir(), 'qv-browser-ui-'));
  const uiRoot = resolve(import.meta.dirname, '../..');
  execFileSync(process.execPath, [resolve(uiRoot, '../node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'error'], {
    cwd: uiRoot,
    env: { ...process.env, QV_SERVICE: 'simulator', QV_UI_OUT: outDir },
    stdio: ['ignore', 'inherit', 'inherit'],
    // A build that hangs fails the run instead of holding it.
    timeout: 600_000,
    killSignal: 'SIGKILL',
  });
  project.provide('uiDir', outDir);
  return () => rmSync(outDir, { recursive: true, force: true });
}
