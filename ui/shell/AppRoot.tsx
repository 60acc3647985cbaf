import { useAuth } from '../auth/AuthProvider';
import { SignInScreen } from '../auth/SignInScreen';
import { MainLayout } from './MainLayout';

/** The main layout while signed in, else the sign-in screen; there is no loading screen. */
export function AppRoot() {
  const { isAuthenticated } = useAuth();
  return isAuthenticated ? <MainLayout /> : <SignInScreen />;
}
