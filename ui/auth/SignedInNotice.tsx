import { useState } from 'react';
import { useAuth } from './useAuth';

/**
 * A line under the header while signed in (the sign-in could not be saved), until it no longer
 * holds or the user closes it.
 */
export function SignedInNotice() {
  const { isAuthenticated, notice } = useAuth();
  const [closed, setClosed] = useState<string | null>(null);
  if (!isAuthenticated || !notice || closed === notice) return null;
  return (
    <div
      className="flex items-center justify-between gap-3 border-b border-amber-700/60 bg-amber-950/60 px-4 py-2 text-sm text-amber-100"
      role="status"
      data-testid="signed-in-notice"
    >
      <span>{notice}</span>
      <button type="button" className="rounded px-2 text-amber-200 hover:bg-amber-900" onClick={() => setClosed(notice)} aria-label="Close notice">
        {'\u00d7'}
      </button>
    </div>
  );
}
