// Loaded on demand: asks the host to open a URL in the user's default browser.
import { invoke } from './host';

/** `openWith` names an application; without it the system's default handler opens the URL. */
export async function openUrl(url: string, openWith?: string): Promise<void> {
  await invoke('plugin:opener|open_url', openWith === undefined ? { url } : { url, with: openWith });
}
