// A crashed web process does not leave a blank window: the page comes back by itself.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { childrenOf, Driver, forgetStoredTokens, type Session, stopAll, waitFor, webProcessesUnder } from './harness';

describe('a crash of the page', () => {
  let driver: Driver;
  let session: Session;
  beforeAll(async () => {
    forgetStoredTokens();
    driver = await Driver.start();
    session = await driver.session();
  });
  afterAll(async () => {
    await session?.close();
    // A session closed after the crash may leave its app running, which the next file's app would take
    // for the first instance: the app (the driver's child, started by this test) is ended and gone first.
    const apps = driver ? childrenOf(driver.pid) : [];
    for (const pid of apps) process.kill(pid, 'SIGTERM');
    await waitFor(() => apps.every((pid) => !existsSync(`/proc/${pid}`)), 'the app to quit', 30_000);
    await driver?.stop();
    await stopAll();
  });

  it('loads the page again in a new web process', async () => {
    const before = webProcessesUnder(driver.pid);
    expect(before.length).toBeGreaterThan(0);
    for (const pid of before) process.kill(pid, 'SIGKILL');
    // The engine starts a page process again only for a load: the window's reload of the page.
    await waitFor(() => webProcessesUnder(driver.pid).some((pid) => !before.includes(pid)), 'a new web process for the page', 30_000);
    await waitFor(() => driver.output().includes("page's web process ended: the web engine crashed"), 'the crash on standard error');
  });
});
