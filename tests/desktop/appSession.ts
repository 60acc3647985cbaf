// The app under WebDriver for a whole suite of the desktop tests. Kept apart from the harness,
// which the benchmarks use outside the test runner.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';

import { Driver, forgetStoredTokens, removeDirectory, type Session, socketExists, stopAll, waitFor } from './harness';

/**
 * One driver and one session of the app for the enclosing suite: started before its tests, and
 * ended after them together with any app process left. The getter is valid inside the tests.
 * Each suite's app starts as on a new machine: no tokens in the keyring and a page storage of its
 * own (saved streams, marks), so what an earlier file left cannot change what this one sees.
 * It is over once the app has quit and its single-instance socket is gone.
 */
export function appSession(options: { waitForPage?: boolean } = {}): (() => Session) & { output(): string } {
  let driver: Driver | undefined;
  let session: Session | undefined;
  let own: string | undefined;
  beforeAll(async () => {
    forgetStoredTokens();
    own = mkdtempSync(path.join(tmpdir(), 'qv-desktop-app-'));
    driver = await Driver.start({ XDG_DATA_HOME: path.join(own, 'data'), XDG_CACHE_HOME: path.join(own, 'cache') });
    session = await driver.session(options);
  });
  afterAll(async () => {
    await session?.close();
    // The app is gone (its socket with it) before the next file starts its own: a late quitter
    // would take the next launch as a second instance.
    if (session) await waitFor(() => !socketExists(), "the app's single-instance socket to go", 30_000);
    await driver?.stop();
    await stopAll();
    if (own) await removeDirectory(own);
  });
  const get = () => {
    if (!session) throw new Error('the app session has not started');
    return session;
  };
  // What the driver and the app wrote on their outputs.
  return Object.assign(get, { output: () => driver?.output() ?? '' });
}
