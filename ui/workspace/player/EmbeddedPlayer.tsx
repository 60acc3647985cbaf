import { memo, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { onPageVisibility } from '../../lib/pageVisibility';
import { SpeakerMutedIcon } from '../icons';
import { createPlayerFrame, type RelayedPlayer } from './playerFrame';

export interface EmbeddedPlayerProps {
  /** The channel's login name. */
  channel: string;
  /** The channel's display name, for the player frame's title (screen readers). */
  displayName?: string;
  muted: boolean;
  /**
   * The player has the service's minimum size. Autoplay begins only if it has that size (and is
   * seen) when it loads; a player that gets it later is asked to play.
   */
  canPlay?: boolean;
  onActivate: () => void;
  /** Told when the player says the stream went offline or ended (false) or is live (true). */
  onLiveChange?: (live: boolean) => void;
  /** The tile shows the stream as ended: the player is paused and muted and not asked to play. */
  stopped?: boolean;
}

export const PLAYBACK_BLOCKED_TEXT = 'The player was not allowed to start: click its play or sound button to start it.';

/**
 * How long the active player may take to report its sound on before its tile offers "Click to
 * unmute". The player's state comes back through its frames (a few hundred ms, more on a busy
 * machine): a shorter wait would flash the overlay over streams that are about to be heard.
 */
const UNMUTE_CHECK_MS = 1500;
/** How often a shown overlay asks whether the sound came on after all. */
const UNMUTE_RECHECK_MS = 500;
/**
 * After the player gets its minimum size, how often it is asked to play while it reports paused:
 * its frame learns its new size after the page's layout, so an early request may still find it
 * small. It stops as soon as the player plays (a later pause is the user's and stays).
 */
const PLAY_RETRY_MS = [150, 250, 400, 700, 1000, 1500, 2000, 3000, 4000, 5000];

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

export const EmbeddedPlayer = memo(function EmbeddedPlayer({
  channel,
  displayName,
  muted,
  canPlay = true,
  onActivate,
  onLiveChange,
  stopped = false,
}: EmbeddedPlayerProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const playerRef = useRef<RelayedPlayer | null>(null);
  const [overlayShown, setOverlayShown] = useState(false);
  // The player said it was not allowed to play (or to play with sound) until a click inside it.
  const [blocked, setBlocked] = useState(false);
  const [readyCount, setReadyCount] = useState(0);
  // Counts the players made, so the play requests below start over with a new player.
  const [playerCount, setPlayerCount] = useState(0);
  const liveChangeRef = useRef(onLiveChange);
  liveChangeRef.current = onLiveChange;
  const frameRef = useRef<HTMLElement | null>(null);
  const titleRef = useRef(displayName);
  titleRef.current = displayName;

  // Made as the tile enters the document, before the page is painted: the frame's page is asked for
  // without waiting for the first picture of the workspace.
  useLayoutEffect(() => {
    let current = true;
    const container = containerRef.current;
    if (!container) return;
    // The service's player script runs in the player page's frame, never in this page.
    const player = createPlayerFrame(container, channel, `${titleRef.current ?? channel} — live stream`);
    frameRef.current = player.frame;
    player.addEventListener('OFFLINE', () => current && liveChangeRef.current?.(false));
    // The service's player may report an end as pause + ended instead of offline.
    player.addEventListener('ENDED', () => current && liveChangeRef.current?.(false));
    player.addEventListener('ONLINE', () => current && liveChangeRef.current?.(true));
    player.addEventListener('PLAYBACK_BLOCKED', () => current && setBlocked(true));
    player.addEventListener('PLAYING', () => current && setBlocked(false));
    // A player takes commands once it is ready: then it hears whether it should be audible.
    player.addEventListener('READY', () => current && setReadyCount((n) => n + 1));
    void player.created.then(() => {
      if (!current) return;
      playerRef.current = player;
      setPlayerCount((n) => n + 1);
    });

    return () => {
      current = false;
      playerRef.current = null;
      // Takes the frame out, so no player keeps playing after its tile is gone.
      player.destroy();
      setOverlayShown(false);
      setBlocked(false);
    };
  }, [channel]);

  useEffect(() => {
    const frame = frameRef.current;
    if (frame && displayName) frame.title = `${displayName} — live stream`;
  }, [displayName]);

  useEffect(() => {
    const player = playerRef.current;
    if (!player) return;
    callPlayer('setMuted', () => player.setMuted(muted || stopped));
    if (muted || stopped) {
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
  }, [muted, stopped, readyCount]);

  // A stream shown as ended neither plays on nor is heard, whatever its player still believes.
  useEffect(() => {
    const player = playerRef.current;
    if (!stopped || !player) return;
    callPlayer('pause', () => player.pause());
  }, [stopped, playerCount]);

  // The player may report its sound on only after the check (its state comes from its frame,
  // late on a very busy machine): the overlay of an active tile leaves once the player is audible.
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
    if (!canPlay || stopped || playerCount === 0) return;
    let attempt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      const player = playerRef.current;
      if (player) {
        if (!player.isPaused()) return;
        player.play();
      }
      if (attempt < PLAY_RETRY_MS.length) timer = setTimeout(ask, PLAY_RETRY_MS[attempt++]);
    };
    timer = setTimeout(ask, PLAY_RETRY_MS[attempt++]);
    return () => clearTimeout(timer);
  }, [canPlay, stopped, playerCount]);

  // While the page is hidden (the window minimized or covered) the engine suspends silent media, and
  // the player takes that for a pause. Nobody can pause a player they cannot see: one that played
  // when the window went out of sight is asked to play again when it shows.
  useEffect(() => {
    if (stopped || playerCount === 0) return;
    let playedWhenHidden = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stopWatching = onPageVisibility((hidden) => {
      clearTimeout(timer);
      const player = playerRef.current;
      if (!player) return;
      if (hidden) {
        playedWhenHidden = !player.isPaused();
        return;
      }
      if (!playedWhenHidden) return;
      let attempt = 0;
      const ask = () => {
        const current = playerRef.current;
        if (!current || !current.isPaused()) return;
        callPlayer('play', () => current.play());
        if (attempt < PLAY_RETRY_MS.length) timer = setTimeout(ask, PLAY_RETRY_MS[attempt++]);
      };
      ask();
    });
    return () => {
      stopWatching();
      clearTimeout(timer);
    };
  }, [stopped, playerCount]);

  const unmute = (event: MouseEvent) => {
    event.stopPropagation();
    const player = playerRef.current;
    if (!player) return;
    callPlayer('setMuted', () => player.setMuted(false));
    setOverlayShown(false);
  };

  return (
    <div ref={containerRef} className="relative h-full w-full cursor-pointer" onClick={onActivate} data-testid="player">
      {blocked && !stopped && (
        // Clicks go through to the player: only a click inside it lets it play.
        <div
          className="pointer-events-none absolute inset-x-0 top-0 z-10 bg-black/75 px-3 py-2 text-center text-sm text-white"
          role="status"
          data-testid="playback-blocked"
        >
          {PLAYBACK_BLOCKED_TEXT}
        </div>
      )}
      {overlayShown && !blocked && (
        // A button, so that a keyboard reaches it too (Tab, then Enter or Space).
        <button
          type="button"
          className="absolute inset-0 z-10 flex cursor-pointer items-center justify-center bg-black/60 transition-colors hover:bg-black/50"
          onClick={unmute}
        >
          <span className="flex flex-col items-center gap-2 text-white">
            <SpeakerMutedIcon size={48} className="text-purple-400" />
            <span className="text-sm font-medium">Click to unmute</span>
          </span>
        </button>
      )}
    </div>
  );
});
