import { useMemo, useSyncExternalStore } from 'react';
import { useAppService } from '../lib/appServices';
import type { AuthSession, AuthState, DeviceCodeState } from './session';

export type { AuthState, DeviceCodeState };
export type { UserInfo } from '../lib/signedInUser';

declare module '../lib/appServices' {
  interface AppServices {
    /** The authorization session: sign-in, sign-out, and the one home of the tokens. */
    session?: AuthSession;
  }
}

export interface AuthValue extends AuthState {
  deviceCodeState: DeviceCodeState | null;
  /** A line for the sign-in screen (the service cannot be reached, a sign-out that failed), or null. */
  notice: string | null;
  login: () => void;
  logout: () => void;
  cancelDeviceCodeFlow: () => void;
}

/** The session as the sign-in screen and the header see it: who is signed in, the sign-in under way, and the actions. */
export function useAuth(): AuthValue {
  const session = useAppService('session');
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);
  return useMemo(
    () => ({
      isAuthenticated: snapshot.isAuthenticated,
      user: snapshot.user,
      deviceCodeState: snapshot.deviceCodeState,
      notice: snapshot.notice,
      login: session.login,
      logout: session.logout,
      cancelDeviceCodeFlow: session.cancelDeviceCodeFlow,
    }),
    [snapshot, session],
  );
}
