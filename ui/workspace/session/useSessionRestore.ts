import { useEffect, useLayoutEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { useAppService } from '../../lib/appServices';
import { newEntryId, useStreamActions, useStreams } from '../streams/StreamProvider';
import { useWorkspaceView, useWorkspaceViewStore } from '../view/workspaceView';
import { readSavedSession, restoredFocus, restoredStreamSet, saveSession, sessionOf, type SavedSessionRead } from './savedSession';

const NOTHING_READ: SavedSessionRead = { found: 'nothing' };

/**
 * Brings back the signed-in user's saved streams (and the focus among them) when the workspace first
 * shows for them in this run, and saves the open streams (with the focus and the followed panel's
 * state) on every change from then on.
 * Answers the followed panel's open state, which starts as it was saved.
 */
export function useSessionRestore(userId: string | null): [boolean, Dispatch<SetStateAction<boolean>>] {
  const streams = useStreams();
  // A session comes back once, when the app starts signed in, not at every sign-in of the same run.
  const restoredUsers = useAppService('restoredUsers');
  const view = useWorkspaceViewStore();
  const { focusedId } = useWorkspaceView();
  const [read] = useState<SavedSessionRead>(() =>
    userId !== null && !restoredUsers.has(userId) && streams.streams.length === 0 ? readSavedSession(userId) : NOTHING_READ,
  );
  const pending = read.found === 'session' ? read.session : null;
  const [followedOpen, setFollowedOpen] = useState(pending?.followedOpen ?? false);
  // Until the restored streams are in place (or, when the stored session could not be read, until
  // the user opens a stream), the empty set must not be saved over what is stored.
  const awaiting = useRef(read.found === 'unreadable');
  const { restoreStreams } = useStreamActions();

  useLayoutEffect(() => {
    if (userId === null) return;
    restoredUsers.add(userId);
    if (pending && pending.streams.length > 0) {
      const restored = restoredStreamSet(pending, newEntryId);
      awaiting.current = restoreStreams(restored);
      const focused = restoredFocus(pending, restored);
      if (awaiting.current && focused !== null) view.focusStream(focused);
    }
  }, [userId, pending, restoreStreams, restoredUsers, view]);

  useEffect(() => {
    if (userId === null) return;
    if (awaiting.current) {
      if (streams.streams.length === 0) return;
      awaiting.current = false;
    }
    saveSession(userId, sessionOf(streams, { focusedId, followedOpen }));
  }, [userId, streams, focusedId, followedOpen]);

  return [followedOpen, setFollowedOpen];
}
