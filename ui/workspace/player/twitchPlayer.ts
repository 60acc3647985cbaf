/** The part of the service's embeddable player that the player page uses. */
export interface TwitchPlayer {
  /** Not documented by the service; present on some builds of the player only. */
  destroy?: () => void;
  setMuted(muted: boolean): void;
  getMuted(): boolean;
  /** Starts playback; the service's player obeys its size and visibility rule for it too. */
  play?: () => void;
  pause?: () => void;
  isPaused?: () => boolean;
  addEventListener?: (event: string, listener: () => void) => void;
}

export interface TwitchPlayerOptions {
  channel: string;
  parent: string[];
  muted: boolean;
  autoplay: boolean;
  width: string;
  height: string;
}

export interface TwitchGlobal {
  Player: (new (elementId: string, options: TwitchPlayerOptions) => TwitchPlayer) & {
    ONLINE?: string;
    OFFLINE?: string;
    ENDED?: string;
    PLAYING?: string;
    READY?: string;
    PLAYBACK_BLOCKED?: string;
  };
}

declare global {
  interface Window {
    Twitch?: TwitchGlobal;
  }
}
