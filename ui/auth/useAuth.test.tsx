import { act, render, renderHook, screen } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { AppServicesProvider } from '../lib/appServices';
import { useSignedInUser } from '../lib/signedInUser';
import { clientWithToken, withServices } from '../lib/testing/services';
import { useAuth } from './useAuth';
import { SignedInNotice } from './SignedInNotice';
import { NOTICE_NOT_SAVED } from './session';
import { scriptedSession } from './testing';

it.each<[string, () => unknown, string]>([
  ['useAuth', () => useAuth(), "useAppService('session') must be used within an AppServicesProvider"],
  ['useSignedInUser', () => useSignedInUser(), "useAppService('signedIn') must be used within an AppServicesProvider"],
])('%s fails outside the services provider with a clear message, and in one without its service', (_name, hook, message) => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => renderHook(hook)).toThrow(message);
  expect(() => renderHook(hook, { wrapper: ({ children }) => <AppServicesProvider services={{}}>{children}</AppServicesProvider> })).toThrow(
    /^The AppServicesProvider has no (session|signedIn) service$/,
  );
  vi.restoreAllMocks();
});

const ME = { id: 'me', display_name: 'Me', profile_image_url: '' };

it('tells the other features who is signed in, and gives the token to the service client alone', async () => {
  function Reader() {
    const user = useSignedInUser();
    return <p data-testid="reader">{user?.id ?? 'nobody'}</p>;
  }
  const { session, set } = scriptedSession();
  const send = vi.fn(async () => ({}));
  const api = clientWithToken(send, () => session.currentToken());
  render(<Reader />, { wrapper: withServices({ session, signedIn: session, api }) });
  expect(screen.getByTestId('reader').textContent).toBe('nobody');
  await expect(api.request('/users')).rejects.toMatchObject({ status: 401, message: 'Not signed in' });
  expect(send).not.toHaveBeenCalled();

  set({ isAuthenticated: true, user: ME }, 'tok-1');
  expect(screen.getByTestId('reader').textContent).toBe('me');
  await api.request('/users');
  expect(send).toHaveBeenLastCalledWith('tok-1', '/users', {});

  set({ isAuthenticated: false, user: null }, null);
  expect(screen.getByTestId('reader').textContent).toBe('nobody');
});

it('shows a sign-in that could not be saved in the workspace until it is saved or closed', () => {
  const { session, set } = scriptedSession();
  render(<SignedInNotice />, { wrapper: withServices({ session }) });
  const shown = () => screen.queryByTestId('signed-in-notice')?.textContent ?? null;
  set({ isAuthenticated: false, notice: "Can't reach Twitch" });
  expect(shown()).toBeNull();
  set({ isAuthenticated: true, user: ME, notice: NOTICE_NOT_SAVED }, 't');
  expect(shown()).toContain('Signed in, but the sign-in could not be saved \u2014 you will need to sign in again next time');
  set({ notice: null });
  expect(shown()).toBeNull();
  set({ notice: NOTICE_NOT_SAVED });
  act(() => screen.getByRole('button', { name: 'Close notice' }).click());
  expect(shown()).toBeNull();
});
