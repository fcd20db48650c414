// TLS on the server, each part on a backend of its own:
// - a certificate of the server's own (`serve --tls`): a client that pins the printed fingerprint
//   reaches REST and realtime through it; old protocols, weak suites and plain HTTP are refused;
//   the pin outlives a restart with a new --tls-name; `info`'s connection code carries it.
// - the parish's own certificate (`--tls-cert`, `--tls-key`), checked by clients as usual and
//   replaced on SIGHUP; a broken replacement leaves the one in use.
// - plain HTTP beyond loopback: refused without --insecure-http, served with a warning with it.
//
// Not a *.test.mjs: it serves data folders of its own rather than the shared fixture's.
// Run as `VELLMOOR_BACKEND_BIN=build/backend/vellmoor-backend node --test tests/backend/tls.mjs`.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import WebSocket from '../conformance/node_modules/ws/wrapper.mjs';
import { sleep, startOwnBackend } from './own_backend.mjs';

const bin = () => process.env.VELLMOOR_BACKEND_BIN;

/** The pin of a peer certificate as the server prints it: SHA-256 of its DER SubjectPublicKeyInfo. */
const pinOf = (certificate) => {
  const spki = new X509Certificate(certificate.raw).publicKey.export({ type: 'spki', format: 'der' });
  return `sha256/${createHash('sha256').update(spki).digest('base64')}`;
};

/**
 * A TLS connection to the backend, resolved once it is up and, with `pin`, once the server's key
 * is the pinned one: a client of a self-signed server checks that rather than a chain.
 */
function connectTls(backend, { pin, ...options } = {}) {
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host: '127.0.0.1', port: backend.port, rejectUnauthorized: false, ...options });
    socket.once('error', reject);
    socket.once('secureConnect', () => {
      socket.off('error', reject);
      if (pin && pinOf(socket.getPeerCertificate()) !== pin) {
        socket.destroy();
        reject(new Error('the server does not hold the pinned key'));
      } else {
        resolve(socket);
      }
    });
  });
}

/** One request over `socket` (already through TLS and checked); resolves with {status, body}. */
function request(backend, socket, method, pathAndQuery, { body, token } = {}) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port: backend.port, method, path: pathAndQuery, createConnection: () => socket,
      headers: {
        apikey: backend.anonKey, Authorization: `Bearer ${token ?? backend.anonKey}`,
        ...(payload ? { 'content-type': 'application/json', prefer: 'return=representation' } : {}),
      },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        socket.destroy();
        resolve({ status: response.statusCode, body: text ? JSON.parse(text) : undefined });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

/** Frames of a realtime socket as objects, and a wait for the first that `match` accepts. */
function frames(ws) {
  const seen = [];
  const waiters = [];
  ws.on('message', (data) => {
    const [joinRef, ref, topic, event, payload] = JSON.parse(String(data));
    const frame = { joinRef, ref, topic, event, payload };
    seen.push(frame);
    for (const waiter of [...waiters]) if (waiter.match(frame)) waiters.splice(waiters.indexOf(waiter), 1) && waiter.resolve(frame);
  });
  return (match, what) => seen.find(match) ?? new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} within 10 s`)), 10000);
    waiters.push({ match, resolve: (frame) => { clearTimeout(timer); resolve(frame); } });
  });
}

/** Decodes a connection code as a client does; throws on one that is malformed or cut short. */
function decodeConnectionCode(code) {
  const match = /^(vellmoor1-([A-Za-z0-9_-]+))-([A-Za-z0-9_-]{6})$/.exec(code);
  assert.ok(match, `a connection code: ${code}`);
  const check = createHash('sha256').update(match[1]).digest('base64url').slice(0, 6);
  assert.equal(match[3], check, 'the check matches');
  return JSON.parse(Buffer.from(match[2], 'base64url').toString('utf8'));
}

/** Runs `openssl` with `args` in `dir`. */
const openssl = (dir, ...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });

describe('a certificate of its own', { timeout: 300000 }, () => {
  let backend;
  let pin;

  before(async () => {
    backend = await startOwnBackend('tls', ['--tls', '--tls-name', 'parish.vellmoor.test']);
    pin = /^TLS fingerprint: (sha256\/\S+)$/m.exec(backend.log())?.[1];
  });

  after(async () => {
    await backend?.stop();
  });

  test('the printed fingerprint is the pin, kept in the data folder with the key to itself', async () => {
    assert.match(pin ?? '', /^sha256\/[A-Za-z0-9+/]{43}=$/, backend.log());
    const info = JSON.parse(readFileSync(path.join(backend.dataDir, 'backend.json'), 'utf8'));
    assert.equal(info.tls_pin, pin);
    const publicKey = openssl(backend.dataDir, 'x509', '-in', path.join('tls', 'cert.pem'), '-pubkey', '-noout');
    const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: publicKey });
    assert.equal(`sha256/${createHash('sha256').update(der).digest('base64')}`, pin, 'the pin as openssl works it out');
    assert.match(info.api_url, /^https:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(statSync(path.join(backend.dataDir, 'tls')).mode & 0o777, 0o700);
    assert.equal(statSync(path.join(backend.dataDir, 'tls', 'key.pem')).mode & 0o777, 0o600);
    const socket = await connectTls(backend, { pin });
    const names = socket.getPeerCertificate().subjectaltname;
    socket.destroy();
    for (const name of ['DNS:localhost', 'IP Address:127.0.0.1', 'IP Address:0:0:0:0:0:0:0:1', 'DNS:parish.vellmoor.test'])
      assert.ok(names.split(', ').includes(name), `${name} in ${names}`);
  });

  test('a client pinning the fingerprint signs up, reads REST and follows a change over WSS', async () => {
    const email = `tls-${Date.now()}@vellmoor.test`;
    const signUp = await request(backend, await connectTls(backend, { pin }), 'POST', '/auth/v1/signup',
      { body: { email, password: 'a-long-password' } });
    assert.equal(signUp.status, 200, JSON.stringify(signUp.body));
    const token = signUp.body.access_token;
    assert.ok(token, 'a session');

    const socket = await connectTls(backend, { pin });
    const ws = new WebSocket(`wss://127.0.0.1:${backend.port}/realtime/v1/websocket?apikey=${backend.anonKey}&vsn=2.0.0`,
      { createConnection: () => socket });
    const next = frames(ws);
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const kind = `tls-${Date.now()}`;
    ws.send(JSON.stringify(['1', '1', 'realtime:tls', 'phx_join', {
      config: { postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'fixture_events', filter: `kind=eq.${kind}` }] },
      access_token: token,
    }]));
    assert.equal((await next((f) => f.event === 'phx_reply' && f.ref === '1', 'join reply')).payload.status, 'ok');
    assert.equal((await next((f) => f.event === 'system', 'subscription')).payload.status, 'ok');

    const inserted = await request(backend, await connectTls(backend, { pin }), 'POST', '/rest/v1/fixture_events',
      { body: { kind }, token });
    assert.equal(inserted.status, 201, JSON.stringify(inserted.body));
    const read = await request(backend, await connectTls(backend, { pin }), 'GET',
      `/rest/v1/fixture_events?select=kind&kind=eq.${kind}`, { token });
    assert.deepEqual(read, { status: 200, body: [{ kind }] });
    const change = await next((f) => f.event === 'postgres_changes', 'the change');
    assert.equal(change.payload.data.record.kind, kind);
    ws.close();
  });

  test('a client pinning another key refuses the server', async () => {
    const other = `sha256/${createHash('sha256').update('another key').digest('base64')}`;
    await assert.rejects(connectTls(backend, { pin: other }), /pinned key/);
  });

  const handshakes = [
    { name: 'TLS 1.3', options: { minVersion: 'TLSv1.3' }, served: true },
    { name: 'TLS 1.2 with ECDHE and AES-GCM', options: { maxVersion: 'TLSv1.2', ciphers: 'ECDHE-ECDSA-AES128-GCM-SHA256' }, served: true },
    { name: 'TLS 1.2 with ChaCha20-Poly1305', options: { maxVersion: 'TLSv1.2', ciphers: 'ECDHE-ECDSA-CHACHA20-POLY1305' }, served: true },
    { name: 'TLS 1.2 with CBC', options: { maxVersion: 'TLSv1.2', ciphers: 'ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA' }, served: false },
    { name: 'TLS 1.1', options: { minVersion: 'TLSv1.1', maxVersion: 'TLSv1.1', ciphers: 'DEFAULT@SECLEVEL=0' }, served: false },
    { name: 'TLS 1.0', options: { minVersion: 'TLSv1', maxVersion: 'TLSv1', ciphers: 'DEFAULT@SECLEVEL=0' }, served: false },
  ];
  for (const { name, options, served } of handshakes) {
    test(`${name} is ${served ? 'served' : 'refused by the server'}`, async () => {
      if (served) return (await connectTls(backend, { pin, ...options })).destroy();
      // The server's alert, not a client that could not even ask.
      await assert.rejects(connectTls(backend, options), /alert/i);
      return undefined;
    });
  }

  test('plain HTTP on the TLS port gets no answer', async () => {
    const socket = net.connect({ host: '127.0.0.1', port: backend.port });
    let received = '';
    socket.on('data', (chunk) => { received += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.write('GET /auth/v1/health HTTP/1.1\r\nHost: test\r\n\r\n');
    await new Promise((resolve) => socket.on('close', resolve));
    assert.doesNotMatch(received, /^HTTP\//);
  });

  test('`info` prints a connection code with the URL, the anon key and the pin', () => {
    const out = execFileSync(bin(), ['info', '--data', backend.dataDir], { encoding: 'utf8' });
    const code = /^connection code: (\S+)$/m.exec(out)?.[1];
    assert.deepEqual(decodeConnectionCode(code), { url: backend.apiUrl, anon: backend.anonKey, pin });
  });

  test('the pin outlives a restart with a new --tls-name', async () => {
    const keyFile = path.join(backend.dataDir, 'tls', 'key.pem');
    const key = readFileSync(keyFile, 'utf8');
    process.kill(backend.pid, 'SIGTERM');
    await backend.exited;
    const again = await startOwnBackend('tls-again', ['--tls', '--tls-name', 'new.vellmoor.test', '--tls-name', '10.11.12.13'],
      { dataDir: backend.dataDir });
    try {
      assert.ok(again.log().includes(`\nTLS fingerprint: ${pin}\n`), again.log());
      assert.equal(readFileSync(keyFile, 'utf8'), key);
      const socket = await connectTls(again, { pin });
      const names = socket.getPeerCertificate().subjectaltname.split(', ');
      socket.destroy();
      for (const name of ['DNS:new.vellmoor.test', 'IP Address:10.11.12.13', 'DNS:parish.vellmoor.test'])
        assert.ok(names.includes(name), `${name} in ${names}`);
    } finally {
      await again.stop();
    }
  });
});

describe('the parish\'s own certificate', { timeout: 300000 }, () => {
  let backend;
  let dir;
  let ca;

  /** A certificate for 127.0.0.1 signed by the test's authority, as cert.pem and key.pem in `dir`. */
  const issue = (serial) => {
    openssl(dir, 'req', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-subj', '/CN=parish', '-out', 'leaf.csr');
    writeFileSync(path.join(dir, 'leaf.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
    openssl(dir, 'x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', String(serial),
      '-days', '2', '-extfile', 'leaf.ext', '-out', 'cert.pem');
  };
  /** The serial number of the certificate a client that checks it normally is served. */
  const servedSerial = async () => {
    const socket = await connectTls(backend, { rejectUnauthorized: true, ca });
    const { serialNumber } = socket.getPeerCertificate();
    socket.destroy();
    return Number.parseInt(serialNumber, 16);
  };

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'vellmoor-parish-cert.'));
    openssl(dir, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-subj', '/CN=Parish test authority',
      '-days', '2', '-out', 'ca.pem');
    ca = readFileSync(path.join(dir, 'ca.pem'));
    issue(1001);
    backend = await startOwnBackend('tls-cert',
      ['--tls-cert', path.join(dir, 'cert.pem'), '--tls-key', path.join(dir, 'key.pem')]);
  });

  after(async () => {
    await backend?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('is served to clients that check it against their authorities, with no pin', async () => {
    assert.equal(await servedSerial(), 1001);
    assert.doesNotMatch(backend.log(), /TLS fingerprint/);
    const info = JSON.parse(readFileSync(path.join(backend.dataDir, 'backend.json'), 'utf8'));
    assert.equal(info.tls_pin, undefined);
    assert.match(info.api_url, /^https:/);
    const out = execFileSync(bin(), ['info', '--data', backend.dataDir], { encoding: 'utf8' });
    assert.deepEqual(decodeConnectionCode(/^connection code: (\S+)$/m.exec(out)[1]), { url: info.api_url, anon: backend.anonKey });
  });

  test('SIGHUP serves replaced files to new connections; broken ones leave the certificate in use', async () => {
    const kept = await connectTls(backend, { rejectUnauthorized: true, ca });
    issue(1002);
    process.kill(backend.pid, 'SIGHUP');
    const deadline = Date.now() + 10000;
    while ((await servedSerial()) !== 1002) {
      assert.ok(Date.now() < deadline, 'the new certificate within 10 s');
      await sleep(100);
    }
    assert.equal(Number.parseInt(kept.getPeerCertificate().serialNumber, 16), 1001, 'an open connection keeps its own');
    kept.destroy();

    writeFileSync(path.join(dir, 'cert.pem'), 'not a certificate\n');
    process.kill(backend.pid, 'SIGHUP');
    while (!/certificate not reloaded/.test(backend.log())) {
      assert.ok(Date.now() < deadline + 10000, `an error in the log within 10 s:\n${backend.log()}`);
      await sleep(100);
    }
    assert.equal(await servedSerial(), 1002);
  });
});

describe('plain HTTP beyond loopback', { timeout: 300000 }, () => {
  let root;
  before(() => {
    root = mkdtempSync(path.join(tmpdir(), 'vellmoor-insecure.'));
  });
  after(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });

  const refusals = [
    { name: 'every IPv4 address', host: '0.0.0.0' },
    { name: 'every IPv6 address', host: '::' },
    { name: 'a network address', host: '192.0.2.10' },
  ];
  for (const { name, host } of refusals) {
    test(`is refused on ${name} without TLS, saying how to turn it on`, () => {
      const dataDir = path.join(root, 'data');
      const run = spawnSync(bin(), ['serve', '--data', dataDir, '--host', host, '--port', '0'], { encoding: 'utf8', timeout: 30000 });
      assert.equal(run.status, 2, run.stderr);
      for (const word of ['--tls', '--tls-cert', '--tls-key', '--insecure-http']) assert.ok(run.stderr.includes(word), run.stderr);
      assert.throws(() => statSync(dataDir), /ENOENT/, 'nothing made');
    });
  }

  test('--insecure-http serves it, with a warning', async () => {
    const backend = await startOwnBackend('insecure', ['--host', '0.0.0.0', '--insecure-http']);
    try {
      assert.match(backend.log(), /--insecure-http.*unencrypted/);
      assert.match(backend.apiUrl, /^http:\/\//);
      assert.doesNotMatch(backend.apiUrl, /0\.0\.0\.0/, 'an address other devices can use');
      const status = await new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port: backend.port, path: '/auth/v1/health', headers: { apikey: backend.anonKey } },
          (response) => { response.resume(); resolve(response.statusCode); }).on('error', reject);
      });
      assert.equal(status, 200);
    } finally {
      await backend.stop();
    }
  });
});
