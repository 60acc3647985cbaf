// Loaded on demand: asks the host to open a URL in the user's default browser.
declare global {
  interface Window {
    __QUORVISTA__?: { invoke: (name: string, args: Record<string, unknown>) => Promise<unknown> };
  }
}

export async function openUrl(url: string, openWith?: string): Promise<void> {
  const bridge = window.__QUORVISTA__;
  if (!bridge) throw new Error('Host bridge unavailable');
  await bridge.invoke('plugin:opener|open_url', openWith === undefined ? { url } : { url, with: openWith });
}
