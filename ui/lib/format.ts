/** Counts as the tiles and the followed panel show them: 999, 1.2K, 1000.0K, 1.2M. */
export function formatCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}K`;
  return String(count);
}

const MINUTE_MS = 60_000;

/**
 * Time since `startedAt` as hours:minutes, both rounded down and padded to two digits
 * (125:03 after 125 h 3 min). A start time in the future (a wrong local clock) or one
 * that cannot be read shows 00:00 rather than negative or NaN figures.
 */
export function formatUptime(startedAt: string, now: number = Date.now()): string {
  const elapsed = now - Date.parse(startedAt);
  const totalMinutes = Number.isFinite(elapsed) && elapsed > 0 ? Math.floor(elapsed / MINUTE_MS) : 0;
  const hours = Math.floor(totalMinutes / 60);
  const minutes = totalMinutes % 60;
  return `${String(hours).padStart(2, '0')}:${String(minutes).padStart(2, '0')}`;
}
