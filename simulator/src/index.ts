import { Simulator } from './sim.js';
import type { Ports, SimulatorOptions, Urls } from './config.js';
import { ControlClient } from './controlClient.js';

export { SIM_CLIENT_ID, DEFAULT_PORTS, APP_SCOPES } from './config.js';
export type { Ports, SimulatorOptions } from './config.js';
export { ControlClient, ControlError, searchDistinct } from './controlClient.js';
export type { Fault, MintedToken, ChannelSummary, LoggedRequest, SessionInfo, SubscriptionLogEntry } from './controlClient.js';

export interface RunningSimulator {
  ports: Ports;
  urls: Urls;
  clientId: string;
  control: ControlClient;
  stop(): Promise<void>;
}

/** Starts every listener of the simulator; ports default to simulator/ports.json, 0 = ephemeral. */
export async function startSimulator(options: SimulatorOptions = {}): Promise<RunningSimulator> {
  const sim = new Simulator(options);
  await sim.start(options.ports ?? {});
  let stopped: Promise<void> | null = null;
  return {
    ports: { ...sim.ports },
    urls: { ...sim.urls },
    clientId: sim.clientId,
    control: new ControlClient(sim.urls.control),
    stop: () => (stopped ??= sim.stop()),
  };
}
