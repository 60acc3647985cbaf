// Written by scripts/host-commands.mjs from host/commands.json, the one description of the host's
// commands: change that file, then run `node scripts/host-commands.mjs` (`make test-host` fails while
// this file differs from what it gives).
import { callHost } from './host';

/** Why a host command failed, as the host names it (`HostError.code`). */
export type HostErrorCode = 'invalid_argument' | 'not_allowed' | 'not_found' | 'unavailable' | 'system' | 'failed';

export type TokenName = 'twitch_access_token' | 'twitch_refresh_token';

export interface StoredTokens {
  twitch_access_token: string | null;
  twitch_refresh_token: string | null;
}

export interface NetworkStats {
  bytes_in: number;
  bytes_out: number;
  process_name: string;
}

/** Each command's arguments and result. */
export interface HostCommands {
  read_tokens: { args: Record<string, never>; result: StoredTokens };
  write_token: { args: { name: TokenName; value: string }; result: null };
  remove_tokens: { args: { names: TokenName[] }; result: null };
  get_all_network_stats: { args: Record<string, never>; result: NetworkStats[] };
  show_view_choices: { args: { show_badges: boolean; show_timestamps: boolean }; result: null };
  'plugin:opener|open_url': { args: { url: string; with?: string }; result: null };
}

// The typed calls. Each resolves with the command's result or rejects with a HostError: one of the codes
// named with the command, or one of the bridge's own (not_allowed, not_found, failed; unavailable when there
// is no host).

/** Both tokens from the credential store; null for one it does not hold. Fails with unavailable. */
export function readTokens(): Promise<StoredTokens> {
  return callHost('read_tokens', {}) as Promise<StoredTokens>;
}

/** Stores one token, replacing the one of that name. Fails with invalid_argument, unavailable. */
export function writeToken(args: HostCommands['write_token']['args']): Promise<null> {
  return callHost('write_token', args) as Promise<null>;
}

/**
 * Removes the named tokens; every name is checked before anything is removed, and one that is not there is
 * no error. Fails with invalid_argument, unavailable.
 */
export function removeTokens(args: HostCommands['remove_tokens']['args']): Promise<null> {
  return callHost('remove_tokens', args) as Promise<null>;
}

/**
 * Running byte totals of the application's processes that have moved anything, each named "name.pid". Fails
 * with system.
 */
export function getAllNetworkStats(): Promise<NetworkStats[]> {
  return callHost('get_all_network_stats', {}) as Promise<NetworkStats[]>;
}

/**
 * Tells the host what the chat lines show, for the check marks of View → Show Badges and Show Timestamps:
 * the page calls it at start and at every change (the menu never marks a choice by itself). Fails with
 * invalid_argument.
 */
export function showViewChoices(args: HostCommands['show_view_choices']['args']): Promise<null> {
  return callHost('show_view_choices', args) as Promise<null>;
}

/**
 * Opens a URL the grants allow in the default browser, or with the installed application `with` names. Fails
 * with invalid_argument, not_allowed, not_found, system.
 */
export function openUrl(args: HostCommands['plugin:opener|open_url']['args']): Promise<null> {
  return callHost('plugin:opener|open_url', args) as Promise<null>;
}
