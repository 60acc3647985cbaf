import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { Driver, PAGE_URL, type Session, stopAll } from './harness';

describe('main window', () => {
  let driver: Driver;
  let session: Session;
  beforeAll(async () => {
    driver = await Driver.start();
    session = await driver.session();
  });
  afterAll(async () => {
    await session?.close();
    await driver?.stop();
    await stopAll();
  });

  it('is titled QuorVista with a 1400 x 900 page', async () => {
    expect(await session.title()).toBe('QuorVista');
    expect(await session.execute('return [innerWidth, innerHeight]')).toEqual([1400, 900]);
  });

  it('shows the page of the loopback server', async () => {
    const page = await session.execute<{ href: string; root: boolean; html: string }>(
      `return { href: location.href, root: !!document.getElementById('root'),
                html: document.documentElement.lang }`,
    );
    expect(page).toEqual({ href: PAGE_URL, root: true, html: 'en' });
  });

  it('does not shrink below 800 x 600', async () => {
    await session.setRect({ width: 300, height: 200 });
    const [w, h] = await session.execute<number[]>('return [innerWidth, innerHeight]');
    expect(w).toBe(800);
    expect(h).toBe(600);
    await session.setRect({ width: 1000, height: 800 });
    const [w2] = await session.execute<number[]>('return [innerWidth, innerHeight]');
    expect(w2).toBe(1000);
  });
});
