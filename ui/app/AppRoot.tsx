import { lazy, Suspense } from 'react';
import { SignInScreen, useAuth } from '../auth';
import { StreamProvider } from '../workspace';

// The workspace (grid, players, chat, drag and drop) is a chunk of its own so the first script
// stays small. Its fetch starts with the page, beside the session check, so it is ready by the
// time a sign-in completes.
const mainLayoutModule = import('./MainLayout');
const MainLayout = lazy(() => mainLayoutModule.then((m) => ({ default: m.MainLayout })));

/** The page: the open streams (kept across signing out and in), and the screen for who is signed in. */
export function AppRoot() {
  return (
    <StreamProvider>
      <Screen />
    </StreamProvider>
  );
}

/** The main layout while signed in, else the sign-in screen; there is no loading screen. */
function Screen() {
  const { isAuthenticated } = useAuth();
  if (!isAuthenticated) return <SignInScreen />;
  // Should the chunk still be on its way, the sign-in screen simply stays a moment longer.
  return (
    <Suspense fallback={<SignInScreen />}>
      <MainLayout />
    </Suspense>
  );
}
