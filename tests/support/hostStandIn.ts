// A stand-in of the native host behind `window.__QUORVISTA__.invoke`, answered in Node, for the
// browser suite and the page benchmarks (the app in Chromium, where there is no host).
import type { BrowserContext } from 'playwright-core';

export interface StoredTokenValues {
  twitch_access_token?: string | null;
  twitch_refresh_token?: string | null;
}

export interface HostCall {
  name: string;
  args: Record<string, unknown>;
}

export interface HostStandInOptions {
  /**
   * What the traffic command answers: `growing` (default) counters that grow by 64 KiB a call;
   * `none` nothing moved, so that the page's traffic badge stays still (benchmarks measure the chat).
   */
  traffic?: 'growing' | 'none';
}

/** The native host as the page sees it: commands answered here in Node. */
export class HostStandIn {
  /** The credential store. */
  readonly tokens = new Map<string, string>();
  readonly calls: HostCall[] = [];
  readonly openedUrls: string[] = [];
  /** Every value ever put in the store, for the console check. */
  readonly storedValues = new Set<string>();
  private readonly failures = new Map<string, string[]>();
  private readonly growingTraffic: boolean;
  private traffic = 0;

  constructor({ traffic = 'growing' }: HostStandInOptions = {}) {
    this.growingTraffic = traffic === 'growing';
  }

  seed(tokens: StoredTokenValues = {}): void {
    this.tokens.clear();
    for (const [name, value] of Object.entries(tokens)) {
      if (typeof value === 'string') {
        this.tokens.set(name, value);
        this.storedValues.add(value);
      }
    }
  }

  /** The next call of `name` fails with `error` (the host's error text). */
  failNext(name: string, error: string): void {
    const queue = this.failures.get(name) ?? [];
    queue.push(error);
    this.failures.set(name, queue);
  }

  handle(name: string, args: Record<string, unknown>): unknown {
    this.calls.push({ name, args });
    const failure = this.failures.get(name)?.shift();
    if (failure !== undefined) throw new Error(failure);
    switch (name) {
      case 'read_tokens':
        return {
          twitch_access_token: this.tokens.get('twitch_access_token') ?? null,
          twitch_refresh_token: this.tokens.get('twitch_refresh_token') ?? null,
        };
      case 'write_token': {
        const { name: key, value } = args as { name: string; value: string };
        this.tokens.set(key, value);
        this.storedValues.add(value);
        return null;
      }
      case 'remove_tokens':
        for (const key of (args.names as string[]) ?? []) this.tokens.delete(key);
        return null;
      case 'plugin:opener|open_url':
        this.openedUrls.push(String(args.url));
        return null;
      case 'get_all_network_stats':
        if (!this.growingTraffic) return [];
        this.traffic += 65536;
        return [
          { bytes_in: this.traffic, bytes_out: this.traffic / 8, process_name: 'quorvista' },
          { bytes_in: this.traffic * 2, bytes_out: this.traffic / 4, process_name: 'WebKitNetworkProcess' },
        ];
      default:
        throw new Error(`Unknown command: ${name}`);
    }
  }
}

// Runs in the page before any of its scripts; the host's bridge rejects with an Error.
const BRIDGE_SCRIPT = `
  (() => {
    const call = window.__qvHostCall;
    window.__QUORVISTA__ = {
      invoke(name, args) {
        return call(name, args ?? {}).then((answer) => {
          if (answer && answer.error !== undefined) throw new Error(answer.error);
          return answer.value;
        });
      },
    };
  })();
`;

/**
 * Gives every page of `context` the bridge, answered by `host`; `initScript` runs in the page right
 * after it, before the page's own scripts.
 */
export async function installHostBridge(context: BrowserContext, host: HostStandIn, initScript = ''): Promise<void> {
  await context.exposeFunction('__qvHostCall', (name: string, args: Record<string, unknown>) => {
    try {
      return { value: host.handle(name, args) ?? null };
    } catch (error) {
      return { error: error instanceof Error ? error.message : String(error) };
    }
  });
  await context.addInitScript(BRIDGE_SCRIPT + initScript);
}
