// The View menu's check marks in the real window: Show Badges is marked while the page's chats show
// badges, whether the choice came from the menu or reached the page another way, and only then.
// The menu is opened from the keyboard and seen as the X server shows it.
import { describe, expect, it } from 'vitest';

import { appSession } from './appSession';
import { focusWindow, mainWindowId, waitFor, windowScreenshot, xdotool } from './harness';

const BADGES_SHOWN = `return JSON.parse(localStorage.getItem('quorvista.chat.display') ?? '{}').showBadges === true`;

describe('the View menu', () => {
  const app = appSession();

  /** Opens the View menu (the fourth of the bar) from the keyboard and answers its popup window. */
  async function openViewMenu(main: string): Promise<string> {
    await focusWindow(main, 'the main window');
    xdotool('key', 'F10');
    for (let i = 0; i < 3; i++) xdotool('key', 'Right');
    return waitFor(() => {
      const popups = xdotool('search', '--onlyvisible', '--class', 'quorvista')
        .split('\n')
        .filter((w) => w && w !== main);
      return popups.length === 1 ? popups[0] : undefined;
    }, 'the View menu open');
  }

  it('marks Show Badges as the page shows it, and choosing it asks the page', async () => {
    const s = app();
    const main = await waitFor(() => mainWindowId(), 'the main window');
    await waitFor(() => s.execute<boolean>(`return document.readyState === 'complete'`), 'the page');
    expect(await s.execute<boolean>(BADGES_SHOWN)).toBe(false);

    let menu = await openViewMenu(main);
    const shot = () => windowScreenshot(menu);
    // The menu as drawn once it holds still (two pictures alike in a row).
    const drawn = () =>
      waitFor(() => {
        const picture = shot();
        return picture.equals(shot()) ? picture : undefined;
      }, 'the menu drawn');
    const unmarked = await drawn();
    const toggleInPage = () => s.execute(`window.dispatchEvent(new CustomEvent('quorvista:menu', { detail: 'toggle-chat-badges' })); return true`);

    // The choice changed in the page: the open menu's mark follows, and goes with it.
    await toggleInPage();
    await waitFor(() => !shot().equals(unmarked), 'the mark of Show Badges');
    const marked = await drawn();
    await toggleInPage();
    await waitFor(() => shot().equals(unmarked), 'the mark gone again');

    // Chosen in the menu: the page turns badges on, and the menu opened again shows the mark.
    // Opened from the keyboard, the menu has no item selected: the second Down selects Show Badges.
    xdotool('key', 'Down');
    xdotool('key', 'Down');
    xdotool('key', 'Return');
    await waitFor(() => s.execute<boolean>(BADGES_SHOWN), 'the page showing badges');
    await waitFor(() => xdotool('search', '--onlyvisible', '--class', 'quorvista').split('\n').filter(Boolean).length === 1, 'the menu closed');
    menu = await openViewMenu(main);
    await waitFor(() => shot().equals(marked), 'the mark after choosing Show Badges');
    xdotool('key', 'Escape');
    xdotool('key', 'Escape');
  });
});
