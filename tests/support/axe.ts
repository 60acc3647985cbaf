// axe-core, the accessibility engine of the browsers' own developer tools, run inside a page of the
// app: the browser suite runs it in Chromium, the desktop suite in the real WebKit window.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let source: string | null = null;

/** axe-core's script, to be evaluated in the page (it defines `window.axe`). */
export function axeSource(): string {
  source ??= readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  return source;
}

/** A violation as a failing test shows it: the rule, its impact and where it was found. */
export interface Finding {
  rule: string;
  impact: string;
  help: string;
  /** CSS selectors of the offending elements (a few), with axe's summary of the first. */
  targets: string[];
  summary: string;
  count: number;
}

/**
 * A script body that runs axe on the whole document and answers the serious and critical
 * violations. The player frames are the service's own documents: their insides are not checked,
 * the frame elements of ours are. Run as a function body with the result handed to `done`.
 */
export const RUN_AXE = `
  const done = arguments[arguments.length - 1];
  window.axe
    .run(document, { iframes: false, resultTypes: ['violations'] })
    .then((result) =>
      done(
        result.violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => ({
            rule: v.id,
            impact: v.impact,
            help: v.help,
            targets: v.nodes.slice(0, 5).map((n) => n.target.join(' ')),
            summary: (v.nodes[0] && v.nodes[0].failureSummary) || '',
            count: v.nodes.length,
          })),
      ),
    )
    .catch((error) => done([{ rule: 'axe-failed', impact: 'critical', help: String(error), targets: [], summary: '', count: 1 }]));
`;
