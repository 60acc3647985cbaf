import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { scriptedSession } from '../auth/testing';
import { withServices } from '../lib/testing/services';
import { AppRoot, WORKSPACE_FAILED_TEXT } from './AppRoot';
import { WorkspaceChunk } from './workspaceChunk';

/** A scripted session and the step that signs it in. */
function signedOutSession() {
  const { session, set } = scriptedSession();
  const signIn = () => set({ isAuthenticated: true, user: { id: 'me', login: 'me', display_name: 'Me', profile_image_url: '' } });
  return { session, signIn };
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
  const { session, signIn } = signedOutSession();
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
  const { session, signIn } = signedOutSession();
  const { chunk, settle } = pendingChunk();
  render(<AppRoot />, { wrapper: withServices({ session, workspaceChunk: chunk }) });
  await act(async () => settle().resolve(() => <main>the workspace</main>));
  expect(signInShown()).toBe(true);
  signIn();
  expect(screen.getByRole('main').textContent).toBe('the workspace');
  expect(screen.queryByRole('alert')).toBeNull();
});
