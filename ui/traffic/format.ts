const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/** A byte count for people: "1023 B", "1.5 KB", "1.0 MB", "1.00 GB". */
export function formatBytes(n: number): string {
  if (n < KB) return `${Math.round(n)} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(1)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}

/** A rate in bytes per second: "0 B/s", "2.0 KB/s", "2000.0 MB/s" (no larger unit). */
export function formatRate(r: number): string {
  if (r < KB) return `${Math.round(r)} B/s`;
  if (r < MB) return `${(r / KB).toFixed(1)} KB/s`;
  return `${(r / MB).toFixed(1)} MB/s`;
}
