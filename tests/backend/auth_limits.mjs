// What keeps a flood of sign-ins from taking the backend down, on backends of this test's own:
//   - the auth rate limits: which endpoints, how many in a burst, which share a bucket, the 429
//     body, and that each client address has its own buckets;
//   - the password-hash lane: with its connection held and its queue full, REST still answers;
//   - the bounded database queue: past it, 503 with Retry-After at once, not an endless wait.
// Backend L runs with tiny rate limits; backend Q with a queue of one and generous limits, and
// a psql session of the test holds the locks that keep its connections busy.
//
// Not a *.test.mjs: it serves data folders of its own rather than the shared fixture's.
// Run as `VELLMOOR_BACKEND_BIN=build/backend/vellmoor-backend node --test tests/backend/auth_limits.mjs`.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { chmodSync, closeSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, '..', 'fixture', 'supabase');
const backendBin = process.env.VELLMOOR_BACKEND_BIN;
const BURST = 3;
const API_VERSION = '2024-01-01';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Serves a fresh data folder with `args`; resolves with {apiUrl, anonKey, dataDir, stop()}. */
async function startBackend(name, args) {
  const root = mkdtempSync(path.join(tmpdir(), `vellmoor-${name}.`));
  chmodSync(root, 0o755); // the postgres user must reach the cluster when the tests run as root
  const dataDir = path.join(root, 'data');
  const logFile = path.join(root, 'backend.log');
  const out = openSync(logFile, 'w');
  const server = spawn(backendBin, ['serve', '--data', dataDir, '--port', '0', '--unsafe-fast',
    '--migrations', path.join(fixture, 'migrations'), '--seed', path.join(fixture, 'seed.sql'), ...args],
  { stdio: ['ignore', out, out] });
  closeSync(out);
  let gone = null;
  const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  exited.then((how) => { gone = how; });
  const deadline = Date.now() + 120000;
  let log = '';
  while (!/^anon key: /m.test(log = readFileSync(logFile, 'utf8'))) {
    if (gone) throw new Error(`the backend stopped during start-up (${JSON.stringify(gone)}):\n${log}`);
    if (Date.now() > deadline) throw new Error(`the backend did not start within 120 s:\n${log}`);
    await sleep(100);
  }
  return {
    apiUrl: /^API URL: (\S+)$/m.exec(log)[1],
    anonKey: /^anon key: (\S+)$/m.exec(log)[1],
    dataDir,
    async stop() {
      if (!gone) {
        server.kill('SIGTERM');
        await exited;
      }
      try {
        execFileSync(backendBin, ['destroy', '--data', dataDir], { stdio: 'ignore' });
      } catch {
        // a folder that never got made
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * One request on a connection of its own, from the loopback address `from`: resolves with
 * {status, headers, body, text}.
 */
function send(backend, method, pathAndQuery, { body, headers = {}, from = '127.0.0.1' } = {}) {
  const url = new URL(pathAndQuery, backend.apiUrl);
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: url.hostname, port: url.port, path: `${url.pathname}${url.search}`, method, localAddress: from, agent: false,
      headers: { apikey: backend.anonKey, ...(payload ? { 'content-type': 'application/json' } : {}), ...headers },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        let parsed;
        try { parsed = JSON.parse(text); } catch { parsed = undefined; }
        resolve({ status: response.statusCode, headers: response.headers, body: parsed, text });
      });
    });
    request.on('error', reject);
    request.end(payload);
  });
}

/** Resolves once `condition()` holds; throws `what` when it still does not after 20 s. */
async function eventually(what, condition) {
  const deadline = Date.now() + 20000;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`${what}: not within 20 s`);
    await sleep(50);
  }
}

/** A superuser session on the backend's cluster that stays open, to hold locks. */
function holdSession(dataDir) {
  let located;
  try {
    located = readFileSync(path.join(dataDir, 'cluster-location'), 'utf8').trim();
  } catch {
    located = path.join(dataDir, 'postgres');
  }
  const psql = spawn('psql', ['-qAtX', '-v', 'ON_ERROR_STOP=1', `host=${path.join(located, 'socket')} user=postgres dbname=postgres`],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let printed = '';
  psql.stdout.on('data', (chunk) => { printed += chunk; });
  let marks = 0;
  return {
    /** Runs `sql` in the session; resolves once it has completed. */
    async run(sql) {
      const mark = `done-${++marks}`;
      psql.stdin.write(`${sql}\nselect '${mark}';\n`);
      await eventually(`psql: ${sql}`, () => printed.includes(mark));
    },
    async close() {
      const ended = new Promise((resolve) => psql.on('exit', resolve));
      psql.stdin.end(); // an open transaction ends with the session
      await ended;
    },
  };
}

const wrongPassword = { email: 'nobody@vellmoor.test', password: 'not-the-password' };
const loopback = (n) => `127.0.0.${n}`;
let nextAddress = 10;
const freshAddress = () => loopback(nextAddress++);

describe('auth rate limits', { timeout: 120000 }, () => {
  let backend;
  let secondAddressWorks = true;
  const member = { email: 'limits@vellmoor.test', password: 'a-long-parish-password' };

  before(async () => {
    assert.ok(backendBin, 'VELLMOOR_BACKEND_BIN names the vellmoor-backend to start');
    // One request in 5 minutes refills a bucket: none refills while this runs.
    backend = await startBackend('limits', ['--rate-limit-token', '1', '--rate-limit-account', '1', '--rate-limit-burst', String(BURST)]);
    execFileSync(backendBin, ['user', 'add', member.email, '--password', member.password, '--data', backend.dataDir], { stdio: 'ignore' });
    try {
      await send(backend, 'GET', '/auth/v1/health', { from: loopback(2) });
    } catch (error) {
      if (error.code !== 'EADDRNOTAVAIL') throw error;
      secondAddressWorks = false;
    }
  });

  after(async () => {
    await backend?.stop();
  });

  // endpoint, the request, and whether it is limited: each row from an address of its own.
  const table = [
    ['password grant', 'POST', '/auth/v1/token?grant_type=password', wrongPassword, true],
    ['refresh grant', 'POST', '/auth/v1/token?grant_type=refresh_token', { refresh_token: 'not-a-token' }, true],
    ['sign-up', 'POST', '/auth/v1/signup', { email: 'not an address', password: 'whatever-it-is' }, true],
    ['password recovery', 'POST', '/auth/v1/recover', { email: 'nobody@vellmoor.test' }, true],
    ['recovery code', 'POST', '/auth/v1/verify', { type: 'recovery', email: 'nobody@vellmoor.test', token: '123456' }, true],
    ['user update', 'PUT', '/auth/v1/user', { data: { full_name: 'Ana' } }, true],
    ['current user', 'GET', '/auth/v1/user', undefined, false],
    ['settings', 'GET', '/auth/v1/settings', undefined, false],
    ['sign-out', 'POST', '/auth/v1/logout', undefined, false],
  ];
  for (const [name, method, route, body, limited] of table) {
    test(`${name}: ${limited ? `${BURST} in a burst, then 429` : 'not limited'}`, async (t) => {
      if (!secondAddressWorks) return t.skip('only 127.0.0.1 can be bound here');
      const from = freshAddress();
      const statuses = [];
      for (let i = 0; i < BURST + 2; ++i) statuses.push((await send(backend, method, route, { body, from })).status);
      const refused = statuses.map((status) => status === 429);
      const expected = statuses.map((_, i) => limited && i >= BURST);
      assert.deepEqual(refused, expected, `statuses: ${statuses.join(', ')}`);
    });
  }

  test('the 429 answer in both of auth\'s error shapes', async (t) => {
    if (!secondAddressWorks) return t.skip('only 127.0.0.1 can be bound here');
    const from = freshAddress();
    for (let i = 0; i < BURST; ++i) await send(backend, 'POST', '/auth/v1/token?grant_type=password', { body: wrongPassword, from });
    const plain = await send(backend, 'POST', '/auth/v1/token?grant_type=password', { body: wrongPassword, from });
    assert.equal(plain.status, 429);
    assert.deepEqual(plain.body, { code: 429, error_code: 'over_request_rate_limit', msg: 'Request rate limit reached' });
    assert.equal(plain.headers['x-sb-error-code'], 'over_request_rate_limit');
    const versioned = await send(backend, 'POST', '/auth/v1/token?grant_type=password',
      { body: wrongPassword, from, headers: { 'x-supabase-api-version': API_VERSION } });
    assert.equal(versioned.status, 429);
    assert.deepEqual(versioned.body, { code: 'over_request_rate_limit', message: 'Request rate limit reached' });
  });

  test('the password and refresh grants share one bucket; sign-up has its own', async (t) => {
    if (!secondAddressWorks) return t.skip('only 127.0.0.1 can be bound here');
    const from = freshAddress();
    const grant = (type, body) => send(backend, 'POST', `/auth/v1/token?grant_type=${type}`, { body, from });
    assert.equal((await grant('password', member)).status, 200);
    assert.equal((await grant('password', wrongPassword)).status, 400);
    assert.equal((await grant('refresh_token', { refresh_token: 'not-a-token' })).status, 400);
    assert.equal((await grant('refresh_token', { refresh_token: 'not-a-token' })).status, 429);
    assert.equal((await grant('password', member)).status, 429);
    const signUp = await send(backend, 'POST', '/auth/v1/signup', { body: { email: 'shared-bucket@vellmoor.test', password: 'a-long-password' }, from });
    assert.equal(signUp.status, 200, signUp.text);
  });

  test('another client address is not affected', async (t) => {
    if (!secondAddressWorks) return t.skip('only 127.0.0.1 can be bound here');
    const busy = freshAddress();
    const other = freshAddress();
    for (let i = 0; i < BURST; ++i) await send(backend, 'POST', '/auth/v1/token?grant_type=password', { body: wrongPassword, from: busy });
    assert.equal((await send(backend, 'POST', '/auth/v1/token?grant_type=password', { body: member, from: busy })).status, 429);
    const signIn = await send(backend, 'POST', '/auth/v1/token?grant_type=password', { body: member, from: other });
    assert.equal(signIn.status, 200, signIn.text);
  });
});

describe('a flood of work waits in bounded queues', { timeout: 120000 }, () => {
  let backend;
  let session;

  before(async () => {
    assert.ok(backendBin, 'VELLMOOR_BACKEND_BIN names the vellmoor-backend to start');
    backend = await startBackend('queues', ['--queue-limit', '1',
      '--rate-limit-token', '100000', '--rate-limit-account', '100000', '--rate-limit-burst', '100000']);
    session = holdSession(backend.dataDir);
  });

  after(async () => {
    await session?.close();
    await backend?.stop();
  });

  test('with the hash lane held and its queue full, sign-ups past it get 503 and REST still answers', async () => {
    const held = 'held-sign-up@vellmoor.test';
    // An uncommitted account with that address: a sign-up for it waits on the unique index.
    await session.run(`begin; insert into auth.users (email) values ('${held}');`);
    const answers = [];
    const signUps = Array.from({ length: 6 }, () =>
      send(backend, 'POST', '/auth/v1/signup', { body: { email: held, password: 'a-long-password' } })
        .then((res) => { answers.push(res); return res; }));
    await eventually('a sign-up turned away by the full lane', () => answers.some((res) => res.status === 503));

    const rest = await send(backend, 'GET', '/rest/v1/fixture_canary?select=*');
    assert.equal(rest.status, 200, rest.text);

    await session.run('rollback;');
    const statuses = (await Promise.all(signUps)).map((res) => res.status).sort();
    assert.equal(statuses.filter((s) => s === 200).length, 1, `statuses: ${statuses.join(', ')}`);
    assert.ok(statuses.every((s) => [200, 422, 503].includes(s)), `statuses: ${statuses.join(', ')}`);
  });

  test('past the queue limit a request is refused at once with 503 and Retry-After', async () => {
    // Reads of the locked table wait for the lock while holding their connections.
    await session.run('begin; lock table public.fixture_ledger in access exclusive mode;');
    const answers = [];
    const reads = Array.from({ length: 10 }, () =>
      send(backend, 'GET', '/rest/v1/fixture_ledger?select=*').then((res) => { answers.push(res); return res; }));
    await eventually('a read refused by the full queue', () => answers.some((res) => res.status === 503));
    await session.run('rollback;');

    const all = await Promise.all(reads);
    const refused = all.filter((res) => res.status === 503);
    assert.ok(all.every((res) => res.status === 200 || res.status === 503), all.map((res) => res.status).join(', '));
    for (const res of refused) {
      assert.equal(res.headers['retry-after'], '1');
      assert.match(res.body?.message ?? '', /busy/);
    }
    assert.equal((await send(backend, 'GET', '/rest/v1/fixture_ledger?select=*')).status, 200, 'served again once the queue drained');
  });
});
