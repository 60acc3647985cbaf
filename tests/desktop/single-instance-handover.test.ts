// Second launches that used to go wrong: one with a command line of more than
// a megabyte, and one started the moment the running instance is killed.
import { afterEach, describe, expect, it } from 'vitest';

import { launchApp, type Launched, socketExists, stopAll, waitFor, windowOf } from './harness';

const running = (p: Launched) => p.proc.exitCode === null && p.proc.signalCode === null;

describe('single instance hand-over', () => {
  afterEach(async () => {
    await stopAll();
    await waitFor(() => !socketExists(), 'the socket file to go');
  });

  it('hands over a command line of more than a megabyte and ends with status 0', async () => {
    const first = launchApp();
    await waitFor(() => socketExists() && windowOf(first), 'the first instance and its window');
    // 12 arguments of 128 KiB less one byte (the most one argument may hold).
    const huge = Array.from({ length: 12 }, (_, i) => String(i).padEnd(128 * 1024 - 1, 'a'));
    const second = launchApp(huge);
    expect(await second.exited).toBe(0);
    expect(second.output()).toBe('');
    expect(running(first)).toBe(true);
  });

  it('shows a window when launched the moment the running instance is killed', async () => {
    for (let round = 0; round < 5; round += 1) {
      const killed = launchApp();
      await waitFor(() => socketExists() && windowOf(killed), 'the instance to kill and its window');
      killed.proc.kill('SIGKILL');
      // Not waiting for it to be gone: its socket may still take connections.
      const next = launchApp();
      await killed.exited;
      await waitFor(() => !running(next) || windowOf(next), 'the next window', 30_000);
      expect({ round, running: running(next), code: next.proc.exitCode }).toEqual({ round, running: true, code: null });
      await stopAll();
      await waitFor(() => !socketExists(), 'the socket file to go');
    }
  });
});
