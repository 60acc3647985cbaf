/**
 * What screen readers should say about a change the user made without looking (a tile moved from
 * the keyboard): one polite live region for the whole page, read out once the reader is idle.
 */
let region: HTMLElement | null = null;

function liveRegion(): HTMLElement {
  if (region?.isConnected) return region;
  region = document.createElement('div');
  region.setAttribute('role', 'status');
  region.setAttribute('aria-live', 'polite');
  region.setAttribute('aria-atomic', 'true');
  region.className = 'sr-only';
  region.dataset.testid = 'announcer';
  document.body.append(region);
  return region;
}

export function announce(text: string): void {
  const target = liveRegion();
  // The same sentence twice in a row is still a new event: readers skip an unchanged region.
  target.textContent = target.textContent === text ? `${text}\u00a0` : text;
}
