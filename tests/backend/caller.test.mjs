// Who a request speaks for, on the wire: every service reads `Authorization` by the same
// rule (the scheme word in any case, as the hosted service accepts it, the token exactly),
// and each refuses in its own words, unchanged.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { API_VERSION, call, loadBackend, nowSeconds, signHs256, strongPassword, uniqueEmail, userClaims } from '../conformance/backend.mjs';

const backend = loadBackend();
const BUCKET = 'fixture-docs';
const SCHEMES = ['Bearer', 'bearer', 'BEARER'];

let user;

before(async () => {
  const res = await call('POST', '/auth/v1/signup', {
    headers: { apikey: backend.anonKey, 'Content-Type': 'application/json' },
    body: { email: uniqueEmail('caller'), password: strongPassword() },
  });
  assert.equal(res.status, 200, res.text);
  user = { token: res.body.access_token, id: res.body.user.id };
});

const headers = (authorization, extra = {}) => ({ apikey: backend.anonKey, Authorization: authorization, ...extra });

// Each service, asked as the user: what it answers shows that it took the token as the user's.
const services = {
  async rest(authorization) {
    const res = await call('POST', '/rest/v1/rpc/fixture_whoami', {
      headers: headers(authorization, { 'Content-Type': 'application/json' }),
      body: {},
    });
    assert.equal(res.status, 200, res.text);
    assert.equal(res.body.uid, user.id);
    assert.equal(res.body.role, 'authenticated');
  },
  async auth(authorization) {
    const res = await call('GET', '/auth/v1/user', { headers: headers(authorization) });
    assert.equal(res.status, 200, res.text);
    assert.equal(res.body.id, user.id);
  },
  async storage(authorization) {
    // Uploaded and read back: the bucket lets a user read only their own objects.
    const name = `caller-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}.txt`;
    const up = await call('POST', `/storage/v1/object/${BUCKET}/${name}`, {
      headers: headers(authorization, { 'Content-Type': 'text/plain' }),
      body: 'mine',
    });
    assert.equal(up.status, 200, up.text);
    const down = await call('GET', `/storage/v1/object/${BUCKET}/${name}`, { headers: headers(authorization) });
    assert.equal(down.status, 200, down.text);
    assert.equal(down.text, 'mine');
  },
};

describe('the scheme word in any case', () => {
  for (const [service, ask] of Object.entries(services)) {
    test(`${service} takes "bearer" in any case as the user`, async () => {
      for (const scheme of SCHEMES) await ask(`${scheme} ${user.token}`);
    });
  }
});

describe('each service refuses in its own words', () => {
  const expired = () => signHs256(userClaims({ sub: user.id, iat: nowSeconds() - 7200, exp: nowSeconds() - 3600 }), backend.jwtSecret);
  const rolePostgres = () => signHs256(userClaims({ sub: user.id, role: 'postgres' }), backend.jwtSecret);
  const refusals = {
    noBearer: (token) => `Basic ${token}`,
    empty: () => 'bearer ',
    expired: (token) => `bearer ${expired(token)}`,
    rolePostgres: () => `bearer ${rolePostgres()}`,
  };

  const restError = (status, code, message) => (res) => {
    assert.equal(res.status, status, res.text);
    assert.deepEqual(res.body, { code, details: null, hint: null, message });
    assert.equal(res.headers.get('www-authenticate'), `Bearer error="invalid_token", error_description="${message}"`);
  };
  const authError = (status, code, message) => (res) => {
    assert.equal(res.status, status, res.text);
    assert.deepEqual(res.body, { code, message });
  };
  const storageError = (status, statusCode, error, message) => (res) => {
    assert.equal(res.status, status, res.text);
    assert.deepEqual(res.body, { statusCode, error, message });
  };

  const cases = [
    ['rest', 'noBearer', restError(401, 'PGRST301', 'JWT could not be verified: token is malformed')],
    ['rest', 'empty', restError(401, 'PGRST301', 'JWT could not be verified: token is malformed')],
    ['rest', 'expired', restError(401, 'PGRST303', 'JWT expired')],
    ['rest', 'rolePostgres', restError(401, 'PGRST301', 'JWT role is not allowed')],
    ['auth', 'noBearer', authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token')],
    ['auth', 'empty', authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token')],
    ['auth', 'expired', authError(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token is expired')],
    ['auth', 'rolePostgres', authError(403, 'bad_jwt', 'invalid claim: role is not allowed')],
    ['storage', 'noBearer', storageError(400, '400', 'InvalidJWT', 'jwt malformed')],
    ['storage', 'empty', storageError(400, '400', 'InvalidJWT', 'jwt malformed')],
    ['storage', 'expired', storageError(400, '400', 'InvalidJWT', 'jwt expired')],
    ['storage', 'rolePostgres', storageError(403, '403', 'Unauthorized', "The token's role may not use storage")],
  ];
  const requests = {
    rest: (authorization) =>
      call('POST', '/rest/v1/rpc/fixture_whoami', { headers: headers(authorization, { 'Content-Type': 'application/json' }), body: {} }),
    auth: (authorization) =>
      call('GET', '/auth/v1/user', { headers: headers(authorization, { 'X-Supabase-Api-Version': API_VERSION }) }),
    storage: (authorization) => call('GET', `/storage/v1/object/${BUCKET}/anything.txt`, { headers: headers(authorization) }),
  };

  for (const [service, refusal, check] of cases) {
    test(`${service}: ${refusal}`, async () => {
      check(await requests[service](refusals[refusal](user.token)));
    });
  }
});
