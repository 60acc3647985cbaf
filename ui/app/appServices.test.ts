import { afterEach, describe, expect, it } from 'vitest';
import { HostStandIn } from '../../tests/support/hostStandIn';
import { createAppServices } from './appServices';

// As the host's View menu sends its commands.
const menu = (command: string) => window.dispatchEvent(new CustomEvent('quorvista:menu', { detail: command }));

afterEach(() => {
  localStorage.clear();
  delete window.__QUORVISTA__;
});

describe("the page's services", () => {
  it("take the chat's display choices to the host's View menu, and a page without a host goes on", async () => {
    const host = new HostStandIn();
    window.__QUORVISTA__ = { invoke: async (name, args) => host.handle(name, args) };
    const store = createAppServices().chatDisplay;
    const stop = store.start();
    await expect.poll(() => host.viewChoices).toEqual({ show_badges: false, show_timestamps: false });
    menu('toggle-chat-badges');
    await expect.poll(() => host.viewChoices).toEqual({ show_badges: true, show_timestamps: false });

    delete window.__QUORVISTA__;
    menu('toggle-chat-timestamps');
    expect(store.get()).toEqual({ showBadges: true, showTimestamps: true });
    stop();
  });
});
