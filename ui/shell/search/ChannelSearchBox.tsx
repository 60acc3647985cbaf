// Placeholder: the channel search box replaces this file.
export function ChannelSearchBox() {
  return <div data-placeholder="channel-search" className="w-64" />;
}
