import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../lib/hostCommands', () => ({ getAllNetworkStats: (...args: unknown[]) => invoke(...args) }));

import { HostError } from '../lib/host';
import { setPageHidden } from '../lib/testing/pageVisibility';
import { NetworkIndicator } from './NetworkIndicator';

const stats = (...bytesIn: number[]) => bytesIn.map((b, i) => ({ bytes_in: b, bytes_out: 0, process_name: `quorvista.${i}` }));

/** Advances the clock and lets the answers of the host settle. */
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function badge() {
  const el = screen.getByTestId('network-indicator');
  return { text: el.textContent, total: el.getAttribute('title') };
}

describe('NetworkIndicator', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    invoke.mockReset();
  });
  afterEach(() => {
    cleanup();
    setPageHidden(false);
    vi.useRealTimers();
  });

  it('reads zero until the second sample, then the rate over the summed processes', async () => {
    invoke.mockResolvedValueOnce(stats(1000, 24)).mockResolvedValueOnce(stats(3048, 4120));
    render(<NetworkIndicator />);
    await advance(0);
    expect(badge()).toEqual({ text: '0 B/s', total: 'Total: 0 B' });
    expect(invoke).toHaveBeenCalledOnce();

    await advance(2000);
    // (3048 + 4120) - (1000 + 24) = 6144 bytes in 2 s
    expect(badge()).toEqual({ text: '3.0 KB/s', total: 'Total: 7.0 KB' });
  });

  it('skips a failed sample so the next good one spans the gap', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke
      .mockResolvedValueOnce(stats(0))
      .mockRejectedValueOnce(new HostError('system', 'Failed to read socket statistics: Operation not permitted'))
      .mockResolvedValueOnce(stats(8192));
    render(<NetworkIndicator />);
    await advance(0);
    await advance(2000);
    expect(error).toHaveBeenCalledWith(
      'Failed to get network stats:',
      expect.objectContaining({ code: 'system', message: 'Failed to read socket statistics: Operation not permitted' }),
    );
    expect(badge().text).toBe('0 B/s');

    await advance(2000);
    expect(badge()).toEqual({ text: '2.0 KB/s', total: 'Total: 8.0 KB' });
    error.mockRestore();
  });

  it('never shows a negative rate when the total goes down', async () => {
    invoke.mockResolvedValueOnce(stats(50_000)).mockResolvedValueOnce(stats(10_000));
    render(<NetworkIndicator />);
    await advance(0);
    await advance(2000);
    expect(badge()).toEqual({ text: '0 B/s', total: 'Total: 9.8 KB' });
  });

  it('starts a sample on time even while the previous one is unanswered, and stops when removed', async () => {
    invoke.mockReturnValue(new Promise(() => {}));
    const { unmount } = render(<NetworkIndicator />);
    await advance(4000);
    expect(invoke).toHaveBeenCalledTimes(3);
    unmount();
    await advance(10_000);
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it('asks nothing while the window is out of sight, and samples at once when it shows', async () => {
    invoke.mockResolvedValueOnce(stats(0)).mockResolvedValueOnce(stats(60_000));
    render(<NetworkIndicator />);
    await advance(0);
    setPageHidden(true);
    await advance(60_000);
    expect(invoke).toHaveBeenCalledTimes(1);
    await act(async () => setPageHidden(false));
    await advance(0);
    expect(invoke).toHaveBeenCalledTimes(2);
    // The rate spans the whole time out of sight.
    expect(badge()).toEqual({ text: '1000 B/s', total: 'Total: 58.6 KB' });
  });
});
