import { useCallback } from 'react';
import { SignedInNotice, useAuth } from '../auth';
import { FollowedPanel } from '../channels';
import { ChatPanel } from '../chat';
import { FoldAllCommands, KeyboardControl, StreamGrid, useSessionRestore } from '../workspace';
import { AppHeader } from './AppHeader';
import { useOpenStreams } from './openStreams';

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
  const streams = useOpenStreams();
  return (
    <div className="flex h-screen flex-col bg-zinc-900">
      <FoldAllCommands />
      <KeyboardControl />
      <AppHeader showFollowed={showFollowed} onToggleFollowed={toggleFollowed} streams={streams} />
      <SignedInNotice />
      <div className="flex min-h-0 flex-1 overflow-hidden">
        <FollowedPanel isOpen={showFollowed} onClose={closeFollowed} streams={streams} />
        <StreamGrid renderChat={renderChat} />
      </div>
    </div>
  );
}
