import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import type { AuthSession } from '../auth';
import { withServices } from '../lib/testing/services';
import { AppRoot, WORKSPACE_FAILED_TEXT } from './AppRoot';
import { WorkspaceChunk } from './workspaceChunk';

/** A session whose snapshot the test sets: only what the screens read of it. */
function scriptedSession() {
  const listeners = new Set<() => void>();
  let snapshot: ReturnType<AuthSession['getSnapshot']> = { isAuthenticated: false, user: null, deviceCodeState: null, notice: null };
  const session = {
    getSnapshot: () => snapshot,
    signedInUser: () => snapshot.user,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    login: () => {},
    logout: () => {},
    cancelDeviceCodeFlow: () => {},
  };
  const signIn = () =>
    act(() => {
      snapshot = { ...snapshot, isAuthenticated: true, user: { id: 'me', login: 'me', display_name: 'Me', profile_image_url: '' } };
      for (const listener of listeners) listener();
    });
  return { session: session as unknown as AuthSession, signIn };
}

/** A chunk whose import the test settles. */
function pendingChunk() {
  let settle: { resolve: (layout: () => React.JSX.Element) => void; reject: (error: Error) => void } | null = null;
  const reloadPage = vi.fn();
  const chunk = new WorkspaceChunk(() => new Promise((resolve, reject) => (settle = { resolve, reject })), reloadPage);
  chunk.load();
  return { chunk, reloadPage, settle: () => settle! };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const signInShown = () => screen.queryByRole('button', { name: /Login with Twitch/ }) !== null;

it.each([
  ['signed in before the chunk failed', true],
  ['signing in after the chunk failed', false],
])('says the workspace could not be loaded and offers Reload, %s', async (_name, signInFirst) => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const { session, signIn } = scriptedSession();
  const { chunk, reloadPage, settle } = pendingChunk();
  render(<AppRoot />, { wrapper: withServices({ session, workspaceChunk: chunk }) });
  if (signInFirst) signIn();
  // No loading screen: the sign-in screen stays while the chunk is on its way.
  expect(signInShown()).toBe(true);
  await act(async () => settle().reject(new TypeError('Importing a module script failed.')));
  // Signed out, the sign-in screen stays usable.
  if (!signInFirst) expect(signInShown()).toBe(true);
  if (!signInFirst) signIn();
  expect(screen.getByRole('alert').textContent).toContain(WORKSPACE_FAILED_TEXT);
  expect(signInShown()).toBe(false);
  fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
  expect(reloadPage).toHaveBeenCalledTimes(1);
});

it('shows the workspace once both the sign-in and the chunk are there', async () => {
  const { session, signIn } = scriptedSession();
  const { chunk, settle } = pendingChunk();
  render(<AppRoot />, { wrapper: withServices({ session, workspaceChunk: chunk }) });
  await act(async () => settle().resolve(() => <main>the workspace</main>));
  expect(signInShown()).toBe(true);
  signIn();
  expect(screen.getByRole('main').textContent).toBe('the workspace');
  expect(screen.queryByRole('alert')).toBeNull();
});
