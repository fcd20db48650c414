// What the backend logs at its most talkative: a backend of its own, at --log-level debug, is
// driven through sign-up, sign-in, refresh, upload, a wrong password, a bad token, a realtime
// socket with the API key in its query and a signed URL; then its log must hold none of the
// passwords, tokens, keys or the JWT secret that passed through it, and must hold an access
// line, with the request id the client was given, for each of those requests.
//
// Not a *.test.mjs: it serves a data folder of its own rather than the shared fixture's.
// Run as `VELLMOOR_BACKEND_BIN=build/backend/vellmoor-backend node --test tests/backend/log_secrets.mjs`.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, '..', 'fixture', 'supabase');
const backendBin = process.env.VELLMOOR_BACKEND_BIN;
const BUCKET = 'fixture-docs';

const root = mkdtempSync(path.join(tmpdir(), 'vellmoor-log.'));
chmodSync(root, 0o755); // the postgres user must reach the cluster when the tests run as root
const dataDir = path.join(root, 'data');
const stdoutFile = path.join(root, 'stdout.log');
const stderrFile = path.join(root, 'stderr.log');
let server;
let exited;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startBackend() {
  const out = openSync(stdoutFile, 'w');
  const err = openSync(stderrFile, 'w');
  server = spawn(backendBin, ['serve', '--data', dataDir, '--port', '0', '--unsafe-fast', '--log-level', 'debug',
    '--migrations', path.join(fixture, 'migrations'), '--seed', path.join(fixture, 'seed.sql')],
  { stdio: ['ignore', out, err] });
  closeSync(out);
  closeSync(err);
  exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  let gone = null;
  exited.then((how) => { gone = how; });
  const deadline = Date.now() + 120000;
  while (!(existsSync(path.join(dataDir, 'backend.json')) && /^API URL:/m.test(readFileSync(stdoutFile, 'utf8')))) {
    if (gone) throw new Error(`the backend stopped during start-up (${JSON.stringify(gone)}):\n${readFileSync(stderrFile, 'utf8')}`);
    if (Date.now() > deadline) throw new Error('the backend did not start within 120 s');
    await sleep(100);
  }
}

// Found by the shared helpers once the backend is up.
process.env.VELLMOOR_TEST_BACKEND_JSON = path.join(dataDir, 'backend.json');
process.env.VELLMOOR_TEST_DATA_DIR = dataDir;
const { call, loadBackend, signHs256, strongPassword, uniqueEmail } = await import('../conformance/backend.mjs');
const { RawSocket } = await import('./realtime_wire.mjs');

/** Every request the client made, with the id the server gave it. */
const requests = [];
/** Every secret that crossed the wire, by what it is. */
const secrets = {};

async function exchange(what, method, pathAndQuery, options, expectedStatus) {
  const res = await call(method, pathAndQuery, options);
  assert.equal(res.status, expectedStatus, `${what}: ${res.text}`);
  requests.push({ what, method, path: pathAndQuery.split('?')[0], status: res.status, id: res.headers.get('x-request-id') });
  return res;
}

/** A JWT counts as leaked whole or by its signature: a line cut short still gives that away. */
function addToken(name, token) {
  assert.equal(typeof token, 'string', `${name} is missing`);
  secrets[name] = token;
  const parts = token.split('.');
  if (parts.length === 3 && parts[2].length >= 20) secrets[`${name} (signature)`] = parts[2];
}

describe('the log at debug level', { timeout: 240000 }, () => {
  let log;

  before(async () => {
    assert.ok(backendBin, 'VELLMOOR_BACKEND_BIN names the vellmoor-backend to start');
    await startBackend();
    const backend = loadBackend();
    const info = execFileSync(backendBin, ['info', '--data', dataDir], { encoding: 'utf8' });
    const serviceKey = /^service_role key: (\S+)$/m.exec(info)?.[1];
    addToken('anon key', backend.anonKey);
    addToken('service_role key', serviceKey);
    secrets['JWT secret'] = backend.jwtSecret;

    const apikey = { apikey: backend.anonKey, 'Content-Type': 'application/json' };
    const bearer = (token) => ({ ...apikey, Authorization: `Bearer ${token}` });
    const email = uniqueEmail('log');
    const password = strongPassword();
    secrets.password = password;
    secrets['wrong password'] = `${password}-wrong`;

    const signUp = await exchange('sign-up', 'POST', '/auth/v1/signup', { headers: apikey, body: { email, password } }, 200);
    addToken('sign-up access token', signUp.body.access_token);
    secrets['sign-up refresh token'] = signUp.body.refresh_token;

    const signIn = await exchange('password sign-in', 'POST', '/auth/v1/token?grant_type=password',
      { headers: apikey, body: { email, password } }, 200);
    addToken('sign-in access token', signIn.body.access_token);
    secrets['sign-in refresh token'] = signIn.body.refresh_token;

    const refreshed = await exchange('refresh', 'POST', '/auth/v1/token?grant_type=refresh_token',
      { headers: apikey, body: { refresh_token: signIn.body.refresh_token } }, 200);
    addToken('refreshed access token', refreshed.body.access_token);
    secrets['refreshed refresh token'] = refreshed.body.refresh_token;
    const token = refreshed.body.access_token;

    const name = `log-${Date.now()}.txt`;
    await exchange('upload', 'POST', `/storage/v1/object/${BUCKET}/${name}`,
      { headers: { ...bearer(token), 'Content-Type': 'text/plain' }, body: 'a letter to the parish' }, 200);

    await exchange('wrong password', 'POST', '/auth/v1/token?grant_type=password',
      { headers: apikey, body: { email, password: secrets['wrong password'] } }, 400);

    // Well formed and signed, only not by this project: it reaches the signature check.
    const forged = signHs256({ role: 'authenticated', sub: 'a7d5e3a1-0000-4000-8000-000000000000', exp: Math.floor(Date.now() / 1000) + 600 },
      `${backend.jwtSecret}-not`);
    addToken('bad token', forged);
    await exchange('REST with a bad token', 'GET', '/rest/v1/fixture_notes?select=id', { headers: bearer(forged) }, 401);
    await exchange('REST as service_role', 'GET', '/rest/v1/fixture_notes?select=id&limit=1', { headers: bearer(serviceKey) }, 200);

    const socket = new RawSocket({ apikey: backend.anonKey });
    await socket.opened;
    const { reply } = await socket.join('realtime:log-test', [], token);
    assert.equal(reply.payload.status, 'ok', JSON.stringify(reply.payload));
    socket.close();
    await socket.closed;

    const signed = await exchange('signed URL', 'POST', `/storage/v1/object/sign/${BUCKET}/${name}`,
      { headers: bearer(token), body: { expiresIn: 60 } }, 200);
    const signedToken = new URL(signed.body.signedURL, 'http://x').searchParams.get('token');
    addToken('signed URL token', signedToken);
    const download = await exchange('signed download', 'GET', `/storage/v1${signed.body.signedURL}`, {}, 200);
    assert.equal(download.text, 'a letter to the parish');

    // Whatever the server writes about the stop lands in the log too.
    server.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
    log = readFileSync(stderrFile, 'utf8');
  });

  after(async () => {
    if (server && server.exitCode === null && server.signalCode === null) {
      server.kill('SIGKILL');
      await exited;
    }
    if (backendBin) {
      try {
        execFileSync(backendBin, ['destroy', '--data', dataDir], { stdio: 'ignore' });
      } catch {
        // a folder that never got made
      }
    }
    rmSync(root, { recursive: true, force: true });
  });

  test('holds no password, token, key or secret', () => {
    const leaked = Object.entries(secrets).filter(([, value]) => log.includes(value)).map(([what]) => what);
    assert.deepEqual(leaked, [], `the log holds: ${leaked.join(', ')}`);
    // Keys travel in queries too (the socket's apikey=, the signed URL's token=): no query is logged.
    assert.doesNotMatch(log, /[?&](apikey|token|grant_type)=/);
  });

  test('has an access line with the request id each client was given', () => {
    for (const request of requests) {
      assert.match(request.id ?? '', /^[0-9a-f]{16}$/, `${request.what}: x-request-id`);
      const line = new RegExp(`^\\S+Z debug http req=${request.id} ${request.method} ${request.path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} ${request.status} \\d+\\.\\d ms$`, 'm');
      assert.match(log, line, `${request.what}: no access line for ${request.id}`);
    }
    assert.equal(new Set(requests.map((r) => r.id)).size, requests.length, 'request ids repeat');
    assert.match(log, /^\S+Z debug http req=[0-9a-f]{16} GET \/realtime\/v1\/websocket 101 \d+\.\d ms$/m);
  });

  test('is all lines of the logger, none written around it', () => {
    const stray = log.split('\n').filter((line) => line && !/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (error|warning|info|debug) [a-z]+ /.test(line));
    assert.deepEqual(stray, []);
  });
});
