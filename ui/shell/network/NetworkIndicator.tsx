// Placeholder: the network activity indicator replaces this file.
export function NetworkIndicator() {
  return <div data-placeholder="network-indicator" />;
}
