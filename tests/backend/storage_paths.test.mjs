// Storage uploads against hostile object names and cut-off bodies, over raw HTTP so that
// nothing between the test and the server tidies the path. After each case the data
// folder must hold nothing new: no file outside the storage folder, no leftover upload,
// no stored object.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { call, loadBackend, sleep, strongPassword, uniqueEmail } from '../conformance/backend.mjs';

const backend = loadBackend();
const BUCKET = 'fixture-docs';
const storageDir = path.join(backend.dataDir, 'storage');
const incomingDir = path.join(storageDir, '.incoming');
const objectsDir = path.join(storageDir, 'objects');

let token;

before(async () => {
  const res = await call('POST', '/auth/v1/signup', {
    headers: { apikey: backend.anonKey, 'Content-Type': 'application/json' },
    body: { email: uniqueEmail('storage-paths'), password: strongPassword() },
  });
  assert.equal(res.status, 200, res.text);
  token = res.body.access_token;
});

/** Every file under `dir`, as paths relative to it. */
function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const entry of readdirSync(dir, { recursive: true })) {
    if (statSync(path.join(dir, entry)).isFile()) out.push(String(entry));
  }
  return out.sort();
}

async function waitFor(predicate, what, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

function uploadHead(target, length, extra = {}) {
  const headers = {
    Host: `${backend.host}:${backend.port}`,
    apikey: backend.anonKey,
    Authorization: `Bearer ${token}`,
    'Content-Type': 'text/plain',
    'Content-Length': String(length),
    Connection: 'close',
    ...extra,
  };
  const lines = [`POST /storage/v1/object/${target} HTTP/1.1`];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

/** Sends one request over a fresh connection and returns {status, json} of the answer. */
async function rawRequest(head, body = Buffer.alloc(0)) {
  const socket = net.connect({ host: backend.host, port: backend.port });
  await once(socket, 'connect');
  const chunks = [];
  socket.on('data', (chunk) => chunks.push(chunk));
  socket.on('error', () => {});
  socket.write(Buffer.concat([Buffer.from(head, 'latin1'), body]));
  const timer = setTimeout(() => socket.destroy(), 10000);
  await once(socket, 'close');
  clearTimeout(timer);
  socket.destroy();
  const text = Buffer.concat(chunks).toString('utf8');
  const status = Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1]);
  const bodyText = text.slice(text.indexOf('\r\n\r\n') + 4);
  let json;
  try {
    json = JSON.parse(bodyText);
  } catch {
    json = undefined;
  }
  return { status, json, text };
}

const uniqueName = (ext = 'txt') => `paths-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}.${ext}`;

describe('hostile object names', () => {
  // Targets as sent on the request line, after /storage/v1/object/<bucket>/.
  const names = [
    ['parent segments', '../../../escape.txt'],
    ['encoded parent segments', '%2e%2e/%2e%2e/%2e%2e/escape.txt'],
    ['upper-case encoded parent inside', 'a/%2E%2E/%2E%2E/%2E%2E/escape.txt'],
    ['encoded slashes around parents', '..%2f..%2f..%2fescape.txt'],
    ['a lone parent segment', '..'],
    ['a current-folder segment', 'a/./b.txt'],
    ['absolute', '/tmp/escape.txt'],
    ['encoded absolute', '%2Ftmp%2Fescape.txt'],
    ['NUL', 'a%00.txt'],
    ['backslash', 'a%5Cb.txt'],
    ['backslash parents', '..%5C..%5Cescape.txt'],
    ['newline', 'a%0Ab.txt'],
    ['escape character', 'a%1Bb.txt'],
    ['empty segment', 'a//b.txt'],
    ['trailing slash', 'folder/'],
    ['non-ASCII', '%C3%A9t%C3%A9.txt'],
    ['overlong', `${'x'.repeat(1021)}.txt`],
    ['empty', ''],
  ];

  test('each is refused as an invalid key and nothing is written', async () => {
    const objectsBefore = filesUnder(objectsDir);
    const dataBefore = readdirSync(backend.dataDir).sort();
    for (const [what, name] of names) {
      const body = Buffer.from(`hostile: ${what}`);
      const { status, json } = await rawRequest(uploadHead(`${BUCKET}/${name}`, body.length), body);
      assert.equal(status, 400, what);
      assert.equal(json?.statusCode, '400', what);
      assert.match(json?.error ?? '', /^(InvalidKey|InvalidRequest)$/, what);
    }
    await waitFor(() => filesUnder(incomingDir).length === 0, 'the refused bodies to be removed');
    assert.deepEqual(filesUnder(objectsDir), objectsBefore);
    assert.deepEqual(readdirSync(backend.dataDir).sort(), dataBefore);
    for (const outside of ['/tmp/escape.txt', path.join(storageDir, 'escape.txt'), path.join(backend.dataDir, 'escape.txt')]) {
      assert.equal(existsSync(outside), false, outside);
    }
  });

  test('the longest allowed name is accepted', async () => {
    const prefix = `long-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}-`;
    const name = `${prefix}${'y'.repeat(1024 - prefix.length - 4)}.txt`;
    assert.equal(Buffer.byteLength(name), 1024);
    const body = Buffer.from('long name');
    const { status, json } = await rawRequest(uploadHead(`${BUCKET}/${name}`, body.length), body);
    assert.equal(status, 200, JSON.stringify(json));
    assert.equal(json.Key, `${BUCKET}/${name}`);
  });
});

describe('uploads that do not complete', () => {
  test('a body cut off midway leaves no file and no row', async () => {
    const name = uniqueName();
    const objectsBefore = filesUnder(objectsDir);
    const socket = net.connect({ host: backend.host, port: backend.port });
    socket.on('error', () => {});
    await once(socket, 'connect');
    socket.write(uploadHead(`${BUCKET}/${name}`, 200_000));
    socket.write(Buffer.alloc(50_000, 'a'));
    // The body streams to disk as it comes.
    await waitFor(() => filesUnder(incomingDir).length > 0, 'the partial body to reach the data folder');
    socket.destroy();
    await waitFor(() => filesUnder(incomingDir).length === 0, 'the partial body to be removed');
    assert.deepEqual(filesUnder(objectsDir), objectsBefore);

    // No row was written either: the name is still free.
    const body = Buffer.from('complete');
    const { status, json } = await rawRequest(uploadHead(`${BUCKET}/${name}`, body.length), body);
    assert.equal(status, 200, JSON.stringify(json));
    assert.equal(filesUnder(objectsDir).length, objectsBefore.length + 1);
  });

  test('a body over the bucket limit is refused and not kept', async () => {
    const objectsBefore = filesUnder(objectsDir);
    const body = Buffer.alloc(1024 * 1024 + 1, 0x89);
    const { status, json } = await rawRequest(
      uploadHead(`fixture-pictures/${uniqueName('png')}`, body.length, { 'Content-Type': 'image/png' }),
      body,
    );
    assert.equal(status, 400);
    assert.equal(json.statusCode, '413');
    await waitFor(() => filesUnder(incomingDir).length === 0, 'the refused body to be removed');
    assert.deepEqual(filesUnder(objectsDir), objectsBefore);
  });

  test('a declared length over every bucket limit is refused before the body', async () => {
    const started = Date.now();
    const { status } = await rawRequest(uploadHead(`${BUCKET}/${uniqueName()}`, 60 * 1024 * 1024));
    assert.equal(status, 413);
    assert.ok(Date.now() - started < 5000);
    assert.deepEqual(filesUnder(incomingDir), []);
  });
});
