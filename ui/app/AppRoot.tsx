import { useSyncExternalStore } from 'react';
import { SignInScreen, useAuth } from '../auth';
import { useAppService } from '../lib/appServices';
import { StreamProvider } from '../workspace';
import type { WorkspaceChunk } from './workspaceChunk';

/** The page: the open streams (kept across signing out and in), and the screen for who is signed in. */
export function AppRoot() {
  return (
    <StreamProvider>
      <Screen />
    </StreamProvider>
  );
}

export const WORKSPACE_FAILED_TEXT = 'QuorVista could not load its workspace.';

/** The main layout while signed in, else the sign-in screen; there is no loading screen. */
function Screen() {
  const { isAuthenticated } = useAuth();
  const chunk = useAppService('workspaceChunk');
  const workspace = useSyncExternalStore(chunk.subscribe, chunk.getState);
  if (!isAuthenticated) return <SignInScreen />;
  if (workspace.status === 'failed') return <WorkspaceFailed chunk={chunk} />;
  // Should the chunk still be on its way, the sign-in screen simply stays a moment longer.
  if (workspace.status === 'loading') return <SignInScreen />;
  return <workspace.Layout />;
}

/** Signed in, but the workspace's script did not come: said, with a way to try again. */
function WorkspaceFailed({ chunk }: { chunk: WorkspaceChunk }) {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-4 bg-zinc-900 p-8 text-center" role="alert">
      <p className="text-lg font-medium text-white">{WORKSPACE_FAILED_TEXT}</p>
      <p className="text-sm text-zinc-400">Your sign-in and your streams are kept. Reload to try again.</p>
      <button
        type="button"
        className="rounded-lg bg-purple-600 px-6 py-2 font-semibold text-white transition-colors hover:bg-purple-700"
        onClick={chunk.reloadPage}
      >
        Reload
      </button>
    </div>
  );
}
