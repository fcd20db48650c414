// Data folders of the backup suites' own, served with the parish's schema, and the commands of
// vellmoor-backend run against them. Each suite's folders live under one throwaway root that the
// postgres user can reach when the tests run as root.

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, terminate } from './own_backend.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const parishMigrations = path.join(here, '..', '..', 'supabase', 'migrations');
export const parishSeed = path.join(here, '..', '..', 'supabase', 'seed.sql');

export function backendBin() {
  const bin = process.env.VELLMOOR_BACKEND_BIN;
  if (!bin) throw new Error('VELLMOOR_BACKEND_BIN names the vellmoor-backend to test');
  return bin;
}

/** A throwaway root folder; `cleanup()` destroys every data folder made under it. */
export function makeRoot(name) {
  const root = mkdtempSync(path.join(tmpdir(), `vellmoor-${name}.`));
  chmodSync(root, 0o755);
  const cleanup = () => {
    for (const entry of readdirSync(root, { recursive: true })) {
      const dir = path.join(root, String(entry));
      if (path.basename(dir) === 'data' && existsSync(path.join(dir, 'secrets.json'))) {
        spawnSync(backendBin(), ['destroy', '--data', dir], { stdio: 'ignore' });
      }
    }
    rmSync(root, { recursive: true, force: true });
  };
  return { root, cleanup };
}

/** Runs a vellmoor-backend command to its end: {status, stdout, stderr, output}. */
export function run(args) {
  const result = spawnSync(backendBin(), args, { encoding: 'utf8', timeout: 300000 });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr, output: result.stdout + result.stderr };
}

/**
 * Serves `dataDir` with the parish's schema (or `migrations` and `seed`). Resolves once it serves, with
 * {apiUrl, anonKey, log(), stop()}, or, with `expectFailure`, once it has exited: {code, log}.
 */
export async function serve(dataDir, { migrations = parishMigrations, seed = parishSeed, expectFailure = false } = {}) {
  mkdirSync(path.dirname(dataDir), { recursive: true });
  const logFile = `${dataDir}.serve-${Date.now()}.log`;
  const out = openSync(logFile, 'w');
  const server = spawn(backendBin(), ['serve', '--data', dataDir, '--port', '0', '--unsafe-fast',
    '--migrations', migrations, '--seed', seed], { stdio: ['ignore', out, out] });
  closeSync(out);
  let gone = null;
  const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  exited.then((how) => { gone = how; });
  const log = () => readFileSync(logFile, 'utf8');
  const stop = async () => {
    if (!gone) await terminate(server, exited);
  };
  if (expectFailure) {
    const timer = setTimeout(() => server.kill('SIGKILL'), 120000);
    const how = await exited;
    clearTimeout(timer);
    return { code: how.code, log: log() };
  }
  const deadline = Date.now() + 120000;
  while (!/^API URL:/m.test(log())) {
    if (gone || Date.now() > deadline) {
      await stop();
      throw new Error(`serve ${dataDir} did not start (${JSON.stringify(gone)}):\n${log()}`);
    }
    await sleep(100);
  }
  const apiUrl = /^API URL: (\S+)/m.exec(log())[1];
  const anonKey = /^anon key: (\S+)/m.exec(log())[1];
  return { apiUrl, anonKey, log, stop };
}

/** The postgres processes of a data folder's cluster. */
export function postgresOf(dataDir) {
  const location = path.join(dataDir, 'cluster-location');
  const cluster = existsSync(location) ? readFileSync(location, 'utf8').trim() : path.join(dataDir, 'postgres');
  try {
    return execFileSync('pgrep', ['-f', '--', `-D ${cluster}/data`], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

/** A client of one served folder: fetch with the anon key, and JSON back. */
export function client(server) {
  const call = async (method, route, { token, body, headers = {}, raw = false } = {}) => {
    const res = await fetch(`${server.apiUrl}${route}`, {
      method,
      headers: {
        apikey: server.anonKey,
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
        ...(body !== undefined && !raw ? { 'Content-Type': 'application/json' } : {}),
        ...headers,
      },
      body: body === undefined ? undefined : raw ? body : JSON.stringify(body),
    });
    const bytes = Buffer.from(await res.arrayBuffer());
    let json = null;
    try {
      json = JSON.parse(bytes.toString('utf8'));
    } catch {
      // a picture, or an empty reply
    }
    return { status: res.status, json, bytes, text: bytes.toString('utf8') };
  };
  const signIn = async (email, password) => {
    const res = await call('POST', '/auth/v1/token?grant_type=password', { body: { email, password } });
    return res.status === 200 ? res.json.access_token : null;
  };
  return { call, signIn };
}
