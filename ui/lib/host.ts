import type { HostErrorCode } from './hostCommands';

/**
 * The page's way to the native host. The host injects `window.__QUORVISTA__` before the page
 * loads; a command resolves with its JSON value or rejects with a frozen `{ code, message }`.
 * Pages call the typed calls of `hostCommands.ts`, which reject with a `HostError`.
 */
export interface HostBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __QUORVISTA__?: HostBridge;
  }
}

/** A host command that failed: the host's code and its message, unchanged. */
export class HostError extends Error {
  readonly code: HostErrorCode;

  constructor(code: HostErrorCode, message: string) {
    super(message);
    this.name = 'HostError';
    this.code = code;
  }
}

function hostError(failure: unknown): HostError {
  if (failure instanceof HostError) return failure;
  const { code, message } = (failure ?? {}) as { code?: unknown; message?: unknown };
  if (typeof code === 'string' && typeof message === 'string') return new HostError(code as HostErrorCode, message);
  return new HostError('failed', typeof message === 'string' ? message : String(failure));
}

/** Calls a host command by name; `hostCommands.ts` holds the typed calls built on this. */
export async function callHost(name: string, args: object): Promise<unknown> {
  const bridge = typeof window === 'undefined' ? undefined : window.__QUORVISTA__;
  if (!bridge || typeof bridge.invoke !== 'function') throw new HostError('unavailable', 'Host bridge unavailable');
  try {
    return await bridge.invoke(name, args as Record<string, unknown>);
  } catch (failure) {
    throw hostError(failure);
  }
}
