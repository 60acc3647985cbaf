// What a plain launch says on standard error: why it runs without the single-instance guard,
// and (with GLib's debug messages on) which drawing mode the window took and why.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { APP, launch, mainWindowId, stopAll, waitFor } from './harness';

describe('launch', () => {
  afterEach(stopAll);

  it('says on standard error why it runs unguarded', async () => {
    // A private runtime directory whose socket path cannot fit a Unix socket address.
    const base = mkdtempSync(path.join(tmpdir(), 'qv-long-'));
    const runtime = path.join(base, 'r'.repeat(60), 'u'.repeat(60));
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    try {
      const app = launch(APP, [], { XDG_RUNTIME_DIR: runtime });
      await waitFor(() => mainWindowId(), 'the main window');
      await waitFor(() => app.output().includes('running without the single-instance guard'), 'the reason on stderr');
      expect(app.output()).toMatch(/^QuorVista: running without the single-instance guard: socket path too long/m);
    } finally {
      rmSync(base, { recursive: true, force: true });
    }
  });

  it.each([
    ['composited', 'drawing composited: forced by the environment'],
    ['non-composited', 'drawing non-composited: forced by the environment'],
  ])('draws %s when QUORVISTA_DRAWING_MODE says so', async (mode, line) => {
    const app = launch(APP, [], { QUORVISTA_DRAWING_MODE: mode, G_MESSAGES_DEBUG: 'QuorVista' });
    await waitFor(() => mainWindowId(), 'the main window');
    await waitFor(() => app.output().includes(line), `"${line}" on stderr (seen: ${app.output().slice(-500)})`);
    await stopAll();
  });
});
