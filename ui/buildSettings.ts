// What the page builds are fixed with: the service's addresses of the chosen flavour, where the
// player page lives, and the Content-Security-Policy of each page (the host sends it with every
// answer of that page; see the page server).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

export interface ServiceSettings {
  apiBase: string;
  identityBase: string;
  eventSubUrl: string;
  playerScriptUrl: string;
  cdnBase: string;
  clientId: string;
  /** Further EventSub listeners a session may be sent to (the simulator's second cell). */
  eventSubExtra?: string[];
}

const CLIENT_ID_PATTERN = /^[a-z0-9]{30}$/;

/**
 * QV_SERVICE picks the flavour: "simulator" (default) talks to the local stand-in on loopback,
 * "twitch" to the real service with the client id from QV_TWITCH_CLIENT_ID.
 */
export function serviceSettings(): ServiceSettings {
  const flavour = process.env.QV_SERVICE || 'simulator';
  if (flavour === 'twitch') {
    const clientId = process.env.QV_TWITCH_CLIENT_ID ?? '';
    if (!CLIENT_ID_PATTERN.test(clientId)) {
      // Never echo the value: it may be a secret pasted by mistake.
      throw new Error('QV_TWITCH_CLIENT_ID must be 30 lower-case letters and digits for the twitch build');
    }
    return {
      apiBase: 'https://api.twitch.tv/helix',
      identityBase: 'https://id.twitch.tv',
      eventSubUrl: 'wss://eventsub.wss.twitch.tv/ws',
      playerScriptUrl: 'https://player.twitch.tv/js/embed/v1.js',
      cdnBase: 'https://static-cdn.jtvnw.net',
      clientId,
    };
  }
  if (flavour !== 'simulator') {
    throw new Error(`QV_SERVICE must be "simulator" or "twitch", not "${flavour}"`);
  }
  const ports = JSON.parse(readFileSync(resolve(import.meta.dirname, '../simulator/ports.json'), 'utf8'));
  if (!CLIENT_ID_PATTERN.test(ports.clientId ?? '')) {
    throw new Error('simulator/ports.json must hold a clientId of 30 lower-case letters and digits');
  }
  const host = `${ports.host}`;
  return {
    apiBase: `http://${host}:${ports.api}/helix`,
    identityBase: `http://${host}:${ports.identity}`,
    eventSubUrl: `ws://${host}:${ports.eventsub}/ws`,
    playerScriptUrl: `http://${host}:${ports.player}/js/embed/v1.js`,
    cdnBase: `http://${host}:${ports.cdn}`,
    clientId: ports.clientId,
    eventSubExtra: [`ws://${host}:${ports.eventsubCell}`],
  };
}

/**
 * The player page's origin: the host serves it on the port after the app page's (1421). A build
 * for a test or benchmark that serves the pages itself may name another with QV_PLAYER_PAGE_ORIGIN.
 */
export function playerPageOrigin(): string {
  const given = process.env.QV_PLAYER_PAGE_ORIGIN;
  if (given === undefined || given === '') return 'http://localhost:1421';
  if (!/^http:\/\/localhost:\d{1,5}$/.test(given)) throw new Error('QV_PLAYER_PAGE_ORIGIN must be http://localhost:<port>');
  return given;
}

/** Scheme, host and port of a URL, as a policy names a source (ws: and wss: included). */
const origin = (url: string) => {
  const u = new URL(url);
  return `${u.protocol}//${u.host}`;
};

/**
 * The app page may run its own scripts only, frame only the player page, talk only to the
 * service's API, identity and EventSub hosts, and show images of its own and of the service's CDN.
 */
export function appPagePolicy(service: ServiceSettings, playerPage: string): string {
  const connect = [origin(service.apiBase), origin(service.identityBase), origin(service.eventSubUrl), ...(service.eventSubExtra ?? []).map(origin)];
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    `img-src 'self' ${origin(service.cdnBase)}`,
    "font-src 'self'",
    // The silent sound the page plays inside the click that adds a stream.
    'media-src data:',
    `connect-src ${[...new Set(connect)].join(' ')}`,
    `frame-src ${playerPage}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
}

/**
 * The player page runs its own relay and the service's player script, frames only the service's
 * player, and is framed only by a page on localhost (the app's). The player script sizes its frame
 * with inline styles.
 */
export function playerPagePolicy(service: ServiceSettings): string {
  const player = origin(service.playerScriptUrl);
  return [
    "default-src 'none'",
    `script-src 'self' ${player}`,
    `frame-src ${player}`,
    "style-src 'self' 'unsafe-inline'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    'frame-ancestors http://localhost:*',
  ].join('; ');
}

/**
 * Writes the page's policy beside it as `content-security-policy`, which the page servers send with
 * its answers. Taken from the build's final settings, so a build that overrides them (a benchmark's
 * simulator on its own ports) gets the policy of its own addresses.
 */
export function policyFile(page: 'app' | 'player'): Plugin {
  let policy = '';
  return {
    name: 'qv-content-security-policy',
    apply: 'build',
    configResolved(config) {
      const service = JSON.parse(String(config.define?.__QV_SERVICE__)) as ServiceSettings;
      const playerPage = JSON.parse(String(config.define?.__QV_PLAYER_PAGE__)) as string;
      policy = page === 'app' ? appPagePolicy(service, playerPage) : playerPagePolicy(service);
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'content-security-policy', source: `${policy}\n` });
    },
  };
}

/**
 * The player page's HTML names the service's player script itself, beside the page's own script,
 * as an embed is written: it comes while the page is read, and the page's script (a module, run once
 * the page is read) finds the player there. Nine frames start at once when a session comes back.
 */
export function playerScriptTag(): Plugin {
  let url = '';
  return {
    name: 'qv-player-script',
    apply: 'build',
    configResolved(config) {
      url = (JSON.parse(String(config.define?.__QV_SERVICE__)) as ServiceSettings).playerScriptUrl;
    },
    transformIndexHtml: () => [{ tag: 'script', attrs: { src: url }, injectTo: 'head' }],
  };
}
