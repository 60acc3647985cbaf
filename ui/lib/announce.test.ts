import { describe, expect, it } from 'vitest';
import { Announcer } from './announce';

const regions = (doc: Document) => [...doc.querySelectorAll('[data-testid="announcer"]')];

describe('the screen-reader announcer', () => {
  it('says each sentence in one polite region of its page, a repeated sentence as a change too', () => {
    const doc = document.implementation.createHTMLDocument();
    const { announce } = new Announcer(doc);
    announce('A moved to place 2, B to place 1.');
    announce('B moved to place 1, A to place 2.');
    expect(regions(doc)).toHaveLength(1);
    const [region] = regions(doc);
    expect(region.getAttribute('role')).toBe('status');
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.textContent).toBe('B moved to place 1, A to place 2.');
    announce('B moved to place 1, A to place 2.');
    expect(region.textContent).not.toBe('B moved to place 1, A to place 2.');
    expect(region.textContent?.trim()).toBe('B moved to place 1, A to place 2.');
  });

  it('makes its region again when the page lost it, and keeps to its own page', () => {
    const first = document.implementation.createHTMLDocument();
    const second = document.implementation.createHTMLDocument();
    const announcer = new Announcer(first);
    announcer.announce('one');
    first.body.replaceChildren();
    announcer.announce('two');
    new Announcer(second).announce('three');
    expect(regions(first).map((r) => r.textContent)).toEqual(['two']);
    expect(regions(second).map((r) => r.textContent)).toEqual(['three']);
  });
});
