import { createContext, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import * as rules from './streamSet';
import type { ChannelInfo, StreamSetState, StreamsValue } from './types';

export interface StreamActions {
  addStream: (channel: ChannelInfo) => void;
  removeStream: (id: string) => void;
  setActiveStream: (id: string) => void;
  swapStreams: (a: string, b: string) => void;
  /**
   * Puts a whole stream set in place of an empty one (a session coming back at start); false, and
   * nothing changes, when streams are already open.
   */
  restoreStreams: (state: StreamSetState) => boolean;
  /**
   * Puts another channel in a stream's place (following a raid): a new entry, same position. When
   * the channel is already open in another tile, that tile takes over (audible if this one was) and
   * this one closes. Answers the entry id now showing the channel; none when `id` is not open.
   */
  replaceStream: (id: string, channel: ChannelInfo) => string | null;
}

// State and operations are provided apart: the operations never change, so a
// component that only opens or closes streams does not re-render with the set.
const StreamStateContext = createContext<StreamSetState | null>(null);
const StreamActionsContext = createContext<StreamActions | null>(null);

export function newEntryId(): string {
  return crypto.randomUUID();
}

/** Owns the set of open streams for the page's whole life (it survives sign-out). */
export function StreamProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<StreamSetState>(rules.EMPTY_STREAM_SET);
  // The latest state, so two operations within one event see each other.
  const current = useRef(state);

  const actions = useMemo<StreamActions>(() => {
    const apply = (next: StreamSetState) => {
      if (next === current.current) return;
      current.current = next;
      setState(next);
    };
    return {
      addStream(channel) {
        const result = rules.addStream(current.current, channel, newEntryId());
        if (result.refused) {
          console.warn(result.refused);
          return;
        }
        rules.playSilentSound();
        apply(result.state);
      },
      removeStream: (id) => apply(rules.removeStream(current.current, id)),
      setActiveStream: (id) => apply(rules.setActiveStream(current.current, id)),
      swapStreams: (a, b) => apply(rules.swapStreams(current.current, a, b)),
      replaceStream(id, channel) {
        const state = current.current;
        if (!state.streams.some((entry) => entry.id === id)) return null;
        const open = state.streams.find((entry) => entry.channel.id === channel.id);
        if (open) {
          const audible = state.activeStreamId === id ? rules.setActiveStream(state, open.id) : state;
          apply(rules.removeStream(audible, id));
          return open.id;
        }
        const newId = newEntryId();
        apply(rules.replaceStream(state, id, channel, newId));
        return newId;
      },
      restoreStreams(state) {
        if (current.current.streams.length > 0) return false;
        apply(state);
        return true;
      },
    };
  }, []);

  return (
    <StreamActionsContext.Provider value={actions}>
      <StreamStateContext.Provider value={state}>{children}</StreamStateContext.Provider>
    </StreamActionsContext.Provider>
  );
}

const OUTSIDE = 'useStreams must be used within a StreamProvider';

/** The stream set's operations alone; stable for the page's life. */
export function useStreamActions(): StreamActions {
  const actions = useContext(StreamActionsContext);
  if (!actions) throw new Error(OUTSIDE);
  return actions;
}

/** The whole stream set: state, queries and operations. */
export function useStreams(): StreamsValue {
  const state = useContext(StreamStateContext);
  const actions = useContext(StreamActionsContext);
  if (!state || !actions) throw new Error(OUTSIDE);
  return useMemo(
    () => ({
      layout: state.layout,
      streams: state.streams,
      activeStreamId: state.activeStreamId,
      ...actions,
      getStreamOrder: (id: string) => rules.getStreamOrder(state, id),
      isAtMaxCapacity: rules.isAtMaxCapacity(state),
    }),
    [state, actions],
  );
}
