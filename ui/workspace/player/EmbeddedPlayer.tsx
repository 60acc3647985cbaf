import { memo, useEffect, useRef, useState, type MouseEvent } from 'react';
import { SpeakerMutedIcon } from '../icons';
import { loadPlayerScript } from './loadPlayerScript';
import type { TwitchPlayer } from './twitchPlayer';

export interface EmbeddedPlayerProps {
  /** The channel's login name. */
  channel: string;
  muted: boolean;
  /**
   * The player has the service's minimum size. Autoplay begins only if it has that size (and is
   * seen) when it loads; a player that gets it later is asked to play.
   */
  canPlay?: boolean;
  onActivate: () => void;
  /** Told when the player says the stream went offline (false) or is live (true). */
  onLiveChange?: (live: boolean) => void;
  /** The title of the player's frame, naming the channel for screen readers. */
  title?: string;
}

const UNMUTE_CHECK_MS = 200;
/** How often a shown overlay asks whether the sound came on after all. */
const UNMUTE_RECHECK_MS = 500;
/**
 * After the player gets its minimum size, how often it is asked to play while it reports paused:
 * its frame learns its new size after the page's layout, so an early request may still find it
 * small. It stops as soon as the player plays (a later pause is the user's and stays).
 */
const PLAY_RETRY_MS = [150, 250, 400, 700, 1000, 1500, 2000, 3000, 4000, 5000];

function makeElementId(channel: string): string {
  return `twitch-player-${channel}-${Math.random().toString(36).slice(2)}`;
}

// A player call that throws (a player not yet ready, a torn-down frame) must not take
// the whole workspace down with it.
function callPlayer<T>(what: string, call: () => T): T | undefined {
  try {
    return call();
  } catch (error) {
    console.error(`Player ${what} failed:`, error);
    return undefined;
  }
}

export const EmbeddedPlayer = memo(function EmbeddedPlayer({ channel, muted, canPlay = true, onActivate, onLiveChange, title }: EmbeddedPlayerProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const playerRef = useRef<TwitchPlayer | null>(null);
  const [elementId] = useState(() => makeElementId(channel));
  const [overlayShown, setOverlayShown] = useState(false);
  // Counts the players made, so the play requests below start over with a new player.
  const [playerCount, setPlayerCount] = useState(0);
  const mutedRef = useRef(muted);
  mutedRef.current = muted;
  const liveChangeRef = useRef(onLiveChange);
  liveChangeRef.current = onLiveChange;
  const titleRef = useRef(title);
  titleRef.current = title;

  useEffect(() => {
    let current = true;
    let element: HTMLDivElement | null = null;
    let frameWatch: MutationObserver | null = null;

    void loadPlayerScript().then(() => {
      const container = containerRef.current;
      const Twitch = window.Twitch;
      if (!current || !container || !Twitch) return;
      element = document.createElement('div');
      element.id = elementId;
      element.style.cssText = 'position:absolute;top:0;left:0;width:100%;height:100%';
      container.appendChild(element);
      const player = callPlayer(
        'creation',
        () =>
          new Twitch.Player(elementId, {
            channel,
            parent: ['localhost'],
            muted: true,
            autoplay: true,
            width: '100%',
            height: '100%',
          }),
      );
      if (!player) return;
      playerRef.current = player;
      // The player script makes the frame, now or later: it gets its title once it is there.
      const titleFrame = () => {
        const frame = element?.querySelector('iframe');
        if (frame && titleRef.current) frame.title = titleRef.current;
        return frame !== null && frame !== undefined;
      };
      if (!titleFrame()) {
        frameWatch = new MutationObserver(() => {
          if (titleFrame()) frameWatch?.disconnect();
        });
        frameWatch.observe(element, { childList: true, subtree: true });
      }
      if (typeof player.addEventListener === 'function') {
        const listen = (event: string, live: boolean) =>
          callPlayer('addEventListener', () => player.addEventListener!(event, () => current && liveChangeRef.current?.(live)));
        listen(Twitch.Player.OFFLINE ?? 'offline', false);
        listen(Twitch.Player.ONLINE ?? 'online', true);
      }
      setPlayerCount((n) => n + 1);
      if (!mutedRef.current) setOverlayShown(true);
    });

    return () => {
      current = false;
      frameWatch?.disconnect();
      const player = playerRef.current;
      playerRef.current = null;
      // The service documents no destroy(): call it where the player has one, and always
      // take the player's element out so no frame keeps playing after its tile is gone.
      if (player && typeof player.destroy === 'function') callPlayer('destroy', () => player.destroy!());
      element?.remove();
      setOverlayShown(false);
    };
  }, [channel, elementId]);

  useEffect(() => {
    const frame = containerRef.current?.querySelector('iframe');
    if (frame && title) frame.title = title;
  }, [title]);

  useEffect(() => {
    const player = playerRef.current;
    if (!player) return;
    callPlayer('setMuted', () => player.setMuted(muted));
    if (muted) {
      // Only the active tile offers to unmute: a click on a stale overlay would make a
      // second stream audible.
      setOverlayShown(false);
      return;
    }
    const timer = setTimeout(() => {
      const still = playerRef.current;
      if (still && callPlayer('getMuted', () => still.getMuted())) setOverlayShown(true);
    }, UNMUTE_CHECK_MS);
    return () => clearTimeout(timer);
  }, [muted]);

  // The player may report its sound on only after the 200 ms check (its state comes from its
  // frame, late on a busy machine): the overlay of an active tile leaves once the player is audible.
  useEffect(() => {
    if (!overlayShown || muted) return;
    const timer = setInterval(() => {
      const player = playerRef.current;
      let stillMuted = true;
      try {
        stillMuted = player?.getMuted() !== false;
      } catch {
        // not ready yet: ask again next time
      }
      if (!stillMuted) setOverlayShown(false);
    }, UNMUTE_RECHECK_MS);
    return () => clearInterval(timer);
  }, [overlayShown, muted]);

  // Asked while it has its minimum size and reports paused: a player that autoplays answers
  // "playing" at once, one that was refused at load (too small or unseen) starts now.
  useEffect(() => {
    if (!canPlay || playerCount === 0) return;
    let attempt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      const player = playerRef.current;
      if (player?.play && player.isPaused) {
        const paused = callPlayer('isPaused', () => player.isPaused!());
        if (paused === false) return;
        callPlayer('play', () => player.play!());
      }
      if (attempt < PLAY_RETRY_MS.length) timer = setTimeout(ask, PLAY_RETRY_MS[attempt++]);
    };
    timer = setTimeout(ask, PLAY_RETRY_MS[attempt++]);
    return () => clearTimeout(timer);
  }, [canPlay, playerCount]);

  const unmute = (event: MouseEvent) => {
    event.stopPropagation();
    const player = playerRef.current;
    if (!player) return;
    callPlayer('setMuted', () => player.setMuted(false));
    setOverlayShown(false);
  };

  return (
    <div ref={containerRef} className="relative h-full w-full cursor-pointer" onClick={onActivate} data-testid="player">
      {overlayShown && (
        <div
          className="absolute inset-0 z-10 flex cursor-pointer items-center justify-center bg-black/60 transition-colors hover:bg-black/50"
          onClick={unmute}
        >
          <div className="flex flex-col items-center gap-2 text-white">
            <SpeakerMutedIcon size={48} className="text-purple-400" />
            <span className="text-sm font-medium">Click to unmute</span>
          </div>
        </div>
      )}
    </div>
  );
});
