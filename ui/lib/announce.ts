import { useAppService } from './appServices';

/**
 * What screen readers should say about a change the user made without looking (a tile moved from
 * the keyboard): one polite live region for the whole page, read out once the reader is idle. One
 * per page, among the page's services (`useAnnounce()`); the region is made on first use.
 */
export class Announcer {
  private region: HTMLElement | null = null;

  constructor(private readonly doc: Document = document) {}

  announce = (text: string): void => {
    const target = this.liveRegion();
    // The same sentence twice in a row is still a new event: readers skip an unchanged region.
    target.textContent = target.textContent === text ? `${text}\u00a0` : text;
  };

  private liveRegion(): HTMLElement {
    if (this.region?.isConnected) return this.region;
    const region = this.doc.createElement('div');
    region.setAttribute('role', 'status');
    region.setAttribute('aria-live', 'polite');
    region.setAttribute('aria-atomic', 'true');
    region.className = 'sr-only';
    region.dataset.testid = 'announcer';
    this.doc.body.append(region);
    this.region = region;
    return region;
  }
}

/** Says a sentence to screen readers through the page's announcer. */
export const useAnnounce = (): ((text: string) => void) => useAppService('announcer').announce;
