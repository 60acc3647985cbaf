import { useCallback, useState } from 'react';
import { ChatPanel } from '../chat/ChatPanel';
import { StreamGrid } from '../workspace/grid/StreamGrid';
import { FoldAllCommands } from '../workspace/settings/LayoutControls';
import { AppHeader } from './AppHeader';
import { FollowedPanel } from './followed/FollowedPanel';

// The grid is handed the chat from here, so the workspace never imports chat.
const renderChat = (broadcasterId: string, compact: boolean) => (
  <ChatPanel broadcasterId={broadcasterId} compact={compact} />
);

export function MainLayout() {
  const [showFollowed, setShowFollowed] = useState(false);
  const toggleFollowed = useCallback(() => setShowFollowed((open) => !open), []);
  const closeFollowed = useCallback(() => setShowFollowed(false), []);
  return (
    <div className="flex h-screen flex-col bg-zinc-900">
      <FoldAllCommands />
      <AppHeader showFollowed={showFollowed} onToggleFollowed={toggleFollowed} />
      <div className="flex min-h-0 flex-1 overflow-hidden">
        <FollowedPanel isOpen={showFollowed} onClose={closeFollowed} />
        <StreamGrid renderChat={renderChat} />
      </div>
    </div>
  );
}
