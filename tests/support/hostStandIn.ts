// A stand-in of the native host behind `window.__QUORVISTA__.invoke`, answered by the description
// of the host's commands (host/commands.json) as the host answers: unknown commands, arguments the
// description does not allow and failures all reject with `{ code, message }`. For the unit tests
// (`install(window)`), the browser suite and the page benchmarks (`installHostBridge`: the app in
// Chromium, where there is no host). The codes are the host's; the messages of refused arguments
// are the stand-in's own.
import type { BrowserContext } from 'playwright-core';

import description from '../../host/commands.json';
import type { HostCommands, HostErrorCode, NetworkStats, StoredTokens } from '../../ui/lib/hostCommands';

export type StoredTokenValues = Partial<StoredTokens>;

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

/** What a command rejects with, as the page's bridge receives it. */
export interface HostFailure {
  code: HostErrorCode;
  message: string;
}

type CommandName = keyof HostCommands;
type Handlers = { [N in CommandName]: (args: HostCommands[N]['args']) => HostCommands[N]['result'] };
type Description = {
  errors: Record<string, string>;
  bridgeErrors: string[];
  types: Record<string, string[] | Record<string, string>>;
  commands: Record<string, { args: Record<string, string>; result: string; errors: string[] }>;
};
const DESCRIPTION = description as Description;

class Refusal extends Error {
  constructor(readonly failure: HostFailure) {
    super(failure.message);
  }
}

/** Why `value` is not of the description's type `expression`, or null when it is. */
function mismatch(expression: string, value: unknown): string | null {
  const alternatives = expression.split('|').map((a) => a.trim());
  for (const alternative of alternatives) if (fits(alternative, value)) return null;
  return `${JSON.stringify(value) ?? 'nothing'} is not ${expression}`;
}

function fits(type: string, value: unknown): boolean {
  if (type.endsWith('[]')) return Array.isArray(value) && value.every((v) => fits(type.slice(0, -2), v));
  if (type === 'null') return value === null;
  if (type === 'string' || type === 'number' || type === 'boolean') return typeof value === type;
  const named = DESCRIPTION.types[type];
  if (named === undefined) throw new Error(`host/commands.json: unknown type ${type}`);
  if (Array.isArray(named)) return named.includes(value as string);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  return Object.entries(named).every(([field, fieldType]) => mismatch(fieldType, (value as Record<string, unknown>)[field]) === null);
}

/** Why `args` are not what `name` takes, or null when they are (arguments not described are ignored, as by the host). */
function argumentProblem(name: string, args: Record<string, unknown>): string | null {
  for (const [field, type] of Object.entries(DESCRIPTION.commands[name].args)) {
    const optional = field.endsWith('?');
    const key = optional ? field.slice(0, -1) : field;
    if (optional && (args[key] === undefined || args[key] === null)) continue;
    if (!(key in args)) return `${name} needs the argument ${key}`;
    const problem = mismatch(type, args[key]);
    if (problem) return `${name}: the argument ${key}: ${problem}`;
  }
  return null;
}

/** The native host as the page sees it: commands answered here, in the page's own script or in Node. */
export class HostStandIn {
  /** The credential store. */
  readonly tokens = new Map<string, string>();
  readonly calls: HostCall[] = [];
  readonly openedUrls: string[] = [];
  /** What the page last said its chat lines show (the View menu's marks), if it said anything. */
  viewChoices: { show_badges: boolean; show_timestamps: boolean } | null = null;
  /** Every value ever put in the store, for the console check. */
  readonly storedValues = new Set<string>();
  private readonly failures = new Map<string, HostFailure[]>();
  private readonly refusals = new Map<string, HostFailure>();
  private readonly growingTraffic: boolean;
  private traffic = 0;

  private readonly handlers: Handlers = {
    read_tokens: () => ({
      twitch_access_token: this.tokens.get('twitch_access_token') ?? null,
      twitch_refresh_token: this.tokens.get('twitch_refresh_token') ?? null,
    }),
    write_token: ({ name, value }) => {
      this.tokens.set(name, value);
      this.storedValues.add(value);
      return null;
    },
    remove_tokens: ({ names }) => {
      for (const name of names) this.tokens.delete(name);
      return null;
    },
    get_all_network_stats: (): NetworkStats[] => {
      if (!this.growingTraffic) return [];
      this.traffic += 65536;
      return [
        { bytes_in: this.traffic, bytes_out: this.traffic / 8, process_name: 'quorvista' },
        { bytes_in: this.traffic * 2, bytes_out: this.traffic / 4, process_name: 'WebKitNetworkProcess' },
      ];
    },
    show_view_choices: (choices) => {
      this.viewChoices = choices;
      return null;
    },
    'plugin:opener|open_url': ({ url }) => {
      this.openedUrls.push(url);
      return null;
    },
  };

  constructor({ traffic = 'growing' }: HostStandInOptions = {}) {
    this.growingTraffic = traffic === 'growing';
    const answered = Object.keys(this.handlers).sort();
    const described = Object.keys(DESCRIPTION.commands).sort();
    if (answered.join() !== described.join()) {
      throw new Error(`The stand-in answers ${answered.join(', ')}; host/commands.json describes ${described.join(', ')}`);
    }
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

  /** The next call of `name` fails with `code` (one the description lets it fail with) and `message`. */
  failNext(name: CommandName, code: HostErrorCode, message: string): void {
    const queue = this.failures.get(name) ?? [];
    queue.push(this.failure(name, code, message));
    this.failures.set(name, queue);
  }

  /** Every call of `name` fails with `code` and `message` until the returned function is called. */
  refuse(name: CommandName, code: HostErrorCode, message: string): () => void {
    const failure = this.failure(name, code, message);
    this.refusals.set(name, failure);
    return () => {
      if (this.refusals.get(name) === failure) this.refusals.delete(name);
    };
  }

  /** A call as the host answers it: the command's result, or a thrown `{ code, message }`. */
  handle(name: string, args: Record<string, unknown> = {}): unknown {
    this.calls.push({ name, args });
    const command = Object.hasOwn(DESCRIPTION.commands, name) ? DESCRIPTION.commands[name] : undefined;
    if (command === undefined) {
      throw new Refusal(
        name.startsWith('plugin:')
          ? { code: 'not_allowed', message: `Command ${name} not allowed by ACL` }
          : { code: 'not_found', message: `Command ${name} not found` },
      );
    }
    const problem = argumentProblem(name, args);
    if (problem) throw new Refusal({ code: 'invalid_argument', message: problem });
    const failure = this.failures.get(name)?.shift() ?? this.refusals.get(name);
    if (failure) throw new Refusal(failure);
    const result = (this.handlers[name as CommandName] as (args: unknown) => unknown)(args);
    const wrong = mismatch(command.result, result);
    if (wrong) throw new Error(`The stand-in's ${name} answers what host/commands.json does not describe: ${wrong}`);
    return result;
  }

  /** A call settled as the bridge settles it: `{ value }`, or `{ error: { code, message } }`. */
  settle(name: string, args: Record<string, unknown> = {}): { value: unknown } | { error: HostFailure } {
    try {
      return { value: this.handle(name, args) };
    } catch (error) {
      if (error instanceof Refusal) return { error: error.failure };
      throw error;
    }
  }

  /** Gives `target` the bridge, answered by this stand-in (the unit tests' page). */
  install(target: Window): void {
    target.__QUORVISTA__ = {
      invoke: async (name, args) => {
        const answer = this.settle(name, args ?? {});
        if ('error' in answer) throw Object.freeze({ ...answer.error });
        return answer.value;
      },
    };
  }

  private failure(name: CommandName, code: HostErrorCode, message: string): HostFailure {
    const allowed = [...DESCRIPTION.commands[name].errors, ...DESCRIPTION.bridgeErrors];
    if (!allowed.includes(code)) throw new Error(`${name} never fails with ${code} (host/commands.json: ${allowed.join(', ')})`);
    return { code, message };
  }
}

// Runs in the page before any of its scripts; rejects as the host's bridge does, with a frozen { code, message }.
const BRIDGE_SCRIPT = `
  (() => {
    const call = window.__qvHostCall;
    window.__QUORVISTA__ = Object.freeze({
      invoke(name, args) {
        return call(String(name), args ?? {}).then((answer) => {
          if (answer && answer.error !== undefined) throw Object.freeze(answer.error);
          return answer.value;
        });
      },
    });
  })();
`;

/**
 * Gives every page of `context` the bridge, answered by `host`; `initScript` runs in the page right
 * after it, before the page's own scripts.
 */
export async function installHostBridge(context: BrowserContext, host: HostStandIn, initScript = ''): Promise<void> {
  await context.exposeFunction('__qvHostCall', (name: string, args: Record<string, unknown>) => host.settle(name, args));
  await context.addInitScript(BRIDGE_SCRIPT + initScript);
}
