// Placeholder: the followed live channels panel replaces this file.
export function FollowedPanel({ isOpen }: { isOpen: boolean; onClose: () => void }) {
  return isOpen ? <aside data-placeholder="followed-panel" className="w-72 bg-zinc-800" /> : null;
}
