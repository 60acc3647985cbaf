// The workspace for someone who uses the keyboard and a screen reader: names that match what a
// mouse user reads, every control reached and shown with the focus, panels that give the focus back,
// swaps that are announced, motion that stops when the system asks, and right-to-left lines.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openSignedIn, startHarness, type Harness } from './harness';
import { expectVisualOrder, liveChannels, openFromSearch, searchBox, tileOf, tiles, visualOrder, type SimChannel } from './workspaceSteps';

let h: Harness;
let page: Page;
let channels: SimChannel[];

beforeAll(async () => {
  h = await startHarness();
  page = await openSignedIn(h);
  channels = await liveChannels(h, 2);
  for (const c of channels) await openFromSearch(page, c);
  await leaveFields();
});
afterAll(async () => {
  await h?.stop();
});

const leaveFields = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
const focusedTestInfo = () =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    return e ? (e.getAttribute('title') ?? e.getAttribute('aria-label') ?? e.getAttribute('placeholder') ?? e.tagName) : null;
  });
const chatOf = (c: SimChannel) => tileOf(page, c.login).getByTestId('chat-panel');

/** The arrow key that leads from one tile toward another, whichever way the grid stands. */
async function arrowToward(from: string, to: string, { ctrl = false } = {}): Promise<string> {
  const [a, b] = [(await tileOf(page, from).boundingBox())!, (await tileOf(page, to).boundingBox())!];
  const key = Math.abs(a.y - b.y) > Math.abs(a.x - b.x) ? (b.y > a.y ? 'ArrowDown' : 'ArrowUp') : b.x > a.x ? 'ArrowRight' : 'ArrowLeft';
  return ctrl ? `Control+${key}` : key;
}

const dragSays = () => page.locator('[id^="DndLiveRegion"]').textContent();
const byLogin = (login: string) => channels.find((c) => c.login === login)!;

/**
 * Picks a tile up by its grip, moves it onto another with the arrows and drops it there, each key
 * once the one before has been taken: the drag hears keys from one task after the pick-up on (so
 * one more task is let pass), and drops where the last move was judged to be.
 */
async function swapByGrip(from: SimChannel, to: SimChannel): Promise<void> {
  const arrow = await arrowToward(from.login, to.login);
  await tileOf(page, from.login).getByTitle('Drag to swap position').focus();
  await page.keyboard.press('Space');
  await expect.poll(dragSays).toBe(`${from.display_name} is over its own place.`);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await page.keyboard.press(arrow);
  await expect.poll(dragSays).toBe(`${from.display_name} is over ${to.display_name}.`);
  await page.keyboard.press('Space');
}

describe('names and roles', () => {
  it('names each player frame and chat log after its channel, and keeps the log from reading out every line', async () => {
    for (const c of channels) {
      await expect
        .poll(() => tileOf(page, c.login).locator('iframe').getAttribute('title'), { timeout: 20_000 })
        .toBe(`${c.display_name} — live stream`);
      const log = page.getByRole('log', { name: `Chat of ${c.display_name}` });
      expect(await log.count()).toBe(1);
      expect(await log.getAttribute('aria-live')).toBe('off');
    }
  });

  it('gives every button with a tooltip that tooltip as its name', async () => {
    const titles = await page.locator('button[title]').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('title')!));
    expect(titles.length).toBeGreaterThan(0);
    const mismatched: string[] = [];
    for (const title of new Set(titles)) {
      const named = await page.getByRole('button', { name: title, exact: true }).count();
      if (named !== titles.filter((t) => t === title).length) mismatched.push(title);
    }
    expect(mismatched).toEqual([]);
  });
});

describe('swapping tiles from the keyboard', () => {
  it('picks a tile up by its grip, moves it with the arrows and drops it, saying so with the channel names', async () => {
    const [a, b] = channels;
    await expectVisualOrder(page, [a.login, b.login]);
    await swapByGrip(a, b);
    await expectVisualOrder(page, [b.login, a.login]);
    await expect.poll(dragSays).toBe(`${a.display_name} swapped places with ${b.display_name}.`);
  });

  it('announces a Ctrl+arrow move of the audible tile', async () => {
    await leaveFields();
    const [a, b] = (await visualOrder(page)).map(byLogin);
    await page.keyboard.press('2');
    await page.keyboard.press(await arrowToward(b.login, a.login, { ctrl: true }));
    await expectVisualOrder(page, [b.login, a.login]);
    await expect.poll(() => page.getByTestId('announcer').textContent()).toBe(`${b.display_name} moved to place 1, ${a.display_name} to place 2.`);
  });
});

describe('focus', () => {
  it('reaches every control with Tab, header first, and shows where the focus is', async () => {
    await leaveFields();
    // Every control a user could want, marked so that each is known when the focus lands on it.
    const count = await page.evaluate(() => {
      const all = [...document.querySelectorAll<HTMLElement>('button, input, [tabindex="0"]')].filter(
        (e) => !e.closest('[inert]') && !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0,
      );
      all.forEach((e, i) => e.setAttribute('data-tab-probe', String(i)));
      return all.length;
    });
    // From the top: a click on the app's name sets where Tab starts, Shift+Tab takes the control before it.
    await page.getByRole('heading', { name: 'QuorVista' }).click();
    await page.keyboard.press('Shift+Tab');
    const reached: Array<{ probe: string; name: string; inHeader: boolean; shown: boolean }> = [];
    for (let i = 0; i < count * 2 + 10 && reached.length < count; i++) {
      if (i > 0) await page.keyboard.press('Tab');
      const at = await page.evaluate(() => {
        const e = document.activeElement;
        // A player frame draws the focus inside itself.
        if (!(e instanceof HTMLElement) || e.tagName === 'IFRAME' || !e.hasAttribute('data-tab-probe')) return null;
        const style = getComputedStyle(e);
        return {
          probe: e.getAttribute('data-tab-probe')!,
          name: e.getAttribute('title') ?? e.getAttribute('aria-label') ?? e.textContent?.trim().slice(0, 40) ?? e.tagName,
          inHeader: e.closest('header') !== null,
          shown: (style.outlineStyle !== 'none' && style.outlineWidth !== '0px') || style.boxShadow !== 'none',
        };
      });
      if (at && !reached.some((r) => r.probe === at.probe)) reached.push(at);
    }
    const missed = await page.evaluate(
      (seen) =>
        [...document.querySelectorAll<HTMLElement>('[data-tab-probe]')]
          .filter((e) => !seen.includes(e.getAttribute('data-tab-probe')!))
          .map((e) => e.getAttribute('title') ?? e.getAttribute('aria-label') ?? e.outerHTML.slice(0, 80)),
      reached.map((r) => r.probe),
    );
    expect(missed).toEqual([]);
    const firstOutside = reached.findIndex((r) => !r.inHeader);
    expect(
      reached
        .slice(firstOutside)
        .filter((r) => r.inHeader)
        .map((r) => r.name),
    ).toEqual([]);
    expect(reached.filter((r) => !r.shown).map((r) => r.name)).toEqual([]);
  });

  // Each row: opens something from a control, then Escape must close it and give the focus back.
  const panels: Array<[string, () => Promise<string>, () => Promise<number>]> = [
    [
      'the followed panel',
      async () => {
        await page.getByTitle('Live Followed Channels').click();
        await page.getByTestId('followed-panel').getByRole('region').focus();
        return 'Live Followed Channels';
      },
      () => page.getByTestId('followed-panel').count(),
    ],
    [
      'the emote picker',
      async () => {
        await chatOf(channels[0]).getByTitle('Emotes').click();
        await chatOf(channels[0]).getByTestId('emote-picker').locator('button[title]').first().focus();
        return 'Emotes';
      },
      () => page.getByTestId('emote-picker').count(),
    ],
    [
      'the search results',
      async () => {
        await searchBox(page).fill(channels[0].login);
        await page.getByTestId('search-list').locator('img').first().waitFor();
        return 'Add channel';
      },
      () => page.getByTestId('search-list').count(),
    ],
    [
      'the shortcuts sheet',
      async () => {
        await page.getByTitle('Remove stream').first().focus();
        await page.keyboard.press('?');
        await page.getByTestId('shortcuts-sheet').waitFor();
        return 'Remove stream';
      },
      () => page.getByTestId('shortcuts-sheet').count(),
    ],
  ];

  it.each(panels)('Escape closes %s and gives the focus back', async (_, open, shown) => {
    await leaveFields();
    const opener = await open();
    expect(await shown()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(shown).toBe(0);
    expect(await focusedTestInfo()).toBe(opener);
    expect(await tiles(page).count()).toBe(2);
    await searchBox(page).fill('');
  });
});

describe('motion', () => {
  // A tile moved over another glides there, and the dragged one glides into its new place on the
  // drop, unless the system asks for less motion. Counted as the engine starts them, whatever the
  // machine's speed: transform transitions in the grid and scripted animations.
  it.each([
    ['no-preference', true],
    ['reduce', false],
  ] as const)('with reduced motion %s, the keyboard swap glides: %s', async (reducedMotion, glides) => {
    await page.emulateMedia({ reducedMotion });
    await page.evaluate(() => {
      const w = window as unknown as { motionSeen?: { transitions: number; animations: number } };
      if (!w.motionSeen) {
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (...args: Parameters<Element['animate']>) {
          w.motionSeen!.animations++;
          return animate.apply(this, args);
        };
        document.addEventListener(
          'transitionrun',
          (event) => {
            if (event.propertyName === 'transform' && (event.target as Element).closest?.('[data-testid="stream-grid"]')) w.motionSeen!.transitions++;
          },
          true,
        );
      }
      w.motionSeen = { transitions: 0, animations: 0 };
    });
    const before = await visualOrder(page);
    await swapByGrip(byLogin(before[0]), byLogin(before[1]));
    await expectVisualOrder(page, [before[1], before[0]]);
    const seen = await page.evaluate(() => (window as unknown as { motionSeen: { transitions: number; animations: number } }).motionSeen);
    expect({ glided: seen.transitions > 0, dropAnimated: seen.animations > 0 }).toEqual({ glided: glides, dropAnimated: glides });
    await page.emulateMedia({ reducedMotion: null });
  });
});

describe('right-to-left lines', () => {
  it.each([
    ['مرحبا بالعالم', 'rtl'],
    ['שלום עולם 123', 'rtl'],
    ['hello שלום', 'ltr'],
    ['你好，世界', 'ltr'],
  ])('%s reads %s inside its line', async (text, direction) => {
    const c = channels[1];
    await expect.poll(() => chatOf(c).getByPlaceholder('Message').isEnabled(), { timeout: 20_000 }).toBe(true);
    await h.sim.control.injectChat({ broadcaster_id: c.id, text });
    const message = chatOf(c).locator('[data-message-id] span', { hasText: text }).last();
    await expect.poll(() => message.count(), { timeout: 10_000 }).toBeGreaterThan(0);
    expect(await message.evaluate((e) => getComputedStyle(e).direction)).toBe(direction);
  });
});
