// Measures the simulator's CPU while it generates chat for 9 channels at 200 messages/s each.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import WebSocket from 'ws';
import { ControlClient } from '../../simulator/src/controlClient.js';

const CHANNELS = 9;
const RATE = Number(process.env.SIM_BENCH_RATE ?? 200);
const SECONDS = Number(process.env.SIM_BENCH_SECONDS ?? 30);
const GOAL = 30;
const log = (...a: unknown[]) => console.error('bench/simulator:', ...a);

const child = spawn(process.execPath, ['--import', 'tsx', new URL('./server.mts', import.meta.url).pathname], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const stopChild = () => {
  if (child.exitCode === null) child.kill('SIGTERM');
};
process.on('exit', stopChild);

const first = await new Promise<string>((resolve, reject) => {
  const rl = createInterface({ input: child.stdout! });
  rl.once('line', resolve);
  child.once('exit', (code) => reject(new Error(`simulator exited with ${code}`)));
});
const { urls, clientId } = JSON.parse(first) as { urls: Record<string, string>; clientId: string };
const control = new ControlClient(urls.control);

function cpuSeconds(pid: number): number {
  // Fields 14 and 15 of /proc/<pid>/stat: user and system time in clock ticks (100 per second).
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const token = await control.mintToken();
const channels = (await control.channels(true)).slice(0, CHANNELS);
const ws = new WebSocket(urls.eventsub);
let received = 0;
let bytes = 0;
const sessionId = await new Promise<string>((resolve) => {
  ws.on('message', (d: Buffer) => {
    received++;
    bytes += d.length;
    const text = d.toString();
    if (text.includes('"session_welcome"')) resolve(JSON.parse(text).payload.session.id);
  });
});
for (const c of channels) {
  const r = await fetch(`${urls.api}/eventsub/subscriptions`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token.access_token}`, 'Client-Id': clientId, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      type: 'channel.chat.message',
      version: '1',
      condition: { broadcaster_user_id: c.id, user_id: token.user_id },
      transport: { method: 'websocket', session_id: sessionId },
    }),
  });
  if (r.status !== 202) throw new Error(`subscription refused: ${r.status}`);
}
await control.setChatRate(RATE);
await new Promise((r) => setTimeout(r, 2000));
const cpu0 = cpuSeconds(child.pid!);
const n0 = received;
const b0 = bytes;
const t0 = performance.now();
log(`measuring ${SECONDS} s of ${CHANNELS} channels x ${RATE} messages/s`);
await new Promise((r) => setTimeout(r, SECONDS * 1000));
const wall = (performance.now() - t0) / 1000;
const cpu = ((cpuSeconds(child.pid!) - cpu0) / wall) * 100;
const perSecond = (received - n0) / wall;
log(`received ${received - n0} frames, ${((bytes - b0) / wall / 1024).toFixed(0)} KiB/s`);
ws.terminate();
stopChild();

const row = (figure: string, value: string, goal: string, baseline: string, ratio: string) =>
  process.stdout.write(`ROW\t${figure}\t${value}\t${goal}\t${baseline}\t${ratio}\n`);
row(`simulator CPU, ${CHANNELS} ch x ${RATE} msg/s, ${SECONDS} s`, `${cpu.toFixed(1)} % core`, `< ${GOAL} %`, '-', (cpu / GOAL).toFixed(2));
row(
  `simulator chat delivered, ${CHANNELS} ch x ${RATE} msg/s`,
  `${perSecond.toFixed(0)} msg/s`,
  `${CHANNELS * RATE} msg/s`,
  '-',
  (perSecond / (CHANNELS * RATE)).toFixed(2),
);
process.exit(0);
