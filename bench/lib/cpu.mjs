// CPU time of the pieces of a run, read from /proc: which of server, PostgreSQL and load
// generator a machine's few cores went to. Figures are clock ticks turned into seconds.

import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { psql } from '../../tests/backend/realtime_wire.mjs';

const TICK = 0.01; // USER_HZ, 100 on Linux

// Fields of /proc/PID/stat after the command name, which may itself hold spaces.
function statFields(text) {
  return text.slice(text.lastIndexOf(')') + 2).trim().split(' ');
}

function stat(pid) {
  try {
    return statFields(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return null; // gone
  }
}

/** User plus system seconds of one process (all its threads); with `reaped`, of its waited-for children too. */
export function processSeconds(pid, { reaped = false } = {}) {
  const f = stat(pid);
  if (!f) return 0;
  const own = Number(f[11]) + Number(f[12]);
  return (reaped ? own + Number(f[13]) + Number(f[14]) : own) * TICK;
}

/**
 * Seconds of a PostgreSQL cluster: the postmaster with the sessions it has reaped, plus the
 * sessions still alive. Sessions that ended were counted whole, so take differences over
 * spans in which short-lived sessions both started and ended.
 */
export function clusterSeconds(postmasterPid) {
  let total = processSeconds(postmasterPid, { reaped: true });
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const f = stat(entry);
    if (f && Number(f[1]) === postmasterPid) total += (Number(f[11]) + Number(f[12])) * TICK;
  }
  return total;
}

/** Busy and total seconds of the whole machine, all cores together. */
export function machineSeconds() {
  const [, ...values] = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/);
  const n = values.map(Number);
  const idle = n[3] + n[4];
  const total = n.slice(0, 8).reduce((a, b) => a + b, 0);
  return { busy: (total - idle) * TICK, total: total * TICK };
}

/**
 * Runs a command to its end; resolves with {code, stdout, stderr, seconds}, seconds being the CPU
 * the command used. A shell waits for it and reports its children's times from /proc.
 */
export function runMeasured(command, args) {
  const script = '"$@"; rc=$?; echo "@@cpu $(cat /proc/$$/stat)"; exit $rc';
  return new Promise((resolve, reject) => {
    const child = spawn('sh', ['-c', script, 'sh', command, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', reject);
    child.on('close', (code) => {
      const marker = stdout.lastIndexOf('@@cpu ');
      const f = marker >= 0 ? statFields(stdout.slice(marker + 6)) : null;
      const seconds = f ? (Number(f[13]) + Number(f[14])) * TICK : NaN;
      resolve({ code, stdout: marker >= 0 ? stdout.slice(0, marker) : stdout, stderr, seconds });
    });
  });
}

/** The id of the first process whose command line (arguments joined by spaces) contains `text`. */
export function findProcess(text) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').join(' ').includes(text)) return Number(entry);
    } catch {}
  }
  return undefined;
}

/** The processes of a backend from startBackend(): {server, postmaster} ids, for the figures above. */
export function backendProcesses(backend) {
  const dataDirectory = psql('show data_directory').trim();
  return {
    server: backend.pid ?? findProcess(`serve --data ${backend.dataDir}`),
    postmaster: Number(readFileSync(path.join(dataDirectory, 'postmaster.pid'), 'utf8').split('\n')[0]),
  };
}
