/**
 * The page's way to the native host. The host injects `window.__QUORVISTA__`
 * before the page loads; a command either resolves with its JSON value or
 * rejects with the host's error text, which callers receive as a plain string.
 */
export interface HostBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __QUORVISTA__?: HostBridge;
  }
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = typeof window === 'undefined' ? undefined : window.__QUORVISTA__;
  if (!bridge || typeof bridge.invoke !== 'function') throw 'Host bridge unavailable';
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (error) {
    throw errorText(error);
  }
}
