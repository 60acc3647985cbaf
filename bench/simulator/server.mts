// The simulator alone in its own process, so that its CPU time can be read from /proc.
import { startSimulator } from '../../simulator/src/index.js';

const sim = await startSimulator({
  ports: { api: 0, identity: 0, eventsub: 0, player: 0, cdn: 0, control: 0 },
  chatRate: 0,
});
process.stdout.write(`${JSON.stringify({ urls: sim.urls, clientId: sim.clientId })}\n`);
process.on('SIGTERM', () => {
  sim.stop().then(() => process.exit(0));
});
