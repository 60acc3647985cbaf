// A crashed web process does not leave a blank window: the page comes back by itself.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { Driver, forgetStoredTokens, type Session, stopAll, waitFor } from './harness';

/** The processes whose parent is `parent`. */
function childrenOf(parent: number): number[] {
  const children: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === parent) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

/** The web engine's page processes that descend from `ancestor`. */
function webProcessesUnder(ancestor: number): number[] {
  const parent = new Map<number, number>();
  const name = new Map<number, string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      name.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const descends = (pid: number) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === ancestor) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith('WebKitWebProces') && descends(pid)).map(([pid]) => pid);
}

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
