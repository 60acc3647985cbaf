import { describe, expect, it } from 'vitest';

import { appSession } from './appSession';
import { PAGE_URL } from './harness';

describe('main window', () => {
  const app = appSession();

  it('is titled QuorVista with a 1400 x 900 page', async () => {
    expect(await app().title()).toBe('QuorVista');
    expect(await app().execute('return [innerWidth, innerHeight]')).toEqual([1400, 900]);
  });

  it('shows the page of the loopback server', async () => {
    const page = await app().execute<{ href: string; root: boolean; html: string }>(
      `return { href: location.href, root: !!document.getElementById('root'),
                html: document.documentElement.lang }`,
    );
    expect(page).toEqual({ href: PAGE_URL, root: true, html: 'en' });
  });

  it('does not shrink below 800 x 600', async () => {
    await app().setRect({ width: 300, height: 200 });
    const [w, h] = await app().execute<number[]>('return [innerWidth, innerHeight]');
    expect(w).toBe(800);
    expect(h).toBe(600);
    await app().setRect({ width: 1000, height: 800 });
    const [w2] = await app().execute<number[]>('return [innerWidth, innerHeight]');
    expect(w2).toBe(1000);
  });
});
