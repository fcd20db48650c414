// A throwaway vellmoor-backend for one benchmark: started on the parish schema (or the test
// fixture's), described to the shared test helpers through the environment, and destroyed
// afterwards. With VELLMOOR_BENCH_DATA set, that running backend is used instead.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadBackend } from '../../tests/conformance/backend.mjs';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function backendBin() {
  return process.env.VELLMOOR_BACKEND_BIN ?? path.join(repo, 'build/backend/vellmoor-backend');
}

/**
 * Starts a backend; resolves with {dataDir, pid, stop()} once it serves (pid is undefined for
 * a backend this process did not start). `schema` is 'parish' (the
 * app's own migrations) or 'fixture' (the test suites' tables).
 */
export async function startBackend({ schema = 'parish', unsafeFast = false } = {}) {
  if (process.env.VELLMOOR_BENCH_DATA) {
    useBackend(process.env.VELLMOOR_BENCH_DATA);
    return { dataDir: process.env.VELLMOOR_BENCH_DATA, pid: undefined, stop: async () => {} };
  }
  const root = mkdtempSync(path.join(tmpdir(), 'vellmoor-bench-'));
  chmodSync(root, 0o755);
  const dataDir = path.join(root, 'data');
  // Hundreds of simulated members sign in from this one address: the rate limits are raised.
  const args = ['serve', '--data', dataDir, '--port', '0',
    '--rate-limit-token', '1000000', '--rate-limit-account', '1000000', '--rate-limit-burst', '1000000'];
  if (unsafeFast) args.push('--unsafe-fast');
  if (schema === 'fixture') {
    const fixture = path.join(repo, 'tests/fixture/supabase');
    args.push('--migrations', path.join(fixture, 'migrations'), '--seed', path.join(fixture, 'seed.sql'));
  }
  const server = spawn(backendBin(), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      if (/^API URL:/m.test(out)) resolve();
    });
    server.on('exit', (code) => reject(new Error(`backend exited with ${code}`)));
  });
  const killOnExit = () => server.kill('SIGTERM');
  process.on('exit', killOnExit);
  useBackend(dataDir);
  let stopped = false;
  return {
    dataDir,
    pid: server.pid,
    async stop() {
      if (stopped) return;
      stopped = true;
      process.off('exit', killOnExit);
      const exited = new Promise((r) => server.on('exit', r));
      server.kill('SIGTERM');
      await exited;
      try {
        execFileSync(backendBin(), ['destroy', '--data', dataDir], { stdio: 'ignore' });
      } catch {}
      if (existsSync(root)) rmSync(root, { recursive: true, force: true });
    },
  };
}

function useBackend(dataDir) {
  process.env.VELLMOOR_TEST_BACKEND_JSON = path.join(dataDir, 'backend.json');
  process.env.VELLMOOR_TEST_DATA_DIR = dataDir;
  process.env.VELLMOOR_BACKEND_BIN = backendBin();
}

/** Headers of a PostgREST request (a table or an rpc call) as `token`'s user. */
export function restHeaders(token) {
  const { anonKey } = loadBackend();
  return { apikey: anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
}
