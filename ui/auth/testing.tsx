import { act } from '@testing-library/react';
import type { AuthSession, SessionSnapshot } from './session';

/**
 * For tests: a session whose snapshot and token the test sets, with only what the screens, the
 * hooks and the service client call of it. `set` tells the listeners, as a sign-in or sign-out would.
 */
export function scriptedSession() {
  const listeners = new Set<() => void>();
  let snapshot: SessionSnapshot = { isAuthenticated: false, user: null, deviceCodeState: null, notice: null };
  let token: string | null = null;
  const session = {
    getSnapshot: () => snapshot,
    signedInUser: () => snapshot.user,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    currentToken: () => (snapshot.isAuthenticated ? token : null),
    tokenOf: (userId: string) => (snapshot.user?.id === userId ? token : null),
    renewToken: async () => null,
    login: () => {},
    logout: () => {},
    cancelDeviceCodeFlow: () => {},
  };
  const set = (patch: Partial<SessionSnapshot>, nextToken: string | null = token) =>
    act(() => {
      snapshot = { ...snapshot, ...patch };
      token = nextToken;
      for (const listener of listeners) listener();
    });
  return { session: session as unknown as AuthSession, set };
}
