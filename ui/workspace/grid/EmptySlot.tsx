import { memo } from 'react';
import { PlusIcon } from '../icons';

export const EmptySlot = memo(function EmptySlot({ order }: { order: number }) {
  return (
    <div
      style={{ order }}
      className="flex flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-zinc-700 bg-zinc-800/50 text-zinc-400"
      data-testid="empty-slot"
    >
      <PlusIcon size={32} className="text-zinc-600" />
      <span className="text-sm">Add a channel</span>
    </div>
  );
});
