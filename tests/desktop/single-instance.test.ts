import { afterEach, describe, expect, it } from 'vitest';

import {
  focusedWindowId,
  focusWindow,
  launch,
  launchApp,
  type Launched,
  socketExists,
  stop,
  stopAll,
  waitFor,
  windowNamed,
  windowOf,
} from './harness';

const running = (p: Launched) => p.proc.exitCode === null && p.proc.signalCode === null;

async function startFirst(): Promise<Launched> {
  const first = launchApp();
  await waitFor(() => socketExists() && windowOf(first), 'the first instance and its window');
  return first;
}

describe('single instance', () => {
  afterEach(async () => {
    await stopAll();
    await waitFor(() => !socketExists(), 'the socket file to go');
  });

  it('ends a second launch with status 0 and brings the first to the front', async () => {
    const first = await startFirst();
    const win = windowOf(first);
    // Give the keyboard focus to another client first.
    const other = launch('xmessage', ['-geometry', '+0+0', 'another window']);
    const otherWin = await waitFor(() => windowNamed('^xmessage$'), 'the other window');
    await focusWindow(otherWin, 'the other window');

    const second = launchApp(['--some', 'extra', 'arguments', 'https://example.com']);
    expect(await waitFor(() => second.exited.then((c) => ({ c })), 'the second launch to end')).toEqual({ c: 0 });
    await waitFor(() => focusedWindowId() === win, 'the first window to take the focus');
    expect(running(first)).toBe(true);
    await stop(other);
  });

  it('replaces the socket left by a killed instance', async () => {
    const killed = await startFirst();
    killed.proc.kill('SIGKILL');
    await killed.exited;
    expect(socketExists()).toBe(true);

    const next = launchApp();
    await waitFor(() => windowOf(next), 'the next instance window');
    const third = launchApp();
    expect(await third.exited).toBe(0);
    expect(running(next)).toBe(true);
  });

  it('leaves exactly one instance when two start at once', async () => {
    const a = launchApp();
    const b = launchApp();
    const firstToEnd = await Promise.race([a.exited.then((c) => ({ who: a, c })), b.exited.then((c) => ({ who: b, c }))]);
    expect(firstToEnd.c).toBe(0);
    const survivor = firstToEnd.who === a ? b : a;
    await waitFor(() => windowOf(survivor), 'the survivor window');
    expect(running(survivor)).toBe(true);
  });

  it('removes its socket when it quits', async () => {
    const app = await startFirst();
    await stop(app);
    expect({ code: await app.exited, signal: app.proc.signalCode, out: app.output() }).toMatchObject({ code: 0 });
    expect(socketExists()).toBe(false);
  });
});
