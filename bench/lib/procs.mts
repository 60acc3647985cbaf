// What the window benchmarks read from /proc: the processes under a launched one, their CPU time
// and their memory.
import { readdirSync, readFileSync } from 'node:fs';

const TICKS = 100; // clock ticks per second of /proc times (USER_HZ)

function processTable(): Map<number, { ppid: number; comm: string }> {
  const table = new Map<number, { ppid: number; comm: string }>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      table.set(Number(name), { comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** Processes under `root` (any depth) whose name starts with `prefix` (names are cut at 15 characters). */
export function processesUnder(root: number, prefix: string): number[] {
  const table = processTable();
  const under = (pid: number) => {
    for (let p = pid, hops = 0; p > 1 && hops < 16; p = table.get(p)?.ppid ?? 0, hops++) if (p === root) return true;
    return false;
  };
  const name = prefix.slice(0, 15);
  return [...table].filter(([pid, e]) => e.comm.startsWith(name) && under(pid)).map(([pid]) => pid);
}

/** The newest process under `root` whose name starts with `prefix`, if there is one. */
export function newestProcessUnder(root: number, prefix: string): number | undefined {
  const pids = processesUnder(root, prefix);
  return pids.length ? Math.max(...pids) : undefined;
}

/** utime + stime of a process (`/proc/<pid>/stat`) or thread (`/proc/<pid>/task/<tid>/stat`), in seconds; 0 once gone. */
export function cpuSeconds(statPath: string): number {
  try {
    const stat = readFileSync(statPath, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / TICKS;
  } catch {
    return 0;
  }
}

export const processCpu = (pid: number) => cpuSeconds(`/proc/${pid}/stat`);
export const mainThreadCpu = (pid: number) => cpuSeconds(`/proc/${pid}/task/${pid}/stat`);

export function pssMiB(pid: number): number {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0) / 1024;
  } catch {
    return 0;
  }
}

/**
 * The pages the process wrote itself (Private_Dirty, and Swap should any be swapped out): its heap,
 * stacks and written data. Unlike its PSS, or its private pages, this does not move when other
 * processes on the machine map or drop the libraries it shares: a library's clean page counts as
 * private as soon as every other process that had it has gone, and as shared again when another
 * process maps it. Left out: the engine's shared drawing buffers (`memfd:WebKitSharedMemory`), in
 * which the web process hands each painted picture to the window without compositing; they come and
 * go with the frames (0 to 8 MiB in the host from one reading to the next).
 */
export function writtenMiB(pid: number): number {
  let kb = 0;
  let counted = true;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) counted = !line.includes('/memfd:WebKitSharedMemory');
      else if (counted && (line.startsWith('Private_Dirty:') || line.startsWith('Swap:'))) kb += Number(/(\d+)/.exec(line)?.[1] ?? 0);
    }
  } catch {
    return 0;
  }
  return kb / 1024;
}

/** The machine's load average over the last minute. */
export const loadAverage = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
