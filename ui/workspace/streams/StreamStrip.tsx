import { useStreams } from './StreamProvider';

/** The open streams in the order they were added; a click makes one the active stream. */
export function StreamStrip() {
  const { streams, activeStreamId, setActiveStream } = useStreams();
  if (streams.length === 0) return null;
  return (
    // Below 1024 px the thumbnails are a little smaller, so nine of them fit beside the header's
    // controls at the window's 800 px minimum; should they still not fit, the strip scrolls, not the header.
    <div className="flex min-w-0 items-center gap-0.5 overflow-x-auto p-[3px] [scrollbar-width:none] lg:gap-1.5" data-testid="stream-strip">
      {streams.map(({ id, channel }) => {
        const active = id === activeStreamId;
        return (
          <button
            key={id}
            type="button"
            title={channel.display_name}
            aria-pressed={active}
            className={`h-7 w-7 shrink-0 overflow-hidden rounded transition-all lg:h-8 lg:w-8 ${
              active ? 'ring-2 ring-purple-500 ring-offset-1 ring-offset-zinc-800' : 'opacity-60 hover:opacity-100'
            }`}
            onClick={() => setActiveStream(id)}
          >
            <img src={channel.thumbnail_url} alt={channel.display_name} className="h-full w-full object-cover" />
          </button>
        );
      })}
    </div>
  );
}
