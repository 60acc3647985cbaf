// The app under WebDriver for a whole suite of the desktop tests. Kept apart from the harness,
// which the benchmarks use outside the test runner.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';

import { Driver, forgetStoredTokens, removeDirectory, type Session, stopAll } from './harness';

/**
 * One driver and one session of the app for the enclosing suite: started before its tests, and
 * ended after them together with any app process left. The getter is valid inside the tests.
 * Each suite's app starts as on a new machine: no tokens in the keyring and a page storage of its
 * own (saved streams, marks), so what an earlier file left cannot change what this one sees.
 */
export function appSession(options: { waitForPage?: boolean } = {}): () => Session {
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
    await driver?.stop();
    await stopAll();
    if (own) await removeDirectory(own);
  });
  return () => {
    if (!session) throw new Error('the app session has not started');
    return session;
  };
}
