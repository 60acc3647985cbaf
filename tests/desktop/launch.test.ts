// What a plain launch says on standard error: why it runs without the single-instance guard,
// and (with GLib's debug messages on) which drawing mode the window took and why.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { APP, launch, removeDirectory, stopAll, waitFor, windowOf } from './harness';

describe('launch', () => {
  afterEach(stopAll);

  it('says on standard error why it runs unguarded', async () => {
    // A runtime directory of its own in which the guard's lock file cannot be opened.
    const runtime = mkdtempSync(path.join(tmpdir(), 'qv-unguarded-'));
    mkdirSync(path.join(runtime, 'com_brinework_quorvista_si.sock.lock'));
    try {
      const app = launch(APP, [], { XDG_RUNTIME_DIR: runtime });
      await waitFor(() => windowOf(app), `the main window (app output: ${app.output().slice(-500)})`);
      await waitFor(() => app.output().includes('running without the single-instance guard'), 'the reason on stderr');
      expect(app.output()).toMatch(/^QuorVista: running without the single-instance guard: cannot open .*com_brinework_quorvista_si\.sock\.lock/m);
    } finally {
      await stopAll();
      await removeDirectory(runtime);
    }
  });

  it.each([
    ['composited', 'drawing composited: forced by the environment'],
    ['non-composited', 'drawing non-composited: forced by the environment'],
  ])('draws %s when QUORVISTA_DRAWING_MODE says so', async (mode, line) => {
    const app = launch(APP, [], { QUORVISTA_DRAWING_MODE: mode, G_MESSAGES_DEBUG: 'QuorVista' });
    await waitFor(() => windowOf(app), 'the main window');
    await waitFor(() => app.output().includes(line), `"${line}" on stderr (seen: ${app.output().slice(-500)})`);
    await stopAll();
  });
});
