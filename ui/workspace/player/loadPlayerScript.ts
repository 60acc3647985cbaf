import { SERVICE } from '../../lib/serviceConfig';

// One loader for the whole page: the first caller inserts the script element, later
// callers wait for the same load and are completed in the order they asked.
let loaded = false;
let loading = false;
let waiting: Array<() => void> = [];

/**
 * Completes once the service's player script has loaded. There is deliberately no
 * error path: if the script never loads, callers keep waiting and no player is made.
 */
export function loadPlayerScript(): Promise<void> {
  if (loaded) return Promise.resolve();
  return new Promise<void>((resolve) => {
    waiting.push(resolve);
    if (loading) return;
    loading = true;
    const script = document.createElement('script');
    script.src = SERVICE.playerScriptUrl;
    script.onload = () => {
      loaded = true;
      const done = waiting;
      waiting = [];
      for (const complete of done) complete();
    };
    document.body.appendChild(script);
  });
}
