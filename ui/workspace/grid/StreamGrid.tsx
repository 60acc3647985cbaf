// Placeholder: the stream grid replaces this file.
import type { ReactNode } from 'react';

export interface ChatSlot {
  /** Renders the chat of one tile; the shell passes the chat panel in, so the workspace never imports chat. */
  (broadcasterId: string, compact: boolean): ReactNode;
}

export function StreamGrid(_props: { renderChat: ChatSlot }) {
  return <main data-placeholder="stream-grid" className="flex-1" />;
}
