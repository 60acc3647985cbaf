import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { setTokenOwner } from '../lib/request';
import { SignedInUserContext, type SignedInUser } from '../lib/signedInUser';
import { AuthSession, type AuthState, type DeviceCodeState, type UserInfo } from './session';

export type { AuthState, DeviceCodeState, UserInfo };

export interface AuthContextValue extends AuthState {
  deviceCodeState: DeviceCodeState | null;
  /** A line for the sign-in screen (the service cannot be reached, a sign-out that failed), or null. */
  notice: string | null;
  login: () => void;
  logout: () => void;
  cancelDeviceCodeFlow: () => void;
}

const AuthContext = createContext<AuthContextValue | null>(null);

export interface AuthProviderProps {
  children?: ReactNode;
  /** Called wherever the session drops credentials (the shell resets the emote cache here). */
  onCredentialsCleared?: () => void;
  /** Test hook: a session built elsewhere. */
  session?: AuthSession;
}

export function AuthProvider({ children, onCredentialsCleared, session: given }: AuthProviderProps) {
  const clearedRef = useRef(onCredentialsCleared);
  clearedRef.current = onCredentialsCleared;
  const [session] = useState(() => given ?? new AuthSession({ onCredentialsCleared: () => clearedRef.current?.() }));
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);

  useEffect(() => {
    // Every API request of the page takes its token from this session from now on.
    const release = setTokenOwner(session);
    void session.restoreSession();
    return release;
  }, [session]);

  const value = useMemo<AuthContextValue>(
    () => ({
      isAuthenticated: snapshot.isAuthenticated,
      accessToken: snapshot.accessToken,
      user: snapshot.user,
      deviceCodeState: snapshot.deviceCodeState,
      notice: snapshot.notice,
      login: session.login,
      logout: session.logout,
      cancelDeviceCodeFlow: session.cancelDeviceCodeFlow,
    }),
    [snapshot, session],
  );
  // The features that act for the user see only who is signed in, and re-render only when that changes.
  const signedIn = useMemo<SignedInUser>(() => ({ accessToken: snapshot.accessToken, user: snapshot.user }), [snapshot.accessToken, snapshot.user]);
  return (
    <AuthContext.Provider value={value}>
      <SignedInUserContext.Provider value={signedIn}>{children}</SignedInUserContext.Provider>
    </AuthContext.Provider>
  );
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within an AuthProvider');
  return value;
}
