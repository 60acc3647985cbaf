import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StreamProvider, useStreams } from '../streams/StreamProvider';
import type { ChannelInfo } from '../streams/types';
import { StreamGrid } from './StreamGrid';
import { FoldAllCommands } from '../settings/LayoutControls';
import { withServices } from '../../lib/testing/services';
import { workspaceServices } from '../testing/services';

// Counts mounts of players and chats: the grid must never create either again for a tile that stays.
const mounts = { player: [] as string[], chat: [] as string[] };
vi.mock('../player/EmbeddedPlayer', () => ({
  EmbeddedPlayer: ({ channel, muted }: { channel: string; muted: boolean }) => {
    useEffect(() => void mounts.player.push(channel), [channel]);
    return <div data-testid="player" data-muted={muted} />;
  },
}));

function Chat({ id, compact }: { id: string; compact: boolean }) {
  useEffect(() => void mounts.chat.push(id), [id]);
  return <div data-testid="chat" data-compact={compact} />;
}
const renderChat = (id: string, compact: boolean) => <Chat id={id} compact={compact} />;

const channel = (n: number): ChannelInfo => ({
  id: `c${n}`,
  broadcaster_login: `login${n}`,
  display_name: `Name ${n}`,
  thumbnail_url: '',
  is_live: true,
  game_name: '',
  title: '',
});

let set: ReturnType<typeof useStreams>;
function Capture() {
  set = useStreams();
  return null;
}

function renderGrid() {
  render(
    <StreamProvider>
      <Capture />
      <FoldAllCommands />
      <StreamGrid renderChat={renderChat} />
    </StreamProvider>,
    // Fresh services over an empty page storage: nothing folded, the orientation automatic.
    { wrapper: withServices(workspaceServices()) },
  );
}

const open = (...ns: number[]) => act(() => ns.forEach((n) => set.addStream(channel(n))));
const tiles = () => screen.queryAllByTestId('sortable-tile');
const tileOf = (n: number) => tiles().find((t) => t.querySelector(`[data-channel="login${n}"]`))!;
/** Channel numbers in the order the grid shows them (placement order). */
const visual = () =>
  [...tiles()]
    .sort((a, b) => Number(a.style.order) - Number(b.style.order))
    .map((t) => t.querySelector('[data-channel]')!.getAttribute('data-channel')!.replace('login', ''));

beforeEach(() => {
  mounts.player = [];
  mounts.chat = [];
  window.localStorage.clear();
  vi.spyOn(window.HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('StreamGrid layout', () => {
  it.each([
    [0, '1', 1, 1, 1, [0]],
    [1, '1', 1, 1, 0, []],
    [2, '1x2', 1, 2, 0, []],
    [3, '2x2', 2, 2, 1, [3]],
    [5, '2x3', 2, 3, 1, [5]],
    [7, '3x3', 3, 3, 2, [7, 8]],
    [9, '3x3', 3, 3, 0, []],
  ])('with %i streams: layout %s, %i × %i, %i empty slots at the end', (n, layout, columns, rows, empty, orders) => {
    renderGrid();
    open(...Array.from({ length: n }, (_, i) => i + 1));
    const grid = screen.getByTestId('stream-grid');
    expect(grid.dataset.layout).toBe(layout);
    expect(grid.style.gridTemplateColumns).toBe(`repeat(${columns}, minmax(0, 1fr))`);
    expect(grid.style.gridTemplateRows).toBe(`repeat(${rows}, minmax(0, 1fr))`);
    const slots = screen.queryAllByTestId('empty-slot');
    expect(slots).toHaveLength(empty);
    expect(slots.map((s) => Number(s.style.order))).toEqual(orders);
    if (n === 0) expect(slots[0].textContent).toBe('Add a channel');
  });
});

describe('StreamGrid tiles', () => {
  it('keeps tiles, players and chats through swaps, additions, removals and activation', () => {
    renderGrid();
    open(1, 2, 3, 4);
    const first = tileOf(1);
    const third = tileOf(3);
    act(() => set.swapStreams(set.streams[0].id, set.streams[2].id));
    expect(visual()).toEqual(['3', '2', '1', '4']);
    // Document order stays the order of addition; only placement order changes.
    expect(tiles().map((t) => t.querySelector('[data-channel]')!.getAttribute('data-channel'))).toEqual(['login1', 'login2', 'login3', 'login4']);
    open(5);
    act(() => set.setActiveStream(set.streams[3].id));
    act(() => set.removeStream(set.streams[1].id));
    expect(visual()).toEqual(['3', '1', '4', '5']);
    expect(tileOf(1)).toBe(first);
    expect(tileOf(3)).toBe(third);
    expect(mounts.player).toEqual(['login1', 'login2', 'login3', 'login4', 'login5']);
    expect(mounts.chat).toEqual(['c1', 'c2', 'c3', 'c4', 'c5']);
  });

  it('mutes every player but the active one and rings the active tile', () => {
    renderGrid();
    open(1, 2);
    const muted = () => screen.getAllByTestId('player').map((p) => p.dataset.muted);
    expect(muted()).toEqual(['false', 'true']);
    expect(tileOf(1).querySelector('[data-active]')).not.toBeNull();
    fireEvent.click(screen.getAllByTestId('tile-info-bar')[1]);
    expect(muted()).toEqual(['true', 'false']);
    expect(tileOf(1).querySelector('[data-active]')).toBeNull();
  });

  it('turns chats compact from the fourth stream on and back at three', () => {
    renderGrid();
    const compact = () => screen.getAllByTestId('chat').map((c) => c.dataset.compact);
    open(1, 2, 3);
    expect(compact()).toEqual(['false', 'false', 'false']);
    open(4);
    expect(compact()).toEqual(['true', 'true', 'true', 'true']);
    act(() => set.removeStream(set.streams[0].id));
    expect(compact()).toEqual(['false', 'false', 'false']);
  });

  it('offers a keyboard-reachable handle presented as sortable', () => {
    renderGrid();
    open(1);
    const handle = screen.getByTitle('Drag to swap position');
    expect(handle.getAttribute('aria-roledescription')).toBe('sortable');
    expect(handle.tabIndex).toBe(0);
  });
});

describe('StreamGrid chat folding', () => {
  const folded = () => tiles().map((t) => t.querySelector('[data-chat-folded]') !== null);

  it("folds one tile's chat from its bar and every chat by shortcut or menu, creating nothing again", () => {
    renderGrid();
    open(1, 2, 3);
    fireEvent.click(tileOf(2).querySelector('[title="Fold chat"]')!);
    expect(folded()).toEqual([false, true, false]);
    expect(tileOf(2).querySelector('[data-testid="chat-area"]')!.getAttribute('aria-hidden')).toBe('true');

    fireEvent.keyDown(window, { key: 'C', ctrlKey: true, shiftKey: true });
    expect(folded()).toEqual([true, true, true]);
    act(() => void window.dispatchEvent(new CustomEvent('quorvista:menu', { detail: 'toggle-all-chats' })));
    expect(folded()).toEqual([false, false, false]);
    // A new tile follows the last choice for all.
    fireEvent.keyDown(window, { key: 'c', ctrlKey: true, shiftKey: true });
    open(4);
    expect(folded()).toEqual([true, true, true, true]);

    expect(mounts.player).toEqual(['login1', 'login2', 'login3', 'login4']);
    expect(mounts.chat).toEqual(['c1', 'c2', 'c3', 'c4']);
    // Still in the document, with its subscription.
    expect(screen.getAllByTestId('chat')).toHaveLength(4);
  });
});
