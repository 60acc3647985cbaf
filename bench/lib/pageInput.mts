// Input for a page driven through its inspector (InspectedPage): a click on an element and text
// typed into an input, as the page's own handlers see them (the input's value is set through the
// element's own setter, so that React takes the change as the user's).
import { waitFor } from '../../tests/desktop/harness.ts';
import type { InspectedPage } from './inspector.mts';

/** Clicks the first element matching `css` once there is one. */
export function clickIn(page: InspectedPage, css: string, timeoutMs = 30_000): Promise<boolean> {
  return waitFor(
    () =>
      page.evaluate<boolean>(`(() => { const e = document.querySelector(${JSON.stringify(css)}); if (!e) return false; e.click(); return true; })()`),
    css,
    timeoutMs,
  );
}

/** Puts `text` into the input matching `css`, as typed. */
export function typeIn(page: InspectedPage, css: string, text: string, timeoutMs = 30_000): Promise<boolean> {
  return waitFor(
    () =>
      page.evaluate<boolean>(`(() => {
        const input = document.querySelector(${JSON.stringify(css)});
        if (!input) return false;
        input.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, ${JSON.stringify(text)});
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return true;
      })()`),
    css,
    timeoutMs,
  );
}
