import { useAuth } from '../auth';
import { ChannelSearchBox, type OpenStreams } from '../channels';
import { NetworkIndicator } from '../traffic';
import { FoldAllChatsButton, forgetSavedSession, OrientationButton, StreamStrip, useFoldAllChats } from '../workspace';

function HeartIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M12 21.35l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 3.41.81 4.5 2.09C13.09 3.81 14.76 3 16.5 3 19.58 3 22 5.42 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z" />
    </svg>
  );
}

export interface AppHeaderProps {
  showFollowed: boolean;
  onToggleFollowed: () => void;
  /** The open streams, for the channel search. */
  streams: OpenStreams;
}

export function AppHeader({ showFollowed, onToggleFollowed, streams }: AppHeaderProps) {
  const { user, logout } = useAuth();
  const foldAll = useFoldAllChats();
  return (
    <header className="flex items-center justify-between gap-2 border-b border-zinc-700 bg-zinc-800 px-4 py-3" data-testid="app-header">
      <div className="flex shrink-0 items-center gap-2 lg:gap-4">
        <button
          type="button"
          title="Live Followed Channels"
          aria-pressed={showFollowed}
          data-opens="followed-panel"
          className={`rounded p-2 transition-colors ${
            showFollowed ? 'bg-purple-600 text-white' : 'text-zinc-400 hover:bg-zinc-700 hover:text-white'
          }`}
          onClick={onToggleFollowed}
        >
          <HeartIcon />
        </button>
        {/* The window's title names the app; below 1024 px its room goes to the streams. */}
        <h1 className="hidden text-xl font-bold text-white lg:block">QuorVista</h1>
        <div className="w-32 lg:w-64 [&>div]:!w-full max-lg:[&_input]:!px-2 max-lg:[&_input]:!text-sm">
          <ChannelSearchBox streams={streams} />
        </div>
      </div>
      <StreamStrip />
      <div className="flex shrink-0 items-center gap-1.5 lg:gap-3">
        <div className="flex items-center gap-1">
          <FoldAllChatsButton allFolded={foldAll.allFolded} onToggle={foldAll.toggle} />
          <OrientationButton />
        </div>
        <NetworkIndicator />
        {user && (
          <>
            <img src={user.profile_image_url} alt={user.display_name} title={user.display_name} className="h-8 w-8 rounded-full" />
            <span className="hidden text-sm text-white xl:inline">{user.display_name}</span>
          </>
        )}
        <button
          type="button"
          className="rounded px-2 py-1.5 text-sm text-zinc-300 transition-colors hover:bg-zinc-700 hover:text-white lg:px-3"
          onClick={() => {
            // Signing out forgets the streams that would have come back at the next start.
            if (user) forgetSavedSession(user.id);
            logout();
          }}
        >
          Logout
        </button>
      </div>
    </header>
  );
}
