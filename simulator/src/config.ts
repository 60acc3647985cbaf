import { readFileSync } from 'node:fs';

const portsJson = JSON.parse(readFileSync(new URL('../ports.json', import.meta.url), 'utf8')) as {
  host: string;
  api: number;
  identity: number;
  eventsub: number;
  eventsubCell: number;
  player: number;
  cdn: number;
  control: number;
  clientId: string;
};

export type HostName = 'api' | 'identity' | 'eventsub' | 'player' | 'cdn';
/** `eventsubCell` is a second EventSub listener, standing for another cell of the service. */
export type PortName = HostName | 'eventsubCell' | 'control';
export type Ports = Record<PortName, number>;

/** The addresses of the simulator's listeners, once it has started. */
export interface Urls {
  api: string;
  identity: string;
  eventsub: string;
  /** The EventSub listener of another cell: where `session_reconnect` sends a client by default. */
  eventsubCell: string;
  playerScript: string;
  player: string;
  cdn: string;
  control: string;
}

export const HOST = portsJson.host;
export const DEFAULT_PORTS: Ports = {
  api: portsJson.api,
  identity: portsJson.identity,
  eventsub: portsJson.eventsub,
  eventsubCell: portsJson.eventsubCell,
  player: portsJson.player,
  cdn: portsJson.cdn,
  control: portsJson.control,
};
/** The simulator's registered client id: 30 lower-case letters and digits, like a real one. */
export const SIM_CLIENT_ID: string = portsJson.clientId;

/** The scopes the app asks for; minted tokens carry these unless told otherwise. */
export const APP_SCOPES = ['user:read:follows', 'user:read:chat', 'user:write:chat', 'user:read:emotes'];

export interface SimulatorOptions {
  ports?: Partial<Ports>;
  seed?: number;
  autoApproveSeconds?: number;
  chatRate?: number;
  deviceInterval?: number;
  deviceExpiresIn?: number;
  accessTokenTtl?: number;
  timeScale?: number;
  /** Viewer counts of live channels drift by about this many percent a minute (0 = still). */
  viewerDrift?: number;
  /** What a poll of a denied or expired device code answers (see DeviceEndAnswers). */
  deviceEndAnswers?: DeviceEndAnswers;
  /** Write a line per listener on start (the CLI does). */
  quiet?: boolean;
}

/**
 * The service documents neither denial nor expiry of a device code: `invalid_device_code` answers
 * both with "invalid device code", as it most plausibly does; `rfc8628` answers "access_denied" and
 * "expired_token".
 */
export type DeviceEndAnswers = 'invalid_device_code' | 'rfc8628';

export interface ResolvedOptions {
  seed: number;
  autoApproveSeconds: number;
  chatRate: number;
  deviceInterval: number;
  deviceExpiresIn: number;
  accessTokenTtl: number;
  timeScale: number;
  viewerDrift: number;
  deviceEndAnswers: DeviceEndAnswers;
}

export function resolveOptions(o: SimulatorOptions): ResolvedOptions {
  return {
    seed: o.seed ?? 1,
    autoApproveSeconds: o.autoApproveSeconds ?? 0,
    chatRate: clampRate(o.chatRate ?? 0),
    deviceInterval: o.deviceInterval ?? 5,
    deviceExpiresIn: o.deviceExpiresIn ?? 1800,
    accessTokenTtl: o.accessTokenTtl ?? 14400,
    timeScale: o.timeScale ?? 1,
    viewerDrift: Math.max(0, o.viewerDrift ?? 3),
    deviceEndAnswers: o.deviceEndAnswers ?? 'invalid_device_code',
  };
}

export function clampRate(r: number): number {
  if (!Number.isFinite(r) || r < 0) return 0;
  return Math.min(1000, r);
}
