import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TwitchPlayerOptions } from './twitchPlayer';

vi.mock('../../lib/serviceConfig', () => ({
  SERVICE: { playerScriptUrl: 'http://127.0.0.1:17104/js/embed/v1.js' },
}));

class FakePlayer {
  static made: FakePlayer[] = [];
  muted = true;
  calls: string[] = [];
  constructor(
    public elementId: string,
    public options: TwitchPlayerOptions,
  ) {
    FakePlayer.made.push(this);
  }
  setMuted(muted: boolean) {
    this.calls.push(`setMuted:${muted}`);
    this.muted = muted;
  }
  getMuted() {
    return this.muted;
  }
}

// A fresh loader per test: its state is page-wide by design.
async function freshModules() {
  vi.resetModules();
  const loader = await import('./loadPlayerScript');
  const { EmbeddedPlayer } = await import('./EmbeddedPlayer');
  return { ...loader, EmbeddedPlayer };
}

function playerScripts() {
  return appendedScripts.filter((s) => s.src.endsWith('/js/embed/v1.js'));
}

async function finishScriptLoad(player: unknown = FakePlayer) {
  window.Twitch = { Player: player as never };
  const script = playerScripts()[0] as HTMLScriptElement;
  await act(async () => {
    script.onload?.(new Event('load'));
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
  delete window.Twitch;
  document.body.innerHTML = '';
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('loadPlayerScript', () => {
  it('inserts one script element and completes every waiter in the order they asked', async () => {
    const { loadPlayerScript } = await freshModules();
    const order: number[] = [];
    const waits = [1, 2, 3].map((n) => loadPlayerScript().then(() => order.push(n)));
    expect(playerScripts()).toHaveLength(1);
    await finishScriptLoad();
    await Promise.all(waits);
    expect(order).toEqual([1, 2, 3]);

    await loadPlayerScript();
    expect(playerScripts()).toHaveLength(1);
  });

  it('never completes and never retries when the script fails', async () => {
    const { loadPlayerScript } = await freshModules();
    let done = false;
    void loadPlayerScript().then(() => (done = true));
    (playerScripts()[0] as HTMLScriptElement).onerror?.(new Event('error'));
    void loadPlayerScript().then(() => (done = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(done).toBe(false);
    expect(playerScripts()).toHaveLength(1);
  });
});

describe('EmbeddedPlayer', () => {
  it('creates a muted autoplaying player for localhost in its own element', async () => {
    const { EmbeddedPlayer } = await freshModules();
    render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishScriptLoad();
    expect(FakePlayer.made).toHaveLength(1);
    const [player] = FakePlayer.made;
    expect(player.elementId).toMatch(/^twitch-player-alpha-[0-9a-z]+$/);
    expect(player.options).toEqual({
      channel: 'alpha',
      parent: ['localhost'],
      muted: true,
      autoplay: true,
      width: '100%',
      height: '100%',
    });
    const element = document.getElementById(player.elementId)!;
    expect(element.parentElement).toBe(screen.getByTestId('player'));
    expect(screen.queryByText('Click to unmute')).toBeNull();
  });

  it('shows the overlay for the active tile; its click unmutes without activating', async () => {
    const { EmbeddedPlayer } = await freshModules();
    const onActivate = vi.fn();
    render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={onActivate} />);
    await finishScriptLoad();
    fireEvent.click(screen.getByText('Click to unmute'));
    expect(FakePlayer.made[0].calls).toEqual(['setMuted:false']);
    expect(onActivate).not.toHaveBeenCalled();
    expect(screen.queryByText('Click to unmute')).toBeNull();

    fireEvent.click(screen.getByTestId('player'));
    expect(onActivate).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['still muted after 200 ms', true, true],
    ['already audible after 200 ms', false, false],
  ])('on becoming active, a player %s shows the overlay: %s', async (_label, stayMuted, overlay) => {
    vi.useFakeTimers();
    const { EmbeddedPlayer } = await freshModules();
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishScriptLoad();
    const [player] = FakePlayer.made;
    if (stayMuted) player.setMuted = (m) => player.calls.push(`setMuted:${m}`);
    rerender(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    expect(player.calls).toEqual(['setMuted:false']);
    act(() => vi.advanceTimersByTime(199));
    expect(screen.queryByText('Click to unmute')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Click to unmute') !== null).toBe(overlay);
  });

  it('takes the overlay away once a player that answered "muted" at 200 ms reports its sound on', async () => {
    vi.useFakeTimers();
    const { EmbeddedPlayer } = await freshModules();
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishScriptLoad();
    const [player] = FakePlayer.made;
    player.setMuted = (m) => player.calls.push(`setMuted:${m}`); // its state arrives late
    rerender(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    act(() => vi.advanceTimersByTime(200));
    expect(screen.getByText('Click to unmute')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByText('Click to unmute')).toBeTruthy();

    player.muted = false;
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByText('Click to unmute')).toBeNull();
  });

  it('mutes at once when the tile stops being active and takes its overlay away, with no late one', async () => {
    vi.useFakeTimers();
    const { EmbeddedPlayer } = await freshModules();
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    await finishScriptLoad();
    expect(screen.queryByText('Click to unmute')).not.toBeNull();
    const [player] = FakePlayer.made;
    player.setMuted = (m) => player.calls.push(`setMuted:${m}`); // the player ignores unmuting
    rerender(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    expect(screen.queryByText('Click to unmute')).toBeNull();
    rerender(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
    rerender(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    expect(player.calls).toEqual(['setMuted:true', 'setMuted:false', 'setMuted:true']);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByText('Click to unmute')).toBeNull();
  });

  it.each([
    ['has destroy()', true],
    ['has no destroy()', false],
  ])('removal of a player that %s never throws and leaves no element behind', async (_label, hasDestroy) => {
    const { EmbeddedPlayer } = await freshModules();
    const destroy = vi.fn();
    class Player extends FakePlayer {
      destroy = hasDestroy ? destroy : undefined;
    }
    const { unmount } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishScriptLoad(Player);
    const id = FakePlayer.made[0].elementId;
    expect(document.getElementById(id)).not.toBeNull();
    expect(() => unmount()).not.toThrow();
    expect(document.getElementById(id)).toBeNull();
    expect(destroy).toHaveBeenCalledTimes(hasDestroy ? 1 : 0);
  });

  it('creates the players of tiles shown before the load in order, and none for a tile already gone', async () => {
    const { EmbeddedPlayer } = await freshModules();
    render(<EmbeddedPlayer channel="one" muted onActivate={() => {}} />);
    const gone = render(<EmbeddedPlayer channel="gone" muted onActivate={() => {}} />);
    render(<EmbeddedPlayer channel="two" muted onActivate={() => {}} />);
    gone.unmount();
    expect(playerScripts()).toHaveLength(1);
    await finishScriptLoad();
    expect(FakePlayer.made.map((p) => p.options.channel)).toEqual(['one', 'two']);
  });

  it('replaces the player when the channel changes', async () => {
    const { EmbeddedPlayer } = await freshModules();
    const { rerender } = render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
    await finishScriptLoad();
    rerender(<EmbeddedPlayer channel="beta" muted onActivate={() => {}} />);
    await act(async () => {});
    expect(FakePlayer.made.map((p) => p.options.channel)).toEqual(['alpha', 'beta']);
    expect(screen.getByTestId('player').children).toHaveLength(1);
  });

  describe('with a player that speaks', () => {
    // Says what the service's player says, by event name; keeps the page's calls.
    class SpeakingPlayer extends FakePlayer {
      static EVENTS = { READY: 'ready', ONLINE: 'online', OFFLINE: 'offline', ENDED: 'ended', PLAYING: 'playing', PLAYBACK_BLOCKED: 'playbackBlocked' };
      listeners = new Map<string, Array<() => void>>();
      paused = true;
      addEventListener(name: string, listener: () => void) {
        this.listeners.set(name, [...(this.listeners.get(name) ?? []), listener]);
      }
      emit(name: string) {
        act(() => this.listeners.get(name)?.forEach((l) => l()));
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
    }
    const Player = Object.assign(SpeakingPlayer, SpeakingPlayer.EVENTS);

    it.each([
      ['offline', false],
      ['ended', false],
      ['online', true],
    ])('passes on "%s" as live = %s', async (event, live) => {
      const { EmbeddedPlayer } = await freshModules();
      const onLiveChange = vi.fn();
      render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} onLiveChange={onLiveChange} />);
      await finishScriptLoad(Player);
      (FakePlayer.made[0] as SpeakingPlayer).emit(event);
      expect(onLiveChange.mock.calls).toEqual([[live]]);
    });

    it('asks the active player for its sound once it is ready, without a click', async () => {
      const { EmbeddedPlayer } = await freshModules();
      render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
      await finishScriptLoad(Player);
      const player = FakePlayer.made[0] as SpeakingPlayer;
      expect(player.calls).toEqual([]);
      player.emit('ready');
      expect(player.calls).toEqual(['setMuted:false']);
      expect(player.muted).toBe(false);
    });

    it('says what to click while the player reports that it was blocked, until it plays', async () => {
      const { EmbeddedPlayer } = await freshModules();
      render(<EmbeddedPlayer channel="alpha" muted onActivate={() => {}} />);
      await finishScriptLoad(Player);
      const player = FakePlayer.made[0] as SpeakingPlayer;
      expect(screen.queryByTestId('playback-blocked')).toBeNull();
      player.emit('playbackBlocked');
      expect(screen.getByTestId('playback-blocked').textContent).toMatch(/click its play or sound button/);
      player.emit('playing');
      expect(screen.queryByTestId('playback-blocked')).toBeNull();
    });

    it('pauses and mutes the player of a stream shown as ended, and never asks it to play', async () => {
      vi.useFakeTimers();
      const { EmbeddedPlayer } = await freshModules();
      const { rerender } = render(<EmbeddedPlayer channel="alpha" muted={false} onActivate={() => {}} />);
      await finishScriptLoad(Player);
      const player = FakePlayer.made[0] as SpeakingPlayer;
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
