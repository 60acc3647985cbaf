// The app under WebDriver for a whole suite of the desktop tests. Kept apart from the harness,
// which the benchmarks use outside the test runner.
import { afterAll, beforeAll } from 'vitest';

import { Driver, type Session, stopAll } from './harness';

/**
 * One driver and one session of the app for the enclosing suite: started before its tests, and
 * ended after them together with any app process left. The getter is valid inside the tests.
 */
export function appSession(options: { waitForPage?: boolean } = {}): () => Session {
  let driver: Driver | undefined;
  let session: Session | undefined;
  beforeAll(async () => {
    driver = await Driver.start();
    session = await driver.session(options);
  });
  afterAll(async () => {
    await session?.close();
    await driver?.stop();
    await stopAll();
  });
  return () => {
    if (!session) throw new Error('the app session has not started');
    return session;
  };
}
