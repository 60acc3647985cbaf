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
  /** Told when the player says the stream went offline or ended (false) or is live (true). */
  onLiveChange?: (live: boolean) => void;
  /** The tile shows the stream as ended: the player is paused and muted and not asked to play. */
  stopped?: boolean;
}

export const PLAYBACK_BLOCKED_TEXT = 'The player was not allowed to start: click its play or sound button to start it.';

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

export const EmbeddedPlayer = memo(function EmbeddedPlayer({ channel, muted, canPlay = true, onActivate, onLiveChange, stopped = false }: EmbeddedPlayerProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const playerRef = useRef<TwitchPlayer | null>(null);
  const [elementId] = useState(() => makeElementId(channel));
  const [overlayShown, setOverlayShown] = useState(false);
  // The player said it was not allowed to play (or to play with sound) until a click inside it.
  const [blocked, setBlocked] = useState(false);
  const [readyCount, setReadyCount] = useState(0);
  // Counts the players made, so the play requests below start over with a new player.
  const [playerCount, setPlayerCount] = useState(0);
  const mutedRef = useRef(muted);
  mutedRef.current = muted;
  const liveChangeRef = useRef(onLiveChange);
  liveChangeRef.current = onLiveChange;

  useEffect(() => {
    let current = true;
    let element: HTMLDivElement | null = null;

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
      if (typeof player.addEventListener === 'function') {
        const listen = (event: string, live: boolean) =>
          callPlayer('addEventListener', () => player.addEventListener!(event, () => current && liveChangeRef.current?.(live)));
        listen(Twitch.Player.OFFLINE ?? 'offline', false);
        // The service's player may report an end as pause + ended instead of offline.
        listen(Twitch.Player.ENDED ?? 'ended', false);
        listen(Twitch.Player.ONLINE ?? 'online', true);
        const on = (event: string, was: boolean) =>
          callPlayer('addEventListener', () => player.addEventListener!(event, () => current && setBlocked(was)));
        on(Twitch.Player.PLAYBACK_BLOCKED ?? 'playbackBlocked', true);
        on(Twitch.Player.PLAYING ?? 'playing', false);
        // A player takes commands once it is ready: then it hears whether it should be audible.
        callPlayer('addEventListener', () => player.addEventListener!(Twitch.Player.READY ?? 'ready', () => current && setReadyCount((n) => n + 1)));
      }
      setPlayerCount((n) => n + 1);
      if (!mutedRef.current) setOverlayShown(true);
    });

    return () => {
      current = false;
      const player = playerRef.current;
      playerRef.current = null;
      // The service documents no destroy(): call it where the player has one, and always
      // take the player's element out so no frame keeps playing after its tile is gone.
      if (player && typeof player.destroy === 'function') callPlayer('destroy', () => player.destroy!());
      element?.remove();
      setOverlayShown(false);
      setBlocked(false);
    };
  }, [channel, elementId]);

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
    if (player.pause) callPlayer('pause', () => player.pause!());
  }, [stopped, playerCount]);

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
    if (!canPlay || stopped || playerCount === 0) return;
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
  }, [canPlay, stopped, playerCount]);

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
        <div className="pointer-events-none absolute inset-x-0 top-0 z-10 bg-black/75 px-3 py-2 text-center text-sm text-white" role="status" data-testid="playback-blocked">
          {PLAYBACK_BLOCKED_TEXT}
        </div>
      )}
      {overlayShown && !blocked && (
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
