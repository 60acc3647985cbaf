import { useCallback } from 'react';
import { useAuth } from '../auth/useAuth';
import { SignedInNotice } from '../auth/SignedInNotice';
import { ChatPanel } from '../chat/ChatPanel';
import { StreamGrid } from '../workspace/grid/StreamGrid';
import { FoldAllCommands } from '../workspace/settings/LayoutControls';
import { KeyboardControl } from '../workspace/keyboard/KeyboardControl';
import { useSessionRestore } from '../workspace/session/useSessionRestore';
import { AppHeader } from './AppHeader';
import { FollowedPanel } from './followed/FollowedPanel';

// The grid is handed the chat from here, so the workspace never imports chat.
const renderChat = (broadcasterId: string, compact: boolean, channelName: string) => (
  <ChatPanel broadcasterId={broadcasterId} channelName={channelName} compact={compact} />
);

export function MainLayout() {
  const { user } = useAuth();
  // The streams open when the app last closed come back for the same user, the followed panel as it was.
  const [showFollowed, setShowFollowed] = useSessionRestore(user?.id ?? null);
  const toggleFollowed = useCallback(() => setShowFollowed((open) => !open), [setShowFollowed]);
  const closeFollowed = useCallback(() => setShowFollowed(false), [setShowFollowed]);
  return (
    <div className="flex h-screen flex-col bg-zinc-900">
      <FoldAllCommands />
      <KeyboardControl />
      <AppHeader showFollowed={showFollowed} onToggleFollowed={toggleFollowed} />
      <SignedInNotice />
      <div className="flex min-h-0 flex-1 overflow-hidden">
        <FollowedPanel isOpen={showFollowed} onClose={closeFollowed} />
        <StreamGrid renderChat={renderChat} />
      </div>
    </div>
  );
}
