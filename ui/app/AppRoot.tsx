import { useSyncExternalStore } from 'react';
import { SignInScreen, useAuth } from '../auth';
import { StreamProvider } from '../workspace';
import type { MainLayout as MainLayoutComponent } from './MainLayout';

// The workspace (grid, players, chat, drag and drop) is a chunk of its own so the first script
// stays small. Its fetch starts with the page, beside the session check, so it is ready by the
// time a sign-in completes. It is not a lazy component under Suspense: a boundary that showed its
// fallback holds the content back for 300 ms once it is ready, which a start signed in would pay.
let MainLayout: typeof MainLayoutComponent | null = null;
const arrived = new Set<() => void>();
import('./MainLayout').then(
  (module) => {
    MainLayout = module.MainLayout;
    for (const listener of arrived) listener();
  },
  (error: unknown) => console.error('The workspace could not be loaded:', error),
);
const subscribe = (listener: () => void) => {
  arrived.add(listener);
  return () => arrived.delete(listener);
};
const loadedLayout = () => MainLayout;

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
  const Layout = useSyncExternalStore(subscribe, loadedLayout);
  // Should the chunk still be on its way, the sign-in screen simply stays a moment longer.
  if (!isAuthenticated || !Layout) return <SignInScreen />;
  return <Layout />;
}
