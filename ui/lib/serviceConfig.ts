/** Where the page reaches the streaming service; fixed when the UI is built. */
export interface ServiceSettings {
  /** REST API root, including the `/helix` base path. */
  apiBase: string;
  /** OAuth host (device and token endpoints). */
  identityBase: string;
  /** EventSub WebSocket endpoint. */
  eventSubUrl: string;
  /** The embeddable player's script. */
  playerScriptUrl: string;
  /** Image CDN (emotes, default profile pictures). */
  cdnBase: string;
  /** The public client id, sent as `Client-Id` and `client_id`. Never log it. */
  clientId: string;
}

declare const __QV_SERVICE__: ServiceSettings;

export const SERVICE: Readonly<ServiceSettings> = Object.freeze({ ...__QV_SERVICE__ });
