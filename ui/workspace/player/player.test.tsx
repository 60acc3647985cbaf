import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPageHidden } from '../../lib/testing/pageVisibility';
import { EmbeddedPlayer } from './EmbeddedPlayer';

vi.mock('../../lib/serviceConfig', () => ({
  SERVICE: { playerScriptUrl: 'http://127.0.0.1:17104/js/embed/v1.js' },
}));

// The player frame stands in here: a test finishes its creation by hand.
class FakePlayer {
  static made: FakePlayer[] = [];
  muted = true;
  paused = true;
  calls: string[] = [];
  destroyed = false;
  frame = document.createElement('div');
  created: Promise<void>;
  finish!: () => void;
  listeners: Record<string, Array<() => void>> = {};
  constructor(
    public container: HTMLElement,
    public channel: string,
    public title: string,
  ) {
    this.created = new Promise((resolve) => (this.finish = resolve));
    this.frame.title = title;
    container.appendChild(this.frame);
    FakePlayer.made.push(this);
  }
  setMuted(muted: boolean) {
    this.calls.push(`setMuted:${muted}`);
    this.muted = muted;
  }
  getMuted() {
    return this.muted;
  }
  play() {
    this.calls.push('play');
  }
  pause() {
    this.calls.push('pause');
  }
  isPaused() {
    return this.paused;
  }
  addEventListener(event: string, listener: () => void) {
    (this.listeners[event] ??= []).push(listener);
  }
  destroy() {
    this.destroyed = true;
    this.frame.remove();
  }
}

vi.mock('./playerFrame', () => ({
  createPlayerFrame: (container: HTMLElement, channel: string, title: string) => new FakePlayer(container, channel, title),
}));

function playerScripts() {
  return appendedScripts.filter((s) => s.src.endsWith('/js/embed/v1.js'));
}

async function finishCreation(player: FakePlayer = FakePlayer.made[FakePlayer.made.length - 1]) {
  await act(async () => {
    player.finish();
  });
}

// The test page fetches no scripts: script elements appended to the body are kept
// aside here, and a test finishes their load by hand.
let appendedScripts: HTMLScriptElement[] = [];
beforeEach(() => {
  appendedScripts = [];
  const append = document.body.appendChild.bind(document.body);
  vi.spyOn(document.body, 'appendChild').mockImplementation(<T extends Node>(node: T): T => {
    if (node instanceof HTMLScriptElement) {
      appendedScripts.push(node);
      return node;
    }
    return append(node);
  });
  FakePlayer.made = [];
  document.body.innerHTML = '';
});
afterEach(() => {
  cleanup();
  setPageHidden(false);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('EmbeddedPlayer', () => {
  it("makes the channel's player frame, titled with its name, and loads no script into the page", async () => {
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishCreation();
    expect(FakePlayer.made.map((p) => p.channel)).toEqual(['alpha']);
    const [player] = FakePlayer.made;
    expect(player.frame.parentElement).toBe(screen.getByTestId('player'));
    expect(player.frame.title).toBe('alpha — live stream');
    rerender(<EmbeddedPlayer channel="alpha" displayName="Alpha" muted onActivate={() => {}} />);
    expect(player.frame.title).toBe('Alpha — live stream');
    expect(playerScripts()).toHaveLength(0);
    expect(screen.queryByText('Click to unmute')).toBeNull();
  });

  // A player that keeps its sound off when asked for it, as a blocked one would.
  const stayMuted = (player: FakePlayer) => (player.setMuted = (m) => void player.calls.push(`setMuted:${m}`));
  const ready = (player: FakePlayer) => act(() => player.listeners.READY?.forEach((l) => l()));

  it('shows no overlay while a new active player gets ready and takes its sound', async () => {
    vi.useFakeTimers();
    render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    await finishCreation();
    expect(screen.queryByText('Click to unmute')).toBeNull();
    ready(FakePlayer.made[0]);
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.queryByText('Click to unmute')).toBeNull();
  });

  it('offers the overlay when the active player stays muted; its click unmutes without activating', async () => {
    vi.useFakeTimers();
    const onActivate = vi.fn();
    render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={onActivate} />);
    await finishCreation();
    const [player] = FakePlayer.made;
    stayMuted(player);
    ready(player);
    act(() => vi.advanceTimersByTime(1500));
    player.calls = [];
    player.setMuted = FakePlayer.prototype.setMuted;
    // A button, so the keyboard reaches it too.
    fireEvent.click(screen.getByRole('button', { name: 'Click to unmute' }));
    expect(player.calls).toEqual(['setMuted:false']);
    expect(onActivate).not.toHaveBeenCalled();
    expect(screen.queryByText('Click to unmute')).toBeNull();

    fireEvent.click(screen.getByTestId('player'));
    expect(onActivate).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['still muted after 1.5 s', true, true],
    ['already audible after 1.5 s', false, false],
  ])('on becoming active, a player %s shows the overlay: %s', async (_label, staysMuted, overlay) => {
    vi.useFakeTimers();
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishCreation();
    const [player] = FakePlayer.made;
    if (staysMuted) stayMuted(player);
    rerender(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    expect(player.calls).toEqual(['setMuted:false']);
    act(() => vi.advanceTimersByTime(1499));
    expect(screen.queryByText('Click to unmute')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Click to unmute') !== null).toBe(overlay);
  });

  it('takes the overlay away once a player that answered "muted" at 1.5 s reports its sound on', async () => {
    vi.useFakeTimers();
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishCreation();
    const [player] = FakePlayer.made;
    stayMuted(player); // its state arrives late
    rerender(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByText('Click to unmute')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByText('Click to unmute')).toBeTruthy();

    player.muted = false;
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByText('Click to unmute')).toBeNull();
  });

  it('mutes at once when the tile stops being active and takes its overlay away, with no late one', async () => {
    vi.useFakeTimers();
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    await finishCreation();
    const [player] = FakePlayer.made;
    stayMuted(player); // the player ignores unmuting
    ready(player);
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.queryByText('Click to unmute')).not.toBeNull();
    player.calls = [];
    rerender(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    expect(screen.queryByText('Click to unmute')).toBeNull();
    rerender(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    rerender(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    expect(player.calls).toEqual(['setMuted:true', 'setMuted:false', 'setMuted:true']);
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByText('Click to unmute')).toBeNull();
  });

  it('takes the frame out when the tile goes, also before its player was made', async () => {
    const made = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishCreation();
    const early = render(<EmbeddedPlayer channel="early" muted onActivate={() => {}} />);
    expect(() => made.unmount()).not.toThrow();
    early.unmount();
    expect(FakePlayer.made.map((p) => [p.channel, p.destroyed, p.frame.isConnected])).toEqual([
      ['alpha', true, false],
      ['early', true, false],
    ]);
  });

  it('tells the tile when the player says the stream went offline or came back', async () => {
    const onLiveChange = vi.fn();
    render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} onLiveChange={onLiveChange} />);
    const [player] = FakePlayer.made;
    player.listeners.OFFLINE.forEach((l) => l());
    player.listeners.ONLINE.forEach((l) => l());
    expect(onLiveChange.mock.calls).toEqual([[false], [true]]);
  });

  it('asks a paused player to play once it may, and stops asking once it plays', async () => {
    vi.useFakeTimers();
    render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishCreation();
    const [player] = FakePlayer.made;
    act(() => vi.advanceTimersByTime(150));
    expect(player.calls).toEqual(['play']);
    player.paused = false;
    act(() => vi.advanceTimersByTime(10_000));
    expect(player.calls).toEqual(['play']);
  });

  it.each([
    ['played when the window went out of sight is asked to play again when it shows', false, ['play']],
    ['was paused before the window went out of sight stays paused', true, []],
  ])('a player that %s', async (_, pausedBefore, asked) => {
    vi.useFakeTimers();
    render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishCreation();
    const [player] = FakePlayer.made;
    player.paused = pausedBefore;
    act(() => vi.advanceTimersByTime(20_000));
    player.calls = [];
    act(() => setPageHidden(true));
    // The engine suspends the silent player; the player reports a pause.
    player.paused = true;
    act(() => vi.advanceTimersByTime(60_000));
    expect(player.calls).toEqual([]);
    act(() => setPageHidden(false));
    expect(player.calls).toEqual(asked);
    player.paused = false;
    act(() => vi.advanceTimersByTime(10_000));
    expect(player.calls).toEqual(asked);
  });

  it('replaces the player when the channel changes', async () => {
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishCreation();
    rerender(<EmbeddedPlayer channel="beta" muted onActivate={() => {}} />);
    await act(async () => {});
    expect(FakePlayer.made.map((p) => p.channel)).toEqual(['alpha', 'beta']);
    expect(screen.getByTestId('player').children).toHaveLength(1);
  });

  describe('with a player that speaks', () => {
    // Says what the service's player says, by the relayed event's name.
    const emit = (player: FakePlayer, event: string) => act(() => player.listeners[event]?.forEach((l) => l()));

    it.each([
      ['OFFLINE', false],
      ['ENDED', false],
      ['ONLINE', true],
    ])('passes on %s as live = %s', async (event, live) => {
      const onLiveChange = vi.fn();
      render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} onLiveChange={onLiveChange} />);
      await finishCreation();
      emit(FakePlayer.made[0], event);
      expect(onLiveChange.mock.calls).toEqual([[live]]);
    });

    it('asks the active player for its sound once it is ready, without a click', async () => {
      render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
      await finishCreation();
      const [player] = FakePlayer.made;
      player.calls = [];
      emit(player, 'READY');
      expect(player.calls).toEqual(['setMuted:false']);
      expect(player.muted).toBe(false);
    });

    it('says what to click while the player reports that it was blocked, until it plays', async () => {
      render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
      await finishCreation();
      const [player] = FakePlayer.made;
      expect(screen.queryByTestId('playback-blocked')).toBeNull();
      emit(player, 'PLAYBACK_BLOCKED');
      expect(screen.getByTestId('playback-blocked').textContent).toMatch(/click its play or sound button/);
      emit(player, 'PLAYING');
      expect(screen.queryByTestId('playback-blocked')).toBeNull();
    });

    it('pauses and mutes the player of a stream shown as ended, and never asks it to play', async () => {
      vi.useFakeTimers();
      const { rerender } = render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
      await finishCreation();
      const [player] = FakePlayer.made;
      player.paused = false;
      player.calls = [];
      rerender(<EmbeddedPlayer channel="alpha" muted={false} stopped onActivate={() => {}} />);
      player.paused = true;
      act(() => vi.advanceTimersByTime(30_000));
      expect(player.calls).toEqual(['setMuted:true', 'pause']);
      expect(screen.queryByText('Click to unmute')).toBeNull();
    });
  });
});
