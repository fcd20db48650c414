// Storage uploads against hostile object names, cut-off bodies and refused callers, over raw
// HTTP so that nothing between the test and the server tidies the path or sends the body
// early. After each case the data folder must hold nothing new: no file outside the storage
// folder, no leftover upload, no stored object; and what it does hold, its owner alone reads.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { call, loadBackend, nowSeconds, signHs256, sleep, strongPassword, uniqueEmail, userClaims } from '../conformance/backend.mjs';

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

function uploadHead(target, length, extra = {}, method = 'POST') {
  const headers = {
    Host: `${backend.host}:${backend.port}`,
    apikey: backend.anonKey,
    Authorization: `Bearer ${token}`,
    'Content-Type': 'text/plain',
    'Content-Length': String(length),
    Connection: 'close',
    ...extra,
  };
  const lines = [`${method} /storage/v1/object/${target} HTTP/1.1`];
  for (const [name, value] of Object.entries(headers)) if (value !== undefined) lines.push(`${name}: ${value}`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

/** An answer as it came over the wire: the status line, header fields by lower-case name, the body. */
function parseReply(text) {
  const headEnd = text.indexOf('\r\n\r\n');
  const [statusLine, ...fields] = text.slice(0, headEnd).split('\r\n');
  const headers = {};
  for (const field of fields) {
    const colon = field.indexOf(':');
    headers[field.slice(0, colon).toLowerCase()] = field.slice(colon + 1).trim();
  }
  return { statusLine, status: Number(/^HTTP\/1\.1 (\d{3})/.exec(statusLine)?.[1]), headers, body: text.slice(headEnd + 4) };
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
  const { status, body: bodyText } = parseReply(text);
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

describe('uploads refused from their head', () => {
  // Declared but never sent: the answer must come without it.
  const LENGTH = 8 * 1024 * 1024;
  const NO_KEY = '{"message":"No API key found in request","hint":"No `apikey` request header or url param was found."}';
  const BAD_KEY = '{"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."}';
  const storageRefusal = (statusCode, error, message) => JSON.stringify({ error, message, statusCode });
  const signed = (claims) => signHs256(userClaims(claims), backend.jwtSecret);
  const anonKeySignedElsewhere = () =>
    signHs256({ iss: 'supabase', role: 'anon', iat: nowSeconds(), exp: nowSeconds() + 3600 }, `${backend.jwtSecret}x`);

  // What each caller sends in place of the good key and token, and the answer storage gives it.
  const refusals = [
    { what: 'no key', headers: () => ({ apikey: undefined }), status: 401, body: NO_KEY },
    { what: 'no key, by PUT', method: 'PUT', headers: () => ({ apikey: undefined }), status: 401, body: NO_KEY },
    { what: 'no key, asking to continue', headers: () => ({ apikey: undefined, Expect: '100-continue' }), status: 401, body: NO_KEY },
    { what: 'a key that is no token', headers: () => ({ apikey: 'not-a-key' }), status: 401, body: BAD_KEY },
    { what: 'an anon key signed with another secret', headers: () => ({ apikey: anonKeySignedElsewhere() }), status: 401, body: BAD_KEY },
    { what: "a user's token as the key", headers: () => ({ apikey: token }), status: 401, body: BAD_KEY },
    {
      what: 'a token signed with another secret',
      headers: () => ({ Authorization: `Bearer ${signHs256(userClaims(), `${backend.jwtSecret}x`)}` }),
      status: 400,
      body: storageRefusal('400', 'InvalidJWT', 'invalid signature'),
    },
    {
      what: 'a bad token, asking to continue',
      headers: () => ({ Authorization: `Bearer ${signHs256(userClaims(), `${backend.jwtSecret}x`)}`, Expect: '100-continue' }),
      status: 400,
      body: storageRefusal('400', 'InvalidJWT', 'invalid signature'),
    },
    {
      what: 'an expired token',
      headers: () => ({ Authorization: `Bearer ${signed({ iat: nowSeconds() - 7200, exp: nowSeconds() - 3600 })}` }),
      status: 400,
      body: storageRefusal('400', 'InvalidJWT', 'jwt expired'),
    },
    {
      what: 'a token that is no JWT',
      headers: () => ({ Authorization: 'Bearer abc' }),
      status: 400,
      body: storageRefusal('400', 'InvalidJWT', 'jwt malformed'),
    },
    {
      what: 'another scheme',
      headers: () => ({ Authorization: `Basic ${Buffer.from('user:pass').toString('base64')}` }),
      status: 400,
      body: storageRefusal('400', 'InvalidJWT', 'jwt malformed'),
    },
    {
      what: 'a role storage does not serve',
      headers: () => ({ Authorization: `Bearer ${signed({ role: 'postgres' })}` }),
      status: 403,
      body: storageRefusal('403', 'Unauthorized', "The token's role may not use storage"),
    },
  ];

  /**
   * Sends the head of an upload and no body, then waits for the first of: bytes of an answer,
   * or a file for the body in the incoming folder.
   */
  async function headOnly(head) {
    const socket = net.connect({ host: backend.host, port: backend.port });
    socket.on('error', () => {});
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    const closed = once(socket, 'close');
    await once(socket, 'connect');
    socket.write(head);
    await waitFor(() => chunks.length > 0 || filesUnder(incomingDir).length > 0, 'an answer or a file for the body', 10000);
    return { socket, closed, received: () => Buffer.concat(chunks).toString('utf8') };
  }

  for (const { what, method, headers, status, body } of refusals) {
    test(`${what}: answered before the body, the connection closed, nothing stored`, async () => {
      // Left open on purpose: the server alone decides to close.
      const head = uploadHead(`${BUCKET}/${uniqueName()}`, LENGTH, { Connection: undefined, ...headers() }, method);
      const { socket, closed, received } = await headOnly(head);
      let stillOpen = false;
      const guard = setTimeout(() => {
        stillOpen = true;
        socket.destroy();
      }, 10000);
      try {
        assert.deepEqual(filesUnder(incomingDir), [], 'the body was given a file before the refusal');
        await closed;
        assert.equal(stillOpen, false, 'the server keeps the connection open for the body');
      } finally {
        clearTimeout(guard);
        socket.destroy();
      }

      const reply = parseReply(received());
      assert.equal(reply.status, status, reply.statusLine);
      assert.equal(reply.body, body);
      assert.equal(reply.headers['content-type'], 'application/json; charset=utf-8');
      assert.equal(reply.headers['access-control-allow-origin'], '*');
      assert.match(reply.headers['x-request-id'] ?? '', /^[0-9a-f]{16}$/);
      assert.equal(reply.headers.connection, 'close');
      assert.deepEqual(filesUnder(incomingDir), []);
    });
  }

  test('a good key and token: 100 Continue when asked, then the body is received and stored', async () => {
    const name = uniqueName();
    const content = Buffer.from('awaited body');
    const { socket, closed, received } = await headOnly(
      uploadHead(`${BUCKET}/${name}`, content.length, { Expect: '100-continue' }),
    );
    await waitFor(() => received().includes('\r\n\r\n'), 'the interim answer');
    assert.match(received(), /^HTTP\/1\.1 100 Continue\r\n\r\n$/);
    assert.notDeepEqual(filesUnder(incomingDir), [], 'the body is received into the incoming folder');
    socket.write(content);
    await closed;
    const reply = parseReply(received().slice(received().indexOf('\r\n\r\n') + 4));
    assert.equal(reply.status, 200, reply.body);
    assert.equal(JSON.parse(reply.body).Key, `${BUCKET}/${name}`);
  });
});

describe("what storage keeps on disk is its owner's only", () => {
  test('the data folder, the storage folders, a stored object and a body being received', async () => {
    const objectsBefore = new Set(filesUnder(objectsDir));
    const content = Buffer.from('private');
    const { status, json } = await rawRequest(uploadHead(`${BUCKET}/${uniqueName()}`, content.length), content);
    assert.equal(status, 200, JSON.stringify(json));
    const stored = filesUnder(objectsDir).filter((file) => !objectsBefore.has(file));
    assert.equal(stored.length, 1);

    const socket = net.connect({ host: backend.host, port: backend.port });
    socket.on('error', () => {});
    await once(socket, 'connect');
    socket.write(uploadHead(`${BUCKET}/${uniqueName()}`, 100_000));
    socket.write(Buffer.alloc(1000, 'a'));
    await waitFor(() => filesUnder(incomingDir).length > 0, 'the body to reach the incoming folder');
    const [receiving] = filesUnder(incomingDir);

    // Under root, a cluster kept inside the data folder runs as postgres, who must pass through it.
    const dataFolder = process.getuid() === 0 && existsSync(path.join(backend.dataDir, 'postgres')) ? 0o710 : 0o700;
    const expected = [
      ['the data folder', backend.dataDir, dataFolder],
      ['the storage folder', storageDir, 0o700],
      ['the incoming folder', incomingDir, 0o700],
      ['the objects folder', objectsDir, 0o700],
      ["the stored object's folder", path.dirname(path.join(objectsDir, stored[0])), 0o700],
      ['the stored object', path.join(objectsDir, stored[0]), 0o600],
      ['a body being received', path.join(incomingDir, receiving), 0o600],
    ];
    const octal = (mode) => mode.toString(8).padStart(4, '0');
    const actual = expected.map(([what, file]) => [what, octal(statSync(file).mode & 0o7777)]);
    socket.destroy();
    assert.deepEqual(actual, expected.map(([what, , mode]) => [what, octal(mode)]));
    await waitFor(() => filesUnder(incomingDir).length === 0, 'the cut-off body to be removed');
  });
});
