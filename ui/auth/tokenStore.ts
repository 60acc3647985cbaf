import * as host from '../lib/hostCommands';
import type { StoredTokens, TokenName } from '../lib/hostCommands';

export type { StoredTokens, TokenName };

/**
 * The two OAuth tokens live in the platform's credential store, reached through host commands.
 * Nothing is kept here: the session holds what it last read or wrote.
 */
export const ACCESS_TOKEN_KEY = 'twitch_access_token';
export const REFRESH_TOKEN_KEY = 'twitch_refresh_token';

const TOKEN_NAMES: readonly TokenName[] = [ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY];

function asToken(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/**
 * Older versions kept the tokens in local storage. Each value found there is
 * written to the credential store and only then removed from local storage, so
 * a store that refuses the write loses nothing.
 */
async function moveLegacyTokens(): Promise<void> {
  let storage: Storage;
  try {
    storage = window.localStorage;
  } catch {
    return;
  }
  for (const name of TOKEN_NAMES) {
    const value = storage.getItem(name);
    if (value === null) continue;
    try {
      if (value !== '') await host.writeToken({ name, value });
      storage.removeItem(name);
    } catch (error) {
      console.error('Could not move stored token:', error);
    }
  }
}

/** Moves old local-storage values into the store, then reads both tokens (none when the store cannot answer). */
export async function readTokens(): Promise<StoredTokens> {
  await moveLegacyTokens();
  try {
    const stored: Partial<StoredTokens> | null = await host.readTokens();
    return { twitch_access_token: asToken(stored?.twitch_access_token), twitch_refresh_token: asToken(stored?.twitch_refresh_token) };
  } catch (error) {
    console.error('Could not read stored tokens:', error);
    return { twitch_access_token: null, twitch_refresh_token: null };
  }
}

/** Stores one token; false when the store refused or did not answer (the page carries on with its copy). */
export async function writeToken(name: TokenName, value: string): Promise<boolean> {
  try {
    await host.writeToken({ name, value });
    return true;
  } catch (error) {
    console.error('Could not store token:', error);
    return false;
  }
}

/** Removes tokens from the store; false when the store refused (the page forgets its copy either way). */
export async function removeTokens(names: readonly TokenName[]): Promise<boolean> {
  try {
    await host.removeTokens({ names: [...names] });
    return true;
  } catch (error) {
    console.error('Could not remove stored tokens:', error);
    return false;
  }
}

// A sign-out whose removal the store refused must not sign the user back in at the next start: this
// mark (no secret, so page storage is fine) makes the next start remove the tokens before using them.
const REMOVAL_PENDING_KEY = 'quorvista_token_removal_pending';

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function markRemovalPending(): void {
  pageStorage()?.setItem(REMOVAL_PENDING_KEY, '1');
}

export function clearRemovalPending(): void {
  pageStorage()?.removeItem(REMOVAL_PENDING_KEY);
}

export function isRemovalPending(): boolean {
  return pageStorage()?.getItem(REMOVAL_PENDING_KEY) === '1';
}
