// Storage conformance: supabase-js's storage client (and plain fetch where the client
// hides the wire) against vellmoor-backend, with the fixture's buckets:
//   fixture-pictures  private, 1 MiB, image/png|jpeg|webp; users read and replace their own
//   fixture-docs      private, no limits, same policies

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import WebSocket from 'ws';
import { createClient } from '@supabase/supabase-js';
import { decodeJwt, loadBackend, nowSeconds, signHs256, strongPassword, uniqueEmail } from './backend.mjs';

const backend = loadBackend();
const PICTURES = 'fixture-pictures';
const DOCS = 'fixture-docs';
const MIB = 1024 * 1024;

function newClient() {
  return createClient(backend.apiUrl, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket },
  });
}

async function signedUpClient(tag) {
  const client = newClient();
  const { data, error } = await client.auth.signUp({ email: uniqueEmail(tag), password: strongPassword() });
  assert.equal(error, null, error?.message);
  return { client, user: data.user, token: data.session.access_token };
}

const png = (size = 64) => Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), randomBytes(size)]);
const uniqueName = (owner, ext = 'png') => `${owner}/${Date.now().toString(36)}-${randomBytes(4).toString('hex')}.${ext}`;

async function upload(client, bucket, name, body, options = {}) {
  return client.storage.from(bucket).upload(name, body, { contentType: 'image/png', ...options });
}

async function uploadOk(client, bucket, name, body, options) {
  const { data, error } = await upload(client, bucket, name, body, options);
  assert.equal(error, null, `upload of ${bucket}/${name} failed: ${error?.message}`);
  return data;
}

async function signedUrl(client, bucket, name, expiresIn = 60) {
  const { data, error } = await client.storage.from(bucket).createSignedUrl(name, expiresIn);
  assert.equal(error, null, `signing ${bucket}/${name} failed: ${error?.message}`);
  return data.signedUrl;
}

/** Storage refusals come back as HTTP 400 with the real status in `statusCode`. */
function assertStorageError(error, statusCode, message) {
  assert.ok(error, `expected a ${statusCode} refusal, got success`);
  assert.equal(error.status, 400, `HTTP status of ${error.message}`);
  assert.equal(error.statusCode, statusCode, error.message);
  if (message) assert.match(error.message, message);
}

async function fetchBody(url, headers = {}) {
  const res = await fetch(url, { headers, signal: AbortSignal.timeout(10000) });
  return { res, bytes: Buffer.from(await res.arrayBuffer()) };
}

/** Replaces the token of a signed URL. */
const withToken = (url, token) => url.replace(/token=[^&]*/, `token=${token}`);

let alice;
let bob;

before(async () => {
  alice = await signedUpClient('storage-alice');
  bob = await signedUpClient('storage-bob');
});

describe('upload', () => {
  test('answers the key and id, and the signed URL serves the same bytes with their headers', async () => {
    const name = uniqueName(alice.user.id);
    const bytes = png(3000);
    const data = await uploadOk(alice.client, PICTURES, name, bytes, { cacheControl: '120' });
    assert.equal(data.path, name);
    assert.equal(data.fullPath, `${PICTURES}/${name}`);
    assert.match(data.id, /^[0-9a-f-]{36}$/);

    const url = await signedUrl(alice.client, PICTURES, name);
    const { res, bytes: served } = await fetchBody(url); // no apikey, no Authorization
    assert.equal(res.status, 200);
    assert.deepEqual(served, bytes);
    assert.equal(res.headers.get('content-type'), 'image/png');
    assert.equal(res.headers.get('content-length'), String(bytes.length));
    assert.equal(res.headers.get('cache-control'), 'max-age=120');
    assert.match(res.headers.get('etag') ?? '', /^".+"$/);

    const again = await fetch(url, { headers: { 'If-None-Match': res.headers.get('etag') } });
    assert.equal(again.status, 304);
  });

  test('the owner downloads through the client; another user cannot', async () => {
    const name = uniqueName(alice.user.id);
    const bytes = png();
    await uploadOk(alice.client, PICTURES, name, bytes);
    const own = await alice.client.storage.from(PICTURES).download(name);
    assert.equal(own.error, null);
    assert.deepEqual(Buffer.from(await own.data.arrayBuffer()), bytes);
    const other = await bob.client.storage.from(PICTURES).download(name);
    assert.ok(other.error, 'bob read alice’s object');
  });

  test('a taken name is refused without x-upsert and the first bytes stay', async () => {
    const name = uniqueName(alice.user.id);
    const first = png();
    await uploadOk(alice.client, PICTURES, name, first);
    const { error } = await upload(alice.client, PICTURES, name, png());
    assertStorageError(error, '409', /already exists/);
    const { bytes } = await fetchBody(await signedUrl(alice.client, PICTURES, name));
    assert.deepEqual(bytes, first);
  });

  test('x-upsert replaces the owner’s object in place, and only the owner’s', async () => {
    const name = uniqueName(alice.user.id);
    const created = await uploadOk(alice.client, PICTURES, name, png());
    const second = png(200);
    const replaced = await uploadOk(alice.client, PICTURES, name, second, { upsert: true });
    assert.equal(replaced.id, created.id);
    assert.deepEqual((await fetchBody(await signedUrl(alice.client, PICTURES, name))).bytes, second);

    const { error } = await upload(bob.client, PICTURES, name, png(), { upsert: true });
    assertStorageError(error, '403', /row-level security/);
    const updateViaPut = await bob.client.storage.from(PICTURES).update(name, png(), { contentType: 'image/png' });
    assertStorageError(updateViaPut.error, '403');
    assert.deepEqual((await fetchBody(await signedUrl(alice.client, PICTURES, name))).bytes, second);
  });

  test('the policies decide who may upload and sign', async () => {
    const anon = newClient();
    const anonUpload = await upload(anon, PICTURES, uniqueName('anon'), png());
    assertStorageError(anonUpload.error, '403', /row-level security/);

    const name = uniqueName(alice.user.id);
    await uploadOk(alice.client, PICTURES, name, png());
    const { error } = await bob.client.storage.from(PICTURES).createSignedUrl(name, 60);
    assertStorageError(error, '404', /Object not found/);
  });

  test('unknown bucket and missing API key', async () => {
    const { error } = await upload(alice.client, 'fixture-no-such-bucket', uniqueName(alice.user.id), png());
    assertStorageError(error, '404', /Bucket not found/);

    const res = await fetch(`${backend.apiUrl}/storage/v1/object/${PICTURES}/${uniqueName(alice.user.id)}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${alice.token}`, 'Content-Type': 'image/png' },
      body: png(),
    });
    assert.equal(res.status, 401);
  });
});

describe('bucket limits', () => {
  const cases = [
    { what: 'exactly the size limit', bucket: PICTURES, size: MIB, type: 'image/png', statusCode: null },
    { what: 'one byte over the size limit', bucket: PICTURES, size: MIB + 1, type: 'image/png', statusCode: '413' },
    { what: 'a type the bucket does not list', bucket: PICTURES, size: 10, type: 'text/plain', statusCode: '415' },
    { what: 'a listed type with parameters', bucket: PICTURES, size: 10, type: 'image/webp; q=1', statusCode: null },
    { what: 'a type without a subtype', bucket: DOCS, size: 10, type: 'nonsense', statusCode: '415' },
    { what: 'any type where none are listed', bucket: DOCS, size: 10, type: 'application/pdf', statusCode: null },
    { what: 'over 1 MiB where no limit is set', bucket: DOCS, size: 2 * MIB, type: 'application/pdf', statusCode: null },
  ];
  for (const { what, bucket, size, type, statusCode } of cases) {
    test(what, async () => {
      const name = uniqueName(alice.user.id, 'bin');
      const { error } = await upload(alice.client, bucket, name, randomBytes(size), { contentType: type });
      if (statusCode === null) assert.equal(error, null, error?.message);
      else assertStorageError(error, statusCode);
      // A refused upload leaves the name free.
      const listed = await alice.client.storage.from(bucket).createSignedUrl(name, 60);
      assert.equal(listed.error === null, statusCode === null);
    });
  }
});

describe('signed URLs', () => {
  let name;
  let bytes;
  let url;

  before(async () => {
    name = uniqueName(alice.user.id);
    bytes = png(5000);
    await uploadOk(alice.client, PICTURES, name, bytes);
    url = await signedUrl(alice.client, PICTURES, name, 600);
  });

  test('carry the object and an expiry in an HS256 token', () => {
    const token = new URL(url).searchParams.get('token');
    const claims = decodeJwt(token);
    assert.equal(claims.url, `${PICTURES}/${name}`);
    assert.ok(claims.exp - claims.iat >= 599 && claims.exp - claims.iat <= 601);
  });

  test('serve byte ranges', async () => {
    const ranges = [
      { range: 'bytes=0-9', status: 206, first: 0, last: 9 },
      { range: 'bytes=100-', status: 206, first: 100, last: bytes.length - 1 },
      { range: 'bytes=-16', status: 206, first: bytes.length - 16, last: bytes.length - 1 },
      { range: `bytes=10-${bytes.length + 500}`, status: 206, first: 10, last: bytes.length - 1 },
      { range: `bytes=${bytes.length}-`, status: 416 },
      { range: 'bytes=0-1,5-6', status: 200, first: 0, last: bytes.length - 1 },
    ];
    for (const { range, status, first, last } of ranges) {
      const { res, bytes: served } = await fetchBody(url, { Range: range });
      assert.equal(res.status, status, range);
      if (status === 416) {
        assert.equal(res.headers.get('content-range'), `bytes */${bytes.length}`);
        continue;
      }
      assert.deepEqual(served, bytes.subarray(first, last + 1), range);
      if (status === 206) assert.equal(res.headers.get('content-range'), `bytes ${first}-${last}/${bytes.length}`);
    }
  });

  test('refuse tokens that do not grant this object now', async () => {
    const { jwtSecret } = backend;
    const token = new URL(url).searchParams.get('token');
    const [h, , s] = token.split('.');
    const now = nowSeconds();
    const otherName = uniqueName(alice.user.id);
    await uploadOk(alice.client, PICTURES, otherName, png());
    const sameNameOtherBucket = await uploadOk(alice.client, DOCS, name, png(), { contentType: 'image/png' });
    assert.ok(sameNameOtherBucket.id);

    const refusals = [
      { what: 'expired', url, token: signHs256({ url: `${PICTURES}/${name}`, iat: now - 120, exp: now - 60 }, jwtSecret), error: 'InvalidJWT' },
      { what: 'payload swapped after signing', url: withToken(url, `${h}.${Buffer.from(JSON.stringify({ url: `${PICTURES}/${otherName}`, iat: now, exp: now + 600 })).toString('base64url')}.${s}`).replace(name, otherName), error: 'InvalidJWT' },
      { what: 'signed with another secret', url, token: signHs256({ url: `${PICTURES}/${name}`, iat: now, exp: now + 60 }, `${jwtSecret}x`), error: 'InvalidJWT' },
      { what: 'for another object of the bucket', url: url.replace(name, otherName), error: 'InvalidSignature' },
      { what: 'for the same name in another bucket', url: url.replace(`/${PICTURES}/`, `/${DOCS}/`), error: 'InvalidSignature' },
      { what: 'a user access token', url, token: alice.token, error: 'InvalidSignature' },
      { what: 'no token', url: url.replace(/\?.*$/, ''), error: 'InvalidRequest' },
    ];
    for (const refusal of refusals) {
      const target = refusal.token ? withToken(refusal.url, refusal.token) : refusal.url;
      const { res, bytes: body } = await fetchBody(target);
      assert.equal(res.status, 400, refusal.what);
      const parsed = JSON.parse(body.toString());
      assert.equal(parsed.statusCode, '400', refusal.what);
      assert.equal(parsed.error, refusal.error, refusal.what);
    }
    // The genuine URL still works after all that.
    assert.equal((await fetchBody(url)).res.status, 200);
  });

  test('a bad bearer token on the API is refused in Storage’s shape', async () => {
    const res = await fetch(`${backend.apiUrl}/storage/v1/object/sign/${PICTURES}/${name}`, {
      method: 'POST',
      headers: { apikey: backend.anonKey, Authorization: `Bearer ${alice.token}x`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ expiresIn: 60 }),
    });
    assert.equal(res.status, 400);
    const body = await res.json();
    assert.equal(body.statusCode, '400');
    assert.equal(body.error, 'InvalidJWT');
  });
});
