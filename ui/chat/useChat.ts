import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useAppService } from '../lib/appServices';
import { useSignedInUser } from '../lib/signedInUser';
import { MessageBuffer } from './messageBuffer';
import type { ChatMessage, ChatModeration } from './types';

export interface ChatBinding {
  /**
   * The panel's lines. Their changes render nothing: the panel's list hears them itself
   * (`lines.subscribe`), so a batch of lines costs no render of the panel.
   */
  lines: Pick<MessageBuffer, 'subscribe' | 'getSnapshot'>;
  /** Whether there is any line (renders when that changes). */
  hasMessages: boolean;
  isConnected: boolean;
  error: string | null;
  /** Why the service does not give this channel's chat now (refused or revoked), or none. */
  unavailable: string | null;
  /** Never fails: a refusal becomes `error`, and the answer is false. */
  sendMessage: (text: string) => Promise<boolean>;
  /** The signed-in user's id (lines mentioning them stand out). */
  selfId: string | null;
  /** Grows each time a moderator clears the chat. */
  clears: number;
  /** Tells the lines a reader holds on screen, so a moderator's action reaches them too. */
  hold: (lines: readonly ChatMessage[] | null) => void;
  /** Hears lines a moderator removed, to draw them again. */
  onLinesChanged: MessageBuffer['onLinesChanged'];
}

/** Binds one chat panel to the page's connection for a channel. */
export function useChat(broadcasterId: string): ChatBinding {
  const userId = useSignedInUser()?.id ?? null;
  const connection = useAppService('chat');
  const batch = useAppService('chatBatch');
  const [buffer] = useState(() => new MessageBuffer(batch));
  const hasMessages = useSyncExternalStore(buffer.subscribe, () => buffer.getSnapshot().length > 0);
  const clears = useSyncExternalStore(buffer.subscribe, buffer.getClears);
  const [isConnected, setIsConnected] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [unavailable, setUnavailable] = useState<string | null>(null);

  // A renewed token keeps the binding (and the lines shown); signing out or another user renews it.
  // The connection follows who is signed in by itself (the page's services wire it to the session).
  useEffect(() => {
    if (!broadcasterId || !userId) return;
    buffer.clear();
    const adder = (message: ChatMessage) => buffer.add(message);
    const moderate = (action: ChatModeration) => buffer.moderate(action);
    void connection.subscribe(broadcasterId, adder, moderate);
    return () => connection.unsubscribe(broadcasterId, adder, moderate);
  }, [connection, buffer, broadcasterId, userId]);

  useEffect(() => connection.onConnectionChange(setIsConnected), [connection]);
  useEffect(() => connection.onError(setError), [connection]);
  useEffect(() => connection.onChannelStatus(broadcasterId, setUnavailable), [connection, broadcasterId]);

  // The refusal of the last line that failed to go: the next line that goes takes it away, while
  // an error of the connection stays until the connection clears it.
  const sendFailureRef = useRef<string | null>(null);
  const sendMessage = useCallback(
    async (text: string) => {
      if (!broadcasterId) return false;
      try {
        await connection.sendMessage(broadcasterId, text);
        const failure = sendFailureRef.current;
        sendFailureRef.current = null;
        if (failure !== null) setError((current) => (current === failure ? null : current));
        return true;
      } catch (failure) {
        const reason = failure instanceof Error && failure.message ? failure.message : 'Failed to send message';
        sendFailureRef.current = reason;
        setError(reason);
        return false;
      }
    },
    [connection, broadcasterId],
  );

  const hold = useCallback((lines: readonly ChatMessage[] | null) => buffer.hold(lines), [buffer]);
  return {
    lines: buffer,
    hasMessages,
    isConnected,
    error,
    unavailable,
    sendMessage,
    selfId: userId,
    clears,
    hold,
    onLinesChanged: buffer.onLinesChanged,
  };
}
