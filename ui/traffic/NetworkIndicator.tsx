import { formatBytes, formatRate } from './format';
import { useNetworkStats } from './useNetworkStats';

export function DownloadIcon() {
  return (
    <svg
      width="12"
      height="12"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />
      <path d="M7 10l5 5 5-5" />
      <path d="M12 15V3" />
    </svg>
  );
}

/** Header badge: current download rate, total downloaded in the tooltip. */
export function NetworkIndicator() {
  const { downloadRate, totalDownload } = useNetworkStats(2000);
  return (
    <div
      className="flex items-center gap-1.5 rounded bg-zinc-700/50 px-2 py-1 text-xs text-zinc-400"
      title={`Total: ${formatBytes(totalDownload)}`}
      data-testid="network-indicator"
    >
      <DownloadIcon />
      <span className="font-mono">{formatRate(downloadRate)}</span>
    </div>
  );
}
