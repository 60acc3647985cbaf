// Placeholder: the chat panel replaces this file.
export function ChatPanel(_props: { broadcasterId: string; compact?: boolean }) {
  return <section data-placeholder="chat-panel" className="h-full bg-zinc-900" />;
}
