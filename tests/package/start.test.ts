// The installed executable (QV_APP, unpacked by run.sh) starts in its window and shows the
// sign-in page: the page's dark background fills the window and the purple Login button sits in
// its middle column. No WebDriver: the packaged build does not accept automation.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, expect, it } from 'vitest';

import { launchApp, mainWindowId, stopAll, waitFor } from '../desktop/harness';

type Rgb = [number, number, number];

// One column of the window's pixels, top to bottom.
function column(file: string, x: number): Rgb[] {
  const txt = execFileSync('convert', [file, '-crop', `1x100000+${x}+0`, '+repage', 'txt:-'], { encoding: 'utf8' });
  return [...txt.matchAll(/^\d+,\d+: \((\d+),(\d+),(\d+)/gm)].map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);
}

const zinc900 = ([r, g, b]: Rgb) => Math.abs(r - 24) <= 6 && Math.abs(g - 24) <= 6 && Math.abs(b - 27) <= 6;
const purple = ([r, g, b]: Rgb) => b > 180 && r > 100 && g < 80;

const dir = mkdtempSync(path.join(tmpdir(), 'qv-package-shot-'));
afterAll(async () => {
  await stopAll();
  rmSync(dir, { recursive: true, force: true });
});

it('starts in its window and shows the sign-in page', async () => {
  const app = launchApp();
  const win = await waitFor(() => mainWindowId(), 'the main window');
  const shot = path.join(dir, 'window.png');
  let seen = '';
  await waitFor(
    () => {
      if (app.proc.exitCode !== null) throw new Error(`the app ended with ${app.proc.exitCode}: ${app.output()}`);
      execFileSync('import', ['-window', win, shot], { stdio: 'ignore' });
      const [width] = execFileSync('identify', ['-format', '%w %h', shot], { encoding: 'utf8' }).split(' ').map(Number);
      const middle = column(shot, Math.floor(width / 2));
      const edge = column(shot, 5);
      const dark = edge.filter(zinc900).length / edge.length;
      const button = middle.filter(purple).length;
      seen = `edge ${(dark * 100).toFixed(0)} % zinc-900, ${button} purple pixels in the middle column`;
      return dark > 0.95 && button >= 20;
    },
    'the sign-in page',
    60_000,
  ).catch((e) => {
    throw new Error(`${e.message} (${seen}; app output: ${app.output().slice(-2000)})`);
  });
  expect(app.proc.exitCode).toBe(null);
});
