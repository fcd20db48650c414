// Input from anyone holding the public key, where it turns into work the server does per
// level or per byte: JSON nested far deeper than any client needs, sent wherever a client may
// send JSON, and NUL bytes in the names /rest/v1 writes into SQL. Each is refused with the
// service's own error, and the server still answers afterwards.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { call, loadBackend, strongPassword, uniqueEmail } from '../conformance/backend.mjs';
import { RawSocket } from './realtime_wire.mjs';

const backend = loadBackend();
const BUCKET = 'fixture-docs';

/** `levels` nested arrays: the innermost empty. */
const nestedArrays = (levels) => '['.repeat(levels) + ']'.repeat(levels);
/** An object whose one member holds `levels - 1` nested arrays: `levels` deep in all. */
const deepObject = (levels, key = 'a') => `{${JSON.stringify(key)}:${nestedArrays(levels - 1)}}`;
const DEEP = 100000;

const keyHeaders = (token = backend.anonKey) => ({ apikey: backend.anonKey, Authorization: `Bearer ${token}` });
const jsonHeaders = (token) => ({ ...keyHeaders(token), 'Content-Type': 'application/json' });

async function signUp(body) {
  return call('POST', '/auth/v1/signup', { headers: jsonHeaders(), body });
}

async function assertStillServing(label) {
  const res = await call('GET', '/rest/v1/fixture_canary?select=id&id=eq.1', { headers: keyHeaders() });
  assert.equal(res.status, 200, `${label}: the server stopped answering: ${res.status} ${res.text}`);
  assert.deepEqual(res.body, [{ id: 1 }], label);
}

function assertRestError(res, status, code, label) {
  const shown = `${label}: ${res.status} ${res.text.slice(0, 300)}`;
  assert.equal(res.status, status, shown);
  assert.deepEqual(Object.keys(res.body ?? {}).sort(), ['code', 'details', 'hint', 'message'], shown);
  assert.equal(res.body.code, code, shown);
}

describe('JSON nested 100000 levels deep', { timeout: 120000 }, () => {
  let member;
  before(async () => {
    const res = await signUp({ email: uniqueEmail('deep-json'), password: strongPassword() });
    assert.equal(res.status, 200, res.text);
    member = res.body.access_token;
  });

  const rest = (method, path, body) => call(method, `/rest/v1${path}`, { headers: jsonHeaders(), body });
  const cases = [
    { name: 'REST insert', send: () => rest('POST', '/fixture_canary', deepObject(DEEP)), check: (res, label) => assertRestError(res, 400, 'PGRST102', label) },
    { name: 'REST insert of an array of rows', send: () => rest('POST', '/fixture_canary', `[${deepObject(DEEP)}]`), check: (res, label) => assertRestError(res, 400, 'PGRST102', label) },
    { name: 'REST update', send: () => rest('PATCH', '/fixture_canary?id=eq.-1', deepObject(DEEP, 'label')), check: (res, label) => assertRestError(res, 400, 'PGRST102', label) },
    { name: 'REST function call', send: () => rest('POST', '/rpc/fixture_greeting', deepObject(DEEP, 'name')), check: (res, label) => assertRestError(res, 400, 'PGRST102', label) },
    ...[
      { name: "sign-up's data", body: `{"email":"${uniqueEmail('deep')}","password":"${strongPassword()}","data":${deepObject(DEEP)}}` },
      { name: 'the password grant', path: '/auth/v1/token?grant_type=password', body: deepObject(DEEP, 'email') },
    ].map((c) => ({
      name: c.name,
      send: () => call('POST', c.path ?? '/auth/v1/signup', { headers: jsonHeaders(), body: c.body }),
      check: (res, label) => {
        assert.equal(res.status, 400, `${label}: ${res.status} ${res.text.slice(0, 300)}`);
        assert.equal(res.headers.get('x-sb-error-code'), 'bad_json', label);
      },
    })),
    {
      name: 'a signed-URL request',
      send: () => call('POST', `/storage/v1/object/sign/${BUCKET}/deep.txt`, { headers: jsonHeaders(member), body: `{"expiresIn":${nestedArrays(DEEP)}}` }),
      check: (res, label) => {
        assert.equal(res.status, 400, `${label}: ${res.status} ${res.text.slice(0, 300)}`);
        assert.equal(res.body?.error, 'InvalidRequest', label);
      },
    },
    {
      // A header cannot carry 100000 levels: as deep as the request head allows.
      name: "an upload's x-metadata header",
      send: () => call('POST', `/storage/v1/object/${BUCKET}/deep-${Date.now().toString(36)}.txt`, {
        headers: { ...keyHeaders(member), 'Content-Type': 'text/plain', 'x-metadata': Buffer.from(deepObject(4000)).toString('base64') },
        body: 'deep metadata',
      }),
      check: (res, label) => {
        assert.equal(res.status, 400, `${label}: ${res.status} ${res.text.slice(0, 300)}`);
        assert.equal(res.body?.error, 'InvalidRequest', label);
      },
    },
    ...[
      ['2.0.0', `[null,"1","realtime:deep","phx_join",${deepObject(DEEP)}]`],
      ['1.0.0', `{"join_ref":null,"ref":"1","topic":"realtime:deep","event":"phx_join","payload":${deepObject(DEEP)}}`],
    ].map(([vsn, frame]) => ({
      name: `a realtime frame on a ${vsn} socket`,
      async send() {
        const socket = new RawSocket({ vsn });
        await socket.opened;
        socket.sendRaw(frame);
        return socket.closed;
      },
      check: ({ code, reason }, label) => assert.deepEqual({ code, reason }, { code: 1007, reason: 'malformed message' }, label),
    })),
  ];
  for (const c of cases) {
    test(`${c.name} is refused`, async () => {
      c.check(await c.send(), c.name);
      await assertStillServing(c.name);
    });
  }

  // The limit is on the whole document: 128 levels pass, 129 do not.
  test('the limit counts every level of the document, at 128', async () => {
    for (const [levels, status] of [[128, 204], [129, 400]]) {
      const res = await rest('PATCH', '/fixture_canary?id=eq.-1', deepObject(levels, 'label'));
      assert.equal(res.status, status, `REST, ${levels} levels: ${res.text}`);
    }
    for (const [levels, status] of [[128, 200], [129, 400]]) {
      // The body object and `data` are two levels.
      const body = `{"email":"${uniqueEmail('depth')}","password":"${strongPassword()}","data":${deepObject(levels - 1)}}`;
      const res = await signUp(body);
      assert.equal(res.status, status, `sign-up, ${levels} levels: ${res.text.slice(0, 300)}`);
    }
  });
});

describe('a NUL byte in a name /rest/v1 puts into SQL', { timeout: 60000 }, () => {
  // No write here may succeed: the canary's rows are the same for every suite.
  const cases = [
    { name: 'select alias', method: 'GET', path: '/fixture_canary?select=a%00b:label' },
    { name: 'select column', method: 'GET', path: '/fixture_canary?select=la%00bel' },
    { name: 'filter column', method: 'GET', path: '/fixture_canary?la%00bel=eq.plain' },
    { name: 'order column', method: 'GET', path: '/fixture_canary?order=la%00bel.desc' },
    { name: 'on_conflict column', method: 'POST', path: '/fixture_canary?on_conflict=i%00d', prefer: 'resolution=merge-duplicates', body: { id: 1, label: 'plain' } },
    { name: 'columns', method: 'POST', path: '/fixture_canary?columns=id,la%00bel', body: { id: 1, label: 'plain' } },
    { name: 'insert body key', method: 'POST', path: '/fixture_canary', body: { id: 1, 'la\u0000bel': 'plain' } },
    { name: 'second row key of an insert', method: 'POST', path: '/fixture_canary', body: [{ id: 1, label: 'plain' }, { id: 1, 'la\u0000bel': 'plain' }] },
    { name: 'update body key', method: 'PATCH', path: '/fixture_canary?id=eq.-1', body: { 'la\u0000bel': 'x' } },
    { name: 'alias in the rows a write returns', method: 'PATCH', path: '/fixture_canary?id=eq.-1&select=a%00b:label', prefer: 'return=representation', body: { label: 'x' } },
    { name: 'rpc argument in the body', method: 'POST', path: '/rpc/add_numbers', body: { a: 1, 'b\u0000': 2 } },
    { name: 'rpc argument in the query', method: 'GET', path: '/rpc/add_numbers?a=1&b%00=2' },
    { name: 'filter column of a function result', method: 'GET', path: '/rpc/fixture_squares?upto=3&n%00=eq.1' },
    { name: 'table name', method: 'GET', path: '/fixture_canary%00' },
    { name: 'function name', method: 'POST', path: '/rpc/add_numbers%00', body: { a: 1, b: 2 } },
  ];

  let valueError;
  before(async () => {
    // What a NUL in a value answers: every name answers the same.
    const res = await call('GET', '/rest/v1/fixture_canary?label=eq.a%00b', { headers: keyHeaders() });
    assertRestError(res, 400, '22021', 'a NUL in a value');
    valueError = res.body;
  });

  for (const c of cases) {
    test(c.name, async () => {
      const headers = c.body === undefined ? keyHeaders() : jsonHeaders();
      if (c.prefer) headers.Prefer = c.prefer;
      const res = await call(c.method, `/rest/v1${c.path}`, { headers, body: c.body });
      assert.equal(res.status, 400, `${res.status} ${res.text.slice(0, 300)}`);
      assert.deepEqual(res.body, valueError);
      await assertStillServing(c.name);
    });
  }
});
