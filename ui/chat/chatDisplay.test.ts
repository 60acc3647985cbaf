import { afterEach, describe, expect, it } from 'vitest';
import { type ChatDisplay, ChatDisplayStore, TOGGLE_BADGES_COMMAND, TOGGLE_TIMESTAMPS_COMMAND } from './chatDisplay';

const menu = (command: string) => window.dispatchEvent(new CustomEvent('quorvista:menu', { detail: command }));

afterEach(() => localStorage.clear());

describe("the chat's display choices and the View menu's marks", () => {
  it('tells the menu the stored choices at start and every change after, with no chat open', () => {
    localStorage.setItem('quorvista.chat.display', JSON.stringify({ showBadges: true, showTimestamps: false }));
    const shown: ChatDisplay[] = [];
    const store = new ChatDisplayStore((display) => shown.push(display));
    const stop = store.start();
    menu(TOGGLE_TIMESTAMPS_COMMAND);
    menu(TOGGLE_BADGES_COMMAND);
    menu('toggle-all-chats'); // not the chat's
    stop();
    menu(TOGGLE_BADGES_COMMAND); // heard by nobody now
    expect(shown).toEqual([
      { showBadges: true, showTimestamps: false },
      { showBadges: true, showTimestamps: true },
      { showBadges: false, showTimestamps: true },
    ]);
    expect(JSON.parse(localStorage.getItem('quorvista.chat.display')!)).toEqual({ showBadges: false, showTimestamps: true });
  });
});
