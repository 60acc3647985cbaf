export const RECONNECT_DELAY_MS = 3000;
/** The longest wait between two attempts: a refusal or a dead service is retried, never in a tight loop. */
export const MAX_RETRY_DELAY_MS = 60_000;

/** The wait before attempt `failures` + 1: 3 s, doubling after every failure in a row, at most 60 s. */
export function retryDelay(failures: number): number {
  return Math.min(RECONNECT_DELAY_MS * 2 ** Math.min(failures, 10), MAX_RETRY_DELAY_MS);
}
