import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore } from './settingsStore';
import { DEFAULT_LAYOUT_SETTINGS, REMEMBERED_CHANNELS, isChatFolded, sanitizeLayoutSettings, type LayoutSettings } from './layoutSettings';

const KEY = 'test.layout';
const makeStore = () => createSettingsStore<LayoutSettings>(KEY, DEFAULT_LAYOUT_SETTINGS, sanitizeLayoutSettings);

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('settings store', () => {
  it('keeps a change for the next launch and tells its listeners', () => {
    const store = makeStore();
    const heard = vi.fn();
    store.subscribe(heard);
    store.update((s) => ({ ...s, orientation: 'wide', chatFolded: true }));
    expect(heard).toHaveBeenCalledTimes(1);
    expect(makeStore().get()).toMatchObject({ orientation: 'wide', chatFolded: true });
  });

  it.each([
    ['not JSON', '{"orientation":'],
    ['not an object', '42'],
    ['wrong types', '{"chatFolded":"yes","orientation":"sideways","chatByChannel":{"1":"folded"}}'],
  ])('falls back to the defaults for a stored value that is %s', (_, text) => {
    localStorage.setItem(KEY, text);
    expect(makeStore().get()).toEqual(DEFAULT_LAYOUT_SETTINGS);
  });

  it('keeps working in memory when storage refuses to write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = makeStore();
    store.update((s) => ({ ...s, chatFolded: true }));
    expect(store.get().chatFolded).toBe(true);
  });
});

describe('layout settings', () => {
  it("a tile's own choice wins over the fold of all chats until the next fold of all", () => {
    const s: LayoutSettings = { chatFolded: true, chatByChannel: { a: false }, orientation: 'auto' };
    expect(isChatFolded(s, 'a')).toBe(false);
    expect(isChatFolded(s, 'b')).toBe(true);
  });

  it('remembers the choices of the latest channels only', () => {
    const many = Object.fromEntries(Array.from({ length: REMEMBERED_CHANNELS + 5 }, (_, i) => [`c${i}`, true]));
    const kept = sanitizeLayoutSettings({ chatByChannel: many }, DEFAULT_LAYOUT_SETTINGS).chatByChannel;
    expect(Object.keys(kept)).toHaveLength(REMEMBERED_CHANNELS);
    expect(kept.c0).toBeUndefined();
    expect(kept[`c${REMEMBERED_CHANNELS + 4}`]).toBe(true);
  });
});
