import {
  PLAYER_PAGE_ORIGIN,
  commandMessage,
  playerPageUrl,
  readReport,
  type PlayerCommand,
  type PlayerState,
  type RelayedEvent,
} from '../../lib/playerRelay';

/**
 * A tile's player as the app page sees it: a frame of the player page, which runs the service's
 * player script in its own origin, driven by messages. Reads answer the state the player page last
 * reported; commands wait until the player exists.
 */
export interface RelayedPlayer {
  readonly frame: HTMLIFrameElement;
  /** Completes when the player page has made the player. */
  readonly created: Promise<void>;
  setMuted(muted: boolean): void;
  getMuted(): boolean;
  play(): void;
  pause(): void;
  isPaused(): boolean;
  addEventListener(event: RelayedEvent, listener: () => void): void;
  /** Takes the frame out (the player with it) and stops listening. */
  destroy(): void;
}

/**
 * The frame may run scripts in its own origin and open windows (the player's links: the host hands
 * them to the browser or refuses them); it may not navigate the app page, submit forms or download.
 */
const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-popups';

export function createPlayerFrame(container: HTMLElement, channel: string, title: string): RelayedPlayer {
  const frame = document.createElement('iframe');
  frame.src = playerPageUrl(channel);
  frame.title = title;
  frame.setAttribute('sandbox', FRAME_SANDBOX);
  frame.setAttribute('allow', 'autoplay; fullscreen');
  frame.style.cssText = 'position:absolute;top:0;left:0;width:100%;height:100%;border:0';

  let state: PlayerState = { muted: true, paused: true };
  let ready = false;
  let markCreated: () => void = () => {};
  const created = new Promise<void>((resolve) => (markCreated = resolve));
  const waiting: PlayerCommand[] = [];
  const listeners = new Map<RelayedEvent, Array<() => void>>();

  const send = (command: PlayerCommand) => {
    if (!ready) {
      waiting.push(command);
      return;
    }
    frame.contentWindow?.postMessage(commandMessage(command), PLAYER_PAGE_ORIGIN);
  };

  const onMessage = (event: MessageEvent) => {
    if (event.source === null || event.source !== frame.contentWindow || event.origin !== PLAYER_PAGE_ORIGIN) return;
    const report = readReport(event.data);
    if (!report) return;
    state = { muted: report.muted, paused: report.paused };
    if (report.kind === 'created' && !ready) {
      ready = true;
      for (const command of waiting.splice(0)) send(command);
      markCreated();
    } else if (report.kind === 'event') {
      for (const listener of listeners.get(report.event) ?? []) {
        try {
          listener();
        } catch (error) {
          console.error(`Player ${report.event} listener failed:`, error);
        }
      }
    }
  };
  window.addEventListener('message', onMessage);
  container.appendChild(frame);

  return {
    frame,
    created,
    setMuted(muted) {
      send({ cmd: 'setMuted', value: muted });
      // A mute holds at once; an unmute only once the player says so (it may refuse).
      if (muted) state = { ...state, muted: true };
    },
    getMuted: () => state.muted,
    play: () => send({ cmd: 'play' }),
    pause: () => send({ cmd: 'pause' }),
    isPaused: () => state.paused,
    addEventListener(event, listener) {
      listeners.set(event, [...(listeners.get(event) ?? []), listener]);
    },
    destroy() {
      window.removeEventListener('message', onMessage);
      listeners.clear();
      waiting.length = 0;
      frame.remove();
    },
  };
}
