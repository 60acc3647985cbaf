import { act, render, renderHook, screen } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { currentAccessToken } from '../lib/request';
import { useSignedInUser } from '../lib/signedInUser';
import { AuthProvider, useAuth } from './AuthProvider';
import { SignedInNotice } from './SignedInNotice';
import { NOTICE_NOT_SAVED } from './session';
import type { AuthSession, SessionSnapshot } from './session';

it.each([
  ['useAuth', () => useAuth(), 'useAuth must be used within an AuthProvider'],
  ['useSignedInUser', () => useSignedInUser(), 'useSignedInUser must be used within an AuthProvider'],
])('%s fails outside its provider with a clear message', (_name, hook, message) => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => renderHook(hook)).toThrow(message);
  vi.restoreAllMocks();
});

/** A session whose snapshot the test sets; only what the provider calls. */
function scriptedSession() {
  const listeners = new Set<() => void>();
  let snapshot: SessionSnapshot = { isAuthenticated: false, accessToken: null, user: null, deviceCodeState: null, notice: null };
  const session = {
    getSnapshot: () => snapshot,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    restoreSession: async () => {},
    currentToken: () => (snapshot.isAuthenticated ? snapshot.accessToken : null),
    renewToken: async () => null,
    login: () => {},
    logout: () => {},
    cancelDeviceCodeFlow: () => {},
  };
  const set = (patch: Partial<SessionSnapshot>) =>
    act(() => {
      snapshot = { ...snapshot, ...patch };
      for (const listener of listeners) listener();
    });
  return { session: session as unknown as AuthSession, set };
}

it('tells the other features who is signed in, through the shared layer only', () => {
  function Reader() {
    const { accessToken, user } = useSignedInUser();
    return <p data-testid="reader">{`${accessToken}|${user?.id}|${currentAccessToken()}`}</p>;
  }
  const { session, set } = scriptedSession();
  const { unmount } = render(
    <AuthProvider session={session}>
      <Reader />
    </AuthProvider>,
  );
  expect(screen.getByTestId('reader').textContent).toBe('null|undefined|null');

  set({ isAuthenticated: true, accessToken: 'tok-1', user: { id: 'me', display_name: 'Me', profile_image_url: '' } });
  expect(screen.getByTestId('reader').textContent).toBe('tok-1|me|tok-1');

  set({ isAuthenticated: false, accessToken: null, user: null });
  expect(screen.getByTestId('reader').textContent).toBe('null|undefined|null');

  set({ isAuthenticated: true, accessToken: 'tok-2', user: { id: 'me', display_name: 'Me', profile_image_url: '' } });
  unmount();
  // Requests made after the provider went away act for nobody.
  expect(currentAccessToken()).toBeNull();
});

it('shows a sign-in that could not be saved in the workspace until it is saved or closed', () => {
  const { session, set } = scriptedSession();
  render(
    <AuthProvider session={session}>
      <SignedInNotice />
    </AuthProvider>,
  );
  const shown = () => screen.queryByTestId('signed-in-notice')?.textContent ?? null;
  const me = { id: 'me', display_name: 'Me', profile_image_url: '' };
  set({ isAuthenticated: false, notice: 'Can\'t reach Twitch' });
  expect(shown()).toBeNull();
  set({ isAuthenticated: true, accessToken: 't', user: me, notice: NOTICE_NOT_SAVED });
  expect(shown()).toContain('Signed in, but the sign-in could not be saved \u2014 you will need to sign in again next time');
  set({ notice: null });
  expect(shown()).toBeNull();
  set({ notice: NOTICE_NOT_SAVED });
  act(() => screen.getByRole('button', { name: 'Close notice' }).click());
  expect(shown()).toBeNull();
});
