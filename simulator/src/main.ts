import { startSimulator } from './index.js';

function flag(name: string): string | undefined {
  const prefix = `--${name}=`;
  const arg = process.argv.slice(2).find((a) => a.startsWith(prefix));
  return arg?.slice(prefix.length);
}

function numberFlag(name: string, def: number): number {
  const raw = flag(name);
  if (raw === undefined) return def;
  const n = Number(raw);
  if (!Number.isFinite(n) || n < 0) {
    console.error(`simulator: --${name} needs a non-negative number, got "${raw}"`);
    process.exit(2);
  }
  return n;
}

const known = ['auto-approve', 'chat-rate', 'seed', 'viewer-drift'];
for (const a of process.argv.slice(2)) {
  if (!known.some((k) => a.startsWith(`--${k}=`))) {
    console.error(`simulator: unknown argument "${a}" (flags: --auto-approve=SECONDS --chat-rate=N --seed=N --viewer-drift=PERCENT)`);
    process.exit(2);
  }
}

const sim = await startSimulator({
  autoApproveSeconds: numberFlag('auto-approve', 3),
  chatRate: numberFlag('chat-rate', 2),
  seed: numberFlag('seed', 1),
  viewerDrift: numberFlag('viewer-drift', 3),
}).catch((err: unknown) => {
  console.error(`simulator: cannot start: ${err instanceof Error ? err.message : String(err)}`);
  process.exit(1);
});

console.log('QuorVista service simulator');
console.log(`  api        ${sim.urls.api}`);
console.log(`  identity   ${sim.urls.identity}`);
console.log(`  eventsub   ${sim.urls.eventsub}`);
console.log(`  eventsub   ${sim.urls.eventsubCell} (another cell, for reconnects)`);
console.log(`  player     ${sim.urls.playerScript}`);
console.log(`  cdn        ${sim.urls.cdn}`);
console.log(`  control    ${sim.urls.control}`);
console.log(`  client id  ${sim.clientId}`);

let stopping = false;
for (const sig of ['SIGINT', 'SIGTERM'] as const) {
  process.on(sig, () => {
    if (stopping) return;
    stopping = true;
    sim.stop().then(() => process.exit(0));
  });
}
