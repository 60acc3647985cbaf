// The player page: one per tile, in a frame of its own origin. Its HTML loads the service's player
// script (here and nowhere else) before this script runs; this makes the channel's player and relays:
// commands from the app page to the player, the player's state and events back. It answers only the
// window that framed it, and only when that is a page on localhost.
import { CHANNEL_LOGIN, EVENT_NAMES, RELAYED_EVENTS, readCommand, reportMessage, type PlayerCommand, type PlayerReport } from '../lib/playerRelay';
import type { TwitchPlayer } from '../workspace/player/twitchPlayer';

/** How often the player's state is read: the service's player updates it without an event. */
const STATE_POLL_MS = 200;

function embedderOrigin(): string {
  const ancestors = location.ancestorOrigins;
  if (ancestors && ancestors.length > 0) return ancestors[0];
  try {
    return new URL(document.referrer).origin;
  } catch {
    return '';
  }
}

function say(text: string): void {
  const box = document.getElementById('player')!;
  const line = document.createElement('p');
  line.id = 'message';
  line.textContent = text;
  box.replaceChildren(line);
}

function start(): void {
  const channel = new URLSearchParams(location.search).get('channel') ?? '';
  const app = embedderOrigin();
  if (window.parent === window || !/^http:\/\/localhost:\d+$/.test(app)) return say('This player belongs in QuorVista.');
  if (!CHANNEL_LOGIN.test(channel)) return say('No such channel.');

  const send = (report: PlayerReport) => window.parent.postMessage(reportMessage(report), app);
  let player: TwitchPlayer | null = null;
  const waiting: PlayerCommand[] = [];
  let last = '';

  const state = () => {
    try {
      return { muted: player!.getMuted() !== false, paused: player!.isPaused?.() !== false };
    } catch {
      return { muted: true, paused: true };
    }
  };
  const reportState = (force = false) => {
    if (!player) return;
    const now = state();
    const key = `${now.muted}/${now.paused}`;
    if (!force && key === last) return;
    last = key;
    send({ kind: 'state', ...now });
  };
  const run = (command: PlayerCommand) => {
    if (!player) {
      waiting.push(command);
      return;
    }
    try {
      if (command.cmd === 'setMuted') player.setMuted(command.value);
      else if (command.cmd === 'play') player.play?.();
      else player.pause?.();
    } catch (error) {
      console.error(`Player ${command.cmd} failed:`, error);
    }
    reportState();
  };

  window.addEventListener('message', (event) => {
    if (event.source !== window.parent || event.origin !== app) return;
    const command = readCommand(event.data);
    if (command) run(command);
  });

  const Twitch = window.Twitch;
  // The page's HTML ran the player script before this one: without it, it did not load.
  if (!Twitch) return say('The stream player could not be loaded.');
  try {
    player = new Twitch.Player('player', {
      channel,
      parent: ['localhost'],
      muted: true,
      autoplay: true,
      width: '100%',
      height: '100%',
    });
  } catch (error) {
    console.error('Player creation failed:', error);
    return;
  }
  const made = player;
  for (const event of RELAYED_EVENTS) {
    const name = (Twitch.Player as unknown as Record<string, unknown>)[event];
    try {
      made.addEventListener?.(typeof name === 'string' ? name : EVENT_NAMES[event], () => {
        const now = state();
        last = `${now.muted}/${now.paused}`;
        send({ kind: 'event', event, ...now });
      });
    } catch (error) {
      console.error('Player addEventListener failed:', error);
    }
  }
  const now = state();
  last = `${now.muted}/${now.paused}`;
  send({ kind: 'created', ...now });
  for (const command of waiting.splice(0)) run(command);
  setInterval(() => reportState(), STATE_POLL_MS);
}

start();
