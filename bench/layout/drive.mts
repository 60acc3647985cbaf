// Opens one to nine channels in the built UI and, at each layout's full count, measures every
// tile's player area at four window sizes, with chat beside the players and with all chats folded.
// The simulator's players report whether they play; the figures come from the page's own layout.
import { chromium, type Page } from 'playwright-core';
import { signedInHostBridge, startPageStack } from '../lib/pageStack.mts';
import { searchDistinct } from '../../simulator/src/index.js';

const WINDOWS = [
  { width: 800, height: 600 },
  { width: 1400, height: 900 },
  { width: 1920, height: 1080 },
  { width: 2560, height: 1440 },
];
const FULL_AT = [1, 2, 4, 6, 9]; // "1", "1x2", "2x2", "2x3", "3x3"
const MIN = { width: 400, height: 300 };
// The tile before it knew the player's minimum: a 37 px bar above, chat at 30 % of the width,
// the layout's own columns and rows, a 67 px header.
const before = (w: { width: number; height: number }, layout: string) => {
  const [columns, rows] = layout === '1' ? [1, 1] : layout.split('x').map(Number);
  const tileW = (w.width - 32 - 16 * (columns - 1)) / columns;
  const tileH = (w.height - 67 - 32 - 16 * (rows - 1)) / rows;
  return `${Math.floor(tileW * 0.7)}×${Math.floor(tileH - 37)}`;
};

const log = (...a: unknown[]) => console.error('bench/layout:', ...a);
const row = (figure: string, value: string, goal = '-', baseline = '-', ratio = '-') =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);

const stack = await startPageStack({ chatRate: 1 });
const { sim } = stack;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-first-run', '--disable-background-networking'] });

interface Measure {
  size: string;
  playing: number;
  room: number;
  count: number;
  standing: string;
}

async function measure(page: Page, logins: string[]): Promise<Measure> {
  const read = () =>
    page.getByTestId('stream-tile').evaluateAll((tiles) =>
      tiles.map((t) => {
        const r = t.querySelector('[data-testid="player-area"]')!.getBoundingClientRect();
        return { login: t.getAttribute('data-channel')!, width: r.width, height: r.height };
      }),
    );
  // Wait (up to 30 s) until every frame has reported the size its tile gives it and each one with
  // the room plays.
  const deadline = Date.now() + 30_000;
  for (;;) {
    const [areas, players] = await Promise.all([read(), sim.control.players() as Promise<Record<string, any>>]);
    let settled = true;
    let playing = 0;
    let room = 0;
    for (const login of logins) {
      const a = areas.find((x) => x.login === login)!;
      const p = players[login];
      // No report yet, or one from before the last change of size.
      if (p?.width === undefined || Math.abs(p.width - a.width) > 1 || Math.abs(p.height - a.height) > 1) settled = false;
      else if (p.width >= MIN.width && p.height >= MIN.height) {
        room++;
        if (p.playing) playing++;
        else settled = false;
      }
    }
    if (settled || Date.now() > deadline) {
      const a = areas[0];
      const standing = (await page.getByTestId('stream-grid').getAttribute('data-standing')) ?? '?';
      if (!settled) log('not settled after 30 s');
      return { size: `${Math.floor(a.width)}×${Math.floor(a.height)}`, playing, room, count: logins.length, standing };
    }
    await page.waitForTimeout(250);
  }
}

try {
  const context = await browser.newContext({ viewport: WINDOWS[0] });
  await signedInHostBridge(context, sim);
  const page = await context.newPage();
  page.on('pageerror', (e) => log('page error:', e.message));
  await page.goto(stack.baseUrl);
  await page.getByRole('button', { name: 'Logout' }).waitFor({ timeout: 30_000 });

  const live = (await sim.control.channels(true)) as Array<{ login: string; display_name: string }>;
  const distinct = searchDistinct(live).slice(0, 9);
  const box = page.locator('input[type="text"]').first();
  const foldAll = page.getByTestId('fold-all-chats');

  const table: string[] = [];
  for (const [i, channel] of distinct.entries()) {
    await box.fill(channel.login);
    await page.locator(`[data-testid="search-list"] img[alt="${channel.display_name}"]`).click({ timeout: 10_000 });
    const n = i + 1;
    if (!FULL_AT.includes(n)) continue;
    await page.locator('[data-testid="stream-tile"] iframe').nth(i).waitFor({ timeout: 30_000 });
    const layout = (await page.getByTestId('stream-grid').getAttribute('data-layout'))!;
    const logins = distinct.slice(0, n).map((c) => c.login);
    for (const w of WINDOWS) {
      await page.setViewportSize(w);
      const open = await measure(page, logins);
      await foldAll.click();
      const folded = await measure(page, logins);
      await foldAll.click();
      const where = `${w.width}×${w.height}`;
      const plays = (m: Measure) => `${m.size} ${m.playing}/${m.count}`;
      table.push(
        `${where.padEnd(10)} ${layout.padEnd(4)} ${before(w, layout).padStart(9)}   ${plays(open).padEnd(15)} ${open.standing.padEnd(5)}   ${plays(folded).padEnd(15)} ${folded.standing}`,
      );
      row(`layout ${layout} at ${where}: player px and playing, chat | folded`, `${plays(open)} | ${plays(folded)}`, '400×300', before(w, layout));
    }
  }
  console.error('\nwindow     layout   before   with chat (plays)  grid    chat folded (plays) grid');
  for (const line of table) console.error(line);
} finally {
  await browser.close();
  await stack.stop();
}
