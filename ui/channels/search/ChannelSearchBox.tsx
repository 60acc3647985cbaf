import { useEffect, useRef, useState } from 'react';
import type { ChannelInfo } from '../../lib/channel';
import type { OpenStreams } from '../openStreams';
import { useChannelSearch } from './useChannelSearch';

function ResultEntry({ channel, onChoose }: { channel: ChannelInfo; onChoose: (channel: ChannelInfo) => void }) {
  return (
    <button
      type="button"
      className="flex w-full items-center gap-3 px-3 py-2 text-left transition-colors hover:bg-zinc-700"
      onClick={() => onChoose(channel)}
    >
      <img src={channel.thumbnail_url} alt={channel.display_name} className="h-8 w-8 shrink-0 rounded-full" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center">
          <span className="truncate font-medium text-white">{channel.display_name}</span>
          {channel.is_live && <span className="ml-2 shrink-0 rounded bg-red-600 px-1.5 py-0.5 text-xs text-white">LIVE</span>}
        </div>
        {channel.game_name !== '' && <div className="truncate text-sm text-zinc-400">{channel.game_name}</div>}
      </div>
    </button>
  );
}

/** The header's channel search: a choice opens the channel's stream. */
export function ChannelSearchBox({ streams }: { streams: OpenStreams }) {
  const { results, isLoading, failed, search, clearResults } = useChannelSearch();
  const [text, setText] = useState('');
  const [isOpen, setIsOpen] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const closeOnOutsidePress = (event: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(event.target as Node)) setIsOpen(false);
    };
    document.addEventListener('mousedown', closeOnOutsidePress);
    return () => document.removeEventListener('mousedown', closeOnOutsidePress);
  }, []);

  const choose = (channel: ChannelInfo) => {
    streams.open(channel);
    setText('');
    clearResults();
    setIsOpen(false);
  };

  const listShown = isOpen && (text !== '' || isLoading);
  const line = 'px-3 py-2 text-zinc-400';

  return (
    <div
      ref={boxRef}
      className="relative w-64"
      // The focus moved on past the last result, or Escape: the list closes (the caret stays in the
      // field on Escape). A press elsewhere is the mousedown handler's: an engine that does not focus a
      // clicked button would have the list gone before its click landed.
      onBlur={(event) => {
        const next = event.relatedTarget as Node | null;
        if (next && !boxRef.current?.contains(next)) setIsOpen(false);
      }}
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || !listShown) return;
        event.preventDefault();
        setIsOpen(false);
        boxRef.current?.querySelector('input')?.focus();
      }}
    >
      <input
        type="text"
        aria-label="Add channel"
        data-channel-search
        value={text}
        disabled={streams.full}
        placeholder={streams.full ? 'Max 9 streams' : 'Add channel...'}
        onChange={(event) => {
          setText(event.target.value);
          search(event.target.value);
          setIsOpen(true);
        }}
        onFocus={() => setIsOpen(true)}
        className="w-full rounded-lg border border-zinc-700 bg-zinc-800 px-3 py-2 text-white placeholder:text-zinc-400 focus:border-purple-500 focus:outline-none focus:ring-1 focus:ring-purple-500 disabled:cursor-not-allowed disabled:opacity-50"
      />
      {listShown && (
        <div
          className="absolute top-full z-50 mt-1 w-full overflow-hidden rounded-lg border border-zinc-700 bg-zinc-800 shadow-lg"
          data-testid="search-list"
        >
          {isLoading ? (
            <div className={line}>Searching...</div>
          ) : results.length > 0 ? (
            results.map((channel) => <ResultEntry key={channel.id} channel={channel} onChoose={choose} />)
          ) : failed ? (
            <div className="px-3 py-2 text-red-400">Search failed</div>
          ) : (
            <div className={line}>No channels found</div>
          )}
        </div>
      )}
    </div>
  );
}
