import { useEffect, useState } from 'react';
import { getAllNetworkStats, type NetworkStats } from '../lib/hostCommands';
import { isPageHidden, onPageVisibility } from '../lib/pageVisibility';

export interface NetworkFigures {
  /** Bytes per second between the last two samples; never below 0. */
  downloadRate: number;
  /** Sum of `bytes_in` at the last sample. */
  totalDownload: number;
}

interface Sample {
  bytesIn: number;
  timestamp: number;
}

const ZERO: NetworkFigures = { downloadRate: 0, totalDownload: 0 };

/**
 * Samples the app's download counters at once and then every `periodMs`, without waiting for the
 * previous sample: when the host is slow several calls are outstanding, and each answer is combined
 * with whichever sample was the previous one when it arrived. Nobody sees the figures of a window out
 * of sight: it is not sampled then, and is sampled at once when it shows again.
 */
export function useNetworkStats(periodMs = 2000): NetworkFigures {
  const [figures, setFigures] = useState<NetworkFigures>(ZERO);

  useEffect(() => {
    let previous: Sample | null = null;
    let active = true;

    const sample = async () => {
      if (isPageHidden()) return;
      let records: NetworkStats[];
      try {
        records = await getAllNetworkStats();
      } catch (error) {
        if (active) console.error('Failed to get network stats:', error);
        return;
      }
      if (!active) return;
      const current: Sample = {
        bytesIn: records.reduce((sum, r) => sum + (Number(r.bytes_in) || 0), 0),
        timestamp: Date.now(),
      };
      if (previous) {
        const elapsedSeconds = (current.timestamp - previous.timestamp) / 1000;
        const growth = current.bytesIn - previous.bytesIn;
        // Two answers in the same millisecond would divide by zero: keep the last rate then.
        setFigures((last) => ({
          downloadRate: elapsedSeconds > 0 ? Math.max(0, growth / elapsedSeconds) : last.downloadRate,
          totalDownload: current.bytesIn,
        }));
      }
      previous = current;
    };

    void sample();
    const timer = setInterval(() => void sample(), periodMs);
    const stopWatching = onPageVisibility((hidden) => {
      if (!hidden) void sample();
    });
    return () => {
      active = false;
      clearInterval(timer);
      stopWatching();
    };
  }, [periodMs]);

  return figures;
}
