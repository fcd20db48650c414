// A backend of a test's own, for what the shared fixture cannot show: settings of `serve` other
// than the fixture's, or a process limit. It serves the fixture's schema (or the parish's) from a
// throwaway folder that the postgres user can reach when the tests run as root, and is destroyed
// by stop().

import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, '..', 'fixture', 'supabase');
const parish = path.join(here, '..', '..', 'supabase');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Starts `VELLMOOR_BACKEND_BIN serve` with `args` after the usual ones; with `nofile`, under that
 * many file descriptors (soft and hard limit, so the server cannot raise it); with `dataDir`, on that
 * folder, which stop() then leaves to its owner; with `parishSchema`, the parish's migrations and
 * seed rather than the fixture's; with `unsafeFast` false, with PostgreSQL's durability on (for a
 * test that kills the server and counts on what it answered). Resolves once it serves, with {pid,
 * apiUrl, anonKey, host, port, dataDir, log(), stop()}.
 */
export async function startOwnBackend(name, args = [],
  { nofile, dataDir: served, parishSchema = false, unsafeFast = true } = {}) {
  const bin = process.env.VELLMOOR_BACKEND_BIN;
  if (!bin) throw new Error('VELLMOOR_BACKEND_BIN names the vellmoor-backend to start');
  const root = mkdtempSync(path.join(tmpdir(), `vellmoor-${name}.`));
  chmodSync(root, 0o755);
  const dataDir = served ?? path.join(root, 'data');
  const stdoutFile = path.join(root, 'stdout.log');
  const stderrFile = path.join(root, 'stderr.log');
  const schema = parishSchema ? parish : fixture;
  const serve = [bin, 'serve', '--data', dataDir, '--port', '0', ...(unsafeFast ? ['--unsafe-fast'] : []),
    '--migrations', path.join(schema, 'migrations'), '--seed', path.join(schema, 'seed.sql'), ...args];
  // exec keeps the pid: the limit is set on the shell, which then becomes the backend.
  const command = nofile ? ['sh', ['-c', `ulimit -n ${nofile} && exec "$@"`, 'sh', ...serve]] : [serve[0], serve.slice(1)];
  const out = openSync(stdoutFile, 'w');
  const err = openSync(stderrFile, 'w');
  const server = spawn(command[0], command[1], { stdio: ['ignore', out, err] });
  closeSync(out);
  closeSync(err);
  let gone = null;
  const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  exited.then((how) => { gone = how; });
  const log = () => `${readFileSync(stdoutFile, 'utf8')}${readFileSync(stderrFile, 'utf8')}`;

  const stop = async () => {
    if (!gone) await terminate(server, exited);
    try {
      if (!served) execFileSync(bin, ['destroy', '--data', dataDir], { stdio: 'ignore' });
    } catch {
      // a folder that never got made
    }
    rmSync(root, { recursive: true, force: true });
  };

  const deadline = Date.now() + 120000;
  while (!(existsSync(path.join(dataDir, 'backend.json')) && /^API URL:/m.test(readFileSync(stdoutFile, 'utf8')))) {
    if (gone || Date.now() > deadline) {
      const text = log();
      await stop();
      throw new Error(`the backend did not start (${JSON.stringify(gone)}):\n${text}`);
    }
    await sleep(100);
  }
  const { api_url: apiUrl, anon_key: anonKey } = JSON.parse(readFileSync(path.join(dataDir, 'backend.json'), 'utf8'));
  const url = new URL(apiUrl);
  return { pid: server.pid, apiUrl, anonKey, host: url.hostname, port: Number(url.port), dataDir, log, stop, exited };
}

/** Ends a spawned backend: SIGTERM, then SIGKILL if it is still there after 30 s. */
export async function terminate(server, exited) {
  server.kill('SIGTERM');
  const timer = setTimeout(() => server.kill('SIGKILL'), 30000);
  await exited;
  clearTimeout(timer);
}

/** Seconds of CPU the process has used so far, user and system (from /proc/PID/stat). */
export function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The fields after the command name, which is in parentheses and may hold spaces.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
  const perSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
  return ticks / perSecond;
}
