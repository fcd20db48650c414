// Commit -> frame latency of the realtime service, for 1 and 100 subscribers.
//
//   node bench/realtime_latency.mjs [--data DIR] [--rows N] [--unsafe-fast]
//
// --unsafe-fast turns synchronous_commit off, and logical decoding then sees a commit only
// when the WAL writer flushes it (wal_writer_delay, 200 ms): measure without it.
// Without --data it starts a throwaway vellmoor-backend (VELLMOOR_BACKEND_BIN or
// build/backend/vellmoor-backend) on the test fixture's schema and removes it afterwards.
// Rows are inserted one per transaction through the REST service; the clock starts when the
// insert's reply (the commit) arrives and stops when each subscriber has the frame. Reports
// figures only; it never fails a build.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const rows = Number(option('--rows', 300));

let dataDir = option('--data');
let server;
let root;
if (!dataDir) {
  const bin = process.env.VELLMOOR_BACKEND_BIN ?? path.join(repo, 'build/backend/vellmoor-backend');
  root = mkdtempSync(path.join(tmpdir(), 'vellmoor-bench-'));
  chmodSync(root, 0o755);
  dataDir = path.join(root, 'data');
  const fixture = path.join(repo, 'tests/fixture/supabase');
  server = spawn(bin, ['serve', '--data', dataDir, '--port', '0', ...(args.includes('--unsafe-fast') ? ['--unsafe-fast'] : []), '--migrations', path.join(fixture, 'migrations'), '--seed', path.join(fixture, 'seed.sql')], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      if (/^API URL:/m.test(out)) resolve();
    });
    server.on('exit', (code) => reject(new Error(`backend exited with ${code}`)));
  });
  process.on('exit', () => {
    server.kill('SIGTERM');
  });
}
process.env.VELLMOOR_TEST_BACKEND_JSON = path.join(dataDir, 'backend.json');
process.env.VELLMOOR_TEST_DATA_DIR = dataDir;
const { RawSocket, newUser, rest } = await import('../tests/backend/realtime_wire.mjs');

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function run(subscribers) {
  const user = await newUser('bench');
  const kind = `bench-${subscribers}-${Date.now()}`;
  const sockets = [];
  for (let i = 0; i < subscribers; i++) {
    const socket = new RawSocket();
    await socket.opened;
    await socket.join('realtime:bench', [{ event: 'INSERT', schema: 'public', table: 'fixture_events', filter: `kind=eq.${kind}` }], user.token);
    await socket.system('realtime:bench', 10000);
    sockets.push(socket);
  }
  const samples = [];
  for (let i = 0; i < rows; i++) {
    const arrived = sockets.map((socket) => socket.next((f) => f.event === 'postgres_changes' && f.payload.data.record.room === i, 10000).then(() => performance.now()));
    const [row] = await rest(user.token, "POST", "fixture_events", { row: { kind, room: i } });
    const committed = performance.now();
    void row;
    for (const t of await Promise.all(arrived)) samples.push(Math.max(0, t - committed));
    for (const socket of sockets) socket.frames.length = 0;
    await new Promise((r) => setTimeout(r, 5));
  }
  for (const socket of sockets) socket.close();
  samples.sort((a, b) => a - b);
  const f = (x) => x.toFixed(2);
  console.log(`${String(subscribers).padStart(3)} subscriber(s), ${rows} commits: p50 ${f(percentile(samples, 50))} ms, p95 ${f(percentile(samples, 95))} ms, p99 ${f(percentile(samples, 99))} ms, max ${f(samples.at(-1))} ms`);
}

try {
  await run(1);
  await run(100);
} catch (error) {
  console.log(`measurement failed: ${error.message}`);
}
if (server) {
  server.kill('SIGTERM');
  await new Promise((r) => server.on('exit', r));
  try {
    execFileSync(process.env.VELLMOOR_BACKEND_BIN ?? path.join(repo, 'build/backend/vellmoor-backend'), ['destroy', '--data', dataDir], { stdio: 'ignore' });
  } catch {}
  if (root && existsSync(root)) rmSync(root, { recursive: true, force: true });
}
process.exit(0);
