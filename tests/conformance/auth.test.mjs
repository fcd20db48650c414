// Auth conformance: the official supabase-js client (and a few raw requests
// where the client hides what goes over the wire) against vellmoor-backend.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import {
  createClient,
  isAuthApiError,
  isAuthWeakPasswordError,
  isAuthSessionMissingError,
} from '@supabase/supabase-js';
import {
  API_VERSION,
  authHeaders,
  call,
  decodeJwt,
  forgedTokens,
  loadBackend,
  nowSeconds,
  signHs256,
  sleep,
  strongPassword,
  uniqueEmail,
} from './backend.mjs';

const backend = loadBackend();

// The backend is started with --refresh-reuse-interval 2.
const REUSE_INTERVAL_MS = 2000;
const PAST_REUSE_INTERVAL_MS = REUSE_INTERVAL_MS + 1000;

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function newClient(options = {}) {
  return createClient(backend.apiUrl, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, ...options },
    realtime: { transport: WebSocket },
  });
}

/** Signs up a fresh user and returns the client (holding the session) with the credentials. */
async function signUpFresh(tag) {
  const client = newClient();
  const email = uniqueEmail(tag);
  const password = strongPassword();
  const { data, error } = await client.auth.signUp({ email, password });
  assert.equal(error, null, `sign-up of ${email} failed: ${error?.message}`);
  assert.ok(data.session, 'sign-up returned no session (is e-mail confirmation on?)');
  return { client, email, password, session: data.session, user: data.user };
}

async function signIn(email, password) {
  const client = newClient();
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  assert.equal(error, null, `sign-in of ${email} failed: ${error?.message}`);
  return { client, session: data.session };
}

/** Refreshes through supabase-js, the way an app does after a restart. */
async function refresh(refreshToken) {
  return newClient().auth.refreshSession({ refresh_token: refreshToken });
}

async function refreshOk(refreshToken) {
  const { data, error } = await refresh(refreshToken);
  assert.equal(error, null, `refresh failed: ${error?.status} ${error?.code} ${error?.message}`);
  assert.ok(data.session?.access_token && data.session.refresh_token, 'refresh returned no session');
  return data.session;
}

async function assertRefreshRefused(refreshToken, codes, label) {
  const { data, error } = await refresh(refreshToken);
  assert.ok(error, `${label}: refresh was accepted (got a session for ${data.session?.user?.id})`);
  assert.ok(isAuthApiError(error), `${label}: expected AuthApiError, got ${error.name}: ${error.message}`);
  assert.equal(error.status, 400, label);
  assert.ok(codes.includes(error.code), `${label}: code ${error.code} not in ${codes.join(', ')}`);
  return error;
}

/** GET /auth/v1/user with a raw request, so status and code are visible unchanged. */
const getUserRaw = (token) => call('GET', '/auth/v1/user', { headers: authHeaders({ token }) });

function assertErrorBody(res, status, code, message) {
  assert.equal(res.status, status, `status (body: ${res.text})`);
  assert.equal(res.body?.code, code, `code (body: ${res.text})`);
  if (message !== undefined) assert.equal(res.body.message, message);
  assert.equal(res.headers.get('x-sb-error-code'), code);
}

describe('sign-up and sign-in', { timeout: 60000 }, () => {
  test('sign-up returns a session whose user and access token are well formed', async () => {
    const client = newClient();
    const canonical = uniqueEmail('signup');
    const given = `  ${canonical.replace(/^signup/, 'SignUp').replace('@vellmoor.test', '@Vellmoor.TEST')}  `;
    const password = strongPassword();
    const { data, error } = await client.auth.signUp({
      email: given,
      password,
      options: { data: { full_name: 'Agnes Vellmoor' } },
    });
    assert.equal(error, null, error?.message);
    const { session, user } = data;
    assert.ok(session, 'expected a session: e-mail confirmation is off');

    assert.match(user.id, UUID_RE);
    assert.equal(user.email, canonical);
    assert.equal(user.aud, 'authenticated');
    assert.equal(user.role, 'authenticated');
    assert.equal(user.user_metadata.full_name, 'Agnes Vellmoor');
    assert.deepEqual(user.app_metadata.providers, ['email']);

    assert.equal(session.token_type, 'bearer');
    assert.equal(session.expires_in, 3600);
    assert.equal(typeof session.refresh_token, 'string');
    assert.ok(session.refresh_token.length > 0);
    assert.equal(session.user.id, user.id);

    const claims = decodeJwt(session.access_token);
    assert.equal(claims.role, 'authenticated');
    assert.equal(claims.aud, 'authenticated');
    assert.equal(claims.sub, user.id);
    assert.match(String(claims.session_id), UUID_RE);
    assert.equal(claims.exp - claims.iat, 3600);
    assert.ok(Math.abs(claims.iat - nowSeconds()) < 60, `iat ${claims.iat} is not now`);
    assert.equal(session.expires_at, claims.exp);
    assert.equal(claims.email, user.email);
    assert.equal(claims.is_anonymous, false);
    assert.equal(claims.user_metadata.full_name, 'Agnes Vellmoor');
  });

  test('signing in with the password opens a new session that getUser() accepts', async () => {
    const fresh = await signUpFresh('signin');
    const { client, session } = await signIn(fresh.email, fresh.password);
    assert.equal(session.user.id, fresh.user.id);
    assert.notEqual(
      decodeJwt(session.access_token).session_id,
      decodeJwt(fresh.session.access_token).session_id,
      'each sign-in starts its own session',
    );

    const { data, error } = await client.auth.getUser(session.access_token);
    assert.equal(error, null, error?.message);
    assert.equal(data.user.id, fresh.user.id);
    assert.equal(data.user.email, fresh.email);
  });

  describe('rejected sign-in', () => {
    let account;
    before(async () => {
      account = await signUpFresh('reject');
    });
    const cases = [
      { name: 'wrong password', creds: () => ({ email: account.email, password: `${account.password}x` }) },
      { name: 'unknown e-mail', creds: () => ({ email: uniqueEmail('nobody'), password: account.password }) },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const { data, error } = await newClient().auth.signInWithPassword(c.creds());
        assert.equal(data.session, null);
        assert.ok(isAuthApiError(error), `expected AuthApiError, got ${error?.name}`);
        assert.equal(error.status, 400);
        assert.equal(error.code, 'invalid_credentials');
        assert.equal(error.message, 'Invalid login credentials');
      });
    }
  });

  describe('sign-up of an address that is taken', () => {
    let account;
    before(async () => {
      account = await signUpFresh('dup');
    });
    const variants = [
      { name: 'same spelling', email: () => account.email },
      { name: 'other case and padding', email: () => ` ${account.email.toUpperCase()} ` },
    ];
    for (const v of variants) {
      test(v.name, async () => {
        const { data, error } = await newClient().auth.signUp({ email: v.email(), password: strongPassword() });
        assert.equal(data.session, null);
        assert.ok(isAuthApiError(error), `expected AuthApiError, got ${error?.name}`);
        assert.equal(error.status, 422);
        assert.equal(error.code, 'user_already_exists');
        assert.equal(error.message, 'User already registered');
      });
    }
  });

  test('a 5-character password is refused as weak and no account is created', async () => {
    const email = uniqueEmail('weak');
    const { data, error } = await newClient().auth.signUp({ email, password: 'ab1!Z' });
    assert.equal(data.session, null);
    assert.ok(isAuthWeakPasswordError(error), `expected AuthWeakPasswordError, got ${error?.name}: ${error?.message}`);
    assert.equal(error.status, 422);
    assert.equal(error.code, 'weak_password');
    assert.ok(error.reasons.includes('length'), `reasons: ${JSON.stringify(error.reasons)}`);

    const again = await newClient().auth.signInWithPassword({ email, password: 'ab1!Z' });
    assert.equal(again.error?.code, 'invalid_credentials');
  });

  test('sign-up with PKCE parameters still answers with a session', async () => {
    const email = uniqueEmail('pkce');
    const res = await call('POST', '/auth/v1/signup', {
      headers: authHeaders({ json: true }),
      body: {
        email,
        password: strongPassword(),
        data: {},
        gotrue_meta_security: {},
        // unpadded base64url(SHA-256(verifier)) for some verifier
        code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
        code_challenge_method: 's256',
      },
    });
    assert.equal(res.status, 200, res.text);
    assert.equal(typeof res.body.access_token, 'string');
    assert.equal(typeof res.body.refresh_token, 'string');
    assert.equal(res.body.expires_in, 3600);
    assert.equal(res.body.user.email, email);
  });
});

describe('refresh tokens', { timeout: 60000 }, () => {
  test('refreshSession() issues a working access token and a new refresh token', async () => {
    const { client, session: before, user } = await signUpFresh('refresh');
    const { data, error } = await client.auth.refreshSession();
    assert.equal(error, null, error?.message);
    const after = data.session;
    assert.notEqual(after.refresh_token, before.refresh_token, 'refresh token must rotate');
    const oldClaims = decodeJwt(before.access_token);
    const newClaims = decodeJwt(after.access_token);
    assert.equal(newClaims.sub, user.id);
    assert.equal(newClaims.session_id, oldClaims.session_id, 'a refresh continues the same session');
    assert.ok(newClaims.iat >= oldClaims.iat);
    assert.equal(newClaims.exp - newClaims.iat, 3600);

    const me = await client.auth.getUser(after.access_token);
    assert.equal(me.error, null, me.error?.message);
    assert.equal(me.data.user.id, user.id);
  });

  test('an unknown refresh token is refused', async () => {
    const error = await assertRefreshRefused('not-a-token-we-issued', ['refresh_token_not_found'], 'unknown token');
    assert.equal(error.message, 'Invalid Refresh Token: Refresh Token Not Found');
  });

  // A → B → C below means: A was refreshed into B, B into C. C is the active token. A reused
  // token that may still refresh gets the session's live token back, never a new one: a session
  // keeps one chain of tokens.

  test('a rotated token used again within the reuse interval gets the live token back', async () => {
    const { session } = await signUpFresh('reuse-window');
    const a = session.refresh_token;
    const b = (await refreshOk(a)).refresh_token;
    const c = (await refreshOk(b)).refresh_token;
    const again = await refreshOk(a);
    assert.equal(again.refresh_token, c, 'A is answered with C');
    const me = await getUserRaw(again.access_token);
    assert.equal(me.status, 200, me.text);
  });

  test('the parent of the active token gets the active token back, even after the reuse interval', async () => {
    // The client lost the answer to its last refresh: retrying with the same token must not
    // log it out, and is given the token that answer carried, as the hosted service does.
    const { session } = await signUpFresh('reuse-parent');
    const a = session.refresh_token;
    const b = (await refreshOk(a)).refresh_token;
    await sleep(PAST_REUSE_INTERVAL_MS);

    const retried = await refreshOk(a);
    assert.equal(retried.refresh_token, b, 'A is answered with B, not a new token');
    const me = await getUserRaw(retried.access_token);
    assert.equal(me.status, 200, me.text);

    // B is still the session's one live token and rotates as usual.
    const c = await refreshOk(b);
    assert.notEqual(c.refresh_token, b, 'B still rotates normally');
    const d = await refreshOk(c.refresh_token);
    assert.notEqual(d.refresh_token, c.refresh_token);
  });

  test('t1 → t2 → t3: t2 again gets t3; t1 after the interval is refused and takes t3 with it', async () => {
    const { session } = await signUpFresh('reuse-chain');
    const t1 = session.refresh_token;
    const t2 = (await refreshOk(t1)).refresh_token;
    const t3 = (await refreshOk(t2)).refresh_token;
    assert.equal((await refreshOk(t2)).refresh_token, t3, 't2 is answered with t3');
    await sleep(PAST_REUSE_INTERVAL_MS);

    const error = await assertRefreshRefused(t1, ['refresh_token_already_used'], 't1 after the interval');
    assert.equal(error.message, 'Invalid Refresh Token: Already Used');
    await assertRefreshRefused(t3, ['refresh_token_already_used'], 't3 after the family was revoked');
  });

  test('reuse of an older token after the interval is refused and revokes the whole family', async () => {
    const { session } = await signUpFresh('reuse-late');
    const a = session.refresh_token;
    const b = (await refreshOk(a)).refresh_token;
    const c = (await refreshOk(b)).refresh_token;
    await sleep(PAST_REUSE_INTERVAL_MS);

    const error = await assertRefreshRefused(a, ['refresh_token_already_used'], 'A after the interval');
    assert.equal(error.message, 'Invalid Refresh Token: Already Used');

    // Someone replayed an old token: neither the legitimate holder of C nor of B may go on.
    const revoked = ['refresh_token_already_used', 'session_not_found'];
    await assertRefreshRefused(c, revoked, 'C after the family was revoked');
    await assertRefreshRefused(b, revoked, 'B after the family was revoked');
  });
});

describe('sign-out', { timeout: 60000 }, () => {
  // Two sessions of one user; the first one signs out with the given scope.
  const cases = [
    { scope: 'global', callerSurvives: false, otherSurvives: false },
    { scope: 'local', callerSurvives: false, otherSurvives: true },
    { scope: 'others', callerSurvives: true, otherSurvives: false },
  ];

  async function assertSession(session, alive, label) {
    const me = await getUserRaw(session.access_token);
    if (alive) {
      assert.equal(me.status, 200, `${label}: access token should still work (${me.text})`);
      await refreshOk(session.refresh_token);
    } else {
      assertErrorBody(me, 403, 'session_not_found');
      await assertRefreshRefused(
        session.refresh_token,
        ['session_not_found', 'refresh_token_not_found'],
        `${label}: refresh after sign-out`,
      );
    }
  }

  for (const c of cases) {
    test(`scope ${c.scope}`, async () => {
      const { email, password } = await signUpFresh(`signout-${c.scope}`);
      const caller = await signIn(email, password);
      const other = await signIn(email, password);

      const options = c.scope === 'global' ? undefined : { scope: c.scope };
      const { error } = await caller.client.auth.signOut(options);
      assert.equal(error, null, error?.message);

      await assertSession(caller.session, c.callerSurvives, 'caller');
      await assertSession(other.session, c.otherSurvives, 'other session');
    });
  }

  test('getUser() with the token of an ended session reports the session as missing', async () => {
    const { client, session } = await signUpFresh('signout-client');
    assert.equal((await client.auth.signOut()).error, null);
    const { data, error } = await newClient().auth.getUser(session.access_token);
    assert.equal(data.user, null);
    assert.ok(isAuthSessionMissingError(error), `expected AuthSessionMissingError, got ${error?.name}: ${error?.message}`);
  });
});

describe('updating the user', { timeout: 60000 }, () => {
  /** PUT /auth/v1/user with a raw request, so status, code and message are visible unchanged. */
  const putUserRaw = (token, body) => call('PUT', '/auth/v1/user', { headers: authHeaders({ token, json: true }), body });

  async function assertSignInRefused(email, password, label) {
    const { error } = await newClient().auth.signInWithPassword({ email, password });
    assert.equal(error?.code, 'invalid_credentials', `${label}: ${error?.message ?? 'signed in'}`);
  }

  const changes = [
    { name: 'with the current password', attributes: (current, next) => ({ password: next, current_password: current }) },
    { name: 'without the current password', attributes: (current, next) => ({ password: next }) },
  ];
  for (const c of changes) {
    test(`a password change ${c.name} takes effect at once`, async () => {
      const { client, email, password, user } = await signUpFresh('newpw');
      const next = strongPassword();
      const { data, error } = await client.auth.updateUser(c.attributes(password, next));
      assert.equal(error, null, error?.message);
      assert.equal(data.user.id, user.id);
      await signIn(email, next);
      await assertSignInRefused(email, password, 'the old password');
    });
  }

  // Refused changes leave the password as it was. GoTrue's wire code for a wrong current password
  // is `current_password_invalid` (its Go constant is named ErrorCodeCurrentPasswordMismatch), and
  // its message is the one it gives for a missing one.
  const refusals = [
    {
      name: 'a wrong current password',
      attributes: (current) => ({ password: strongPassword(), current_password: `${current}x` }),
      status: 400,
      code: 'current_password_invalid',
      message: 'Current password required when setting new password.',
    },
    {
      name: 'a 5-character password',
      attributes: () => ({ password: 'ab1!Z' }),
      status: 422,
      code: 'weak_password',
      message: 'Password should be at least 6 characters.',
      weak: true,
    },
    {
      name: 'an empty password',
      attributes: () => ({ password: '' }),
      status: 422,
      code: 'weak_password',
      message: 'Password should be at least 6 characters.',
      weak: true,
    },
    {
      name: 'a 73-character password',
      attributes: () => ({ password: 'p'.repeat(73) }),
      status: 422,
      code: 'validation_failed',
      message: 'Password cannot be longer than 72 characters',
    },
    {
      name: 'the same password',
      attributes: (current) => ({ password: current }),
      status: 422,
      code: 'same_password',
      message: 'New password should be different from the old password.',
    },
    {
      name: 'the same password, with the right current one',
      attributes: (current) => ({ password: current, current_password: current }),
      status: 422,
      code: 'same_password',
      message: 'New password should be different from the old password.',
    },
  ];
  for (const r of refusals) {
    test(`${r.name} is refused and nothing changes`, async () => {
      const { client, email, password } = await signUpFresh('pwrefused');
      const { error } = await client.auth.updateUser(r.attributes(password));
      // auth-js raises a weak password as an error class of its own, with the reasons.
      const expected = r.weak ? ['AuthWeakPasswordError', isAuthWeakPasswordError] : ['AuthApiError', isAuthApiError];
      assert.ok(expected[1](error), `expected ${expected[0]}, got ${error?.name}: ${error?.message}`);
      assert.equal(error.status, r.status);
      assert.equal(error.code, r.code);
      assert.equal(error.message, r.message);
      if (r.weak) assert.deepEqual(error.reasons, ['length']);
      await signIn(email, password);
    });
  }

  test('data is merged into user_metadata key by key, and a null removes its key', async () => {
    const client = newClient();
    const email = uniqueEmail('meta');
    const signedUp = await client.auth.signUp({
      email,
      password: strongPassword(),
      options: { data: { full_name: 'Agnes Vellmoor', ministry: 'choir', lector: true } },
    });
    assert.equal(signedUp.error, null, signedUp.error?.message);

    const first = await client.auth.updateUser({ data: { ministry: 'altar', phone_ext: 12, address: { town: 'Vellmoor' } } });
    assert.equal(first.error, null, first.error?.message);
    assert.deepEqual(first.data.user.user_metadata, {
      full_name: 'Agnes Vellmoor',
      ministry: 'altar',
      lector: true,
      phone_ext: 12,
      address: { town: 'Vellmoor' },
    });

    const second = await client.auth.updateUser({ data: { lector: null, address: { street: 'Main' } } });
    assert.equal(second.error, null, second.error?.message);
    const expected = { full_name: 'Agnes Vellmoor', ministry: 'altar', phone_ext: 12, address: { street: 'Main' } };
    assert.deepEqual(second.data.user.user_metadata, expected, 'a nested object is replaced, not merged');

    const stored = await getUserRaw(signedUp.data.session.access_token);
    assert.equal(stored.status, 200, stored.text);
    assert.deepEqual(stored.body.user_metadata, expected);
  });

  test('a password change ends every other session and keeps the caller\'s', async () => {
    const { email, password } = await signUpFresh('pwsessions');
    const caller = await signIn(email, password);
    const other = await signIn(email, password);

    const { error } = await caller.client.auth.updateUser({ password: strongPassword(), current_password: password });
    assert.equal(error, null, error?.message);

    assertErrorBody(await getUserRaw(other.session.access_token), 403, 'session_not_found');
    await assertRefreshRefused(
      other.session.refresh_token,
      ['refresh_token_not_found', 'session_not_found'],
      'the other session\'s refresh token',
    );
    const me = await getUserRaw(caller.session.access_token);
    assert.equal(me.status, 200, me.text);
    const refreshed = await refreshOk(caller.session.refresh_token);
    assert.equal(decodeJwt(refreshed.access_token).session_id, decodeJwt(caller.session.access_token).session_id);
  });

  test('updateUser() with the current address changes nothing and succeeds', async () => {
    const { client, email, user } = await signUpFresh('sameaddr');
    const { data, error } = await client.auth.updateUser({ email: email.toUpperCase() });
    assert.equal(error, null, error?.message);
    assert.equal(data.user.email, email);
    assert.equal(data.user.id, user.id);
  });

  describe('refusals on the wire', () => {
    let account;
    let taken;
    before(async () => {
      account = await signUpFresh('putraw');
      taken = await signUpFresh('puttaken');
    });
    const cases = [
      {
        name: 'a new address (this server sends no mail to confirm it)',
        body: () => ({ email: uniqueEmail('moved') }),
        status: 422,
        code: 'validation_failed',
      },
      {
        // Answered as any other new address: a member cannot learn whose address it is.
        name: 'the address of another account',
        body: () => ({ email: taken.email }),
        status: 422,
        code: 'validation_failed',
        message: 'Changing the email address is not supported by this server',
      },
      {
        name: 'an address that is none',
        body: () => ({ email: 'not-an-address' }),
        status: 400,
        code: 'validation_failed',
        message: 'Unable to validate email address: invalid format',
      },
      {
        name: 'app_metadata',
        body: () => ({ app_metadata: { role: 'admin' } }),
        status: 403,
        code: 'not_admin',
        message: 'Updating app_metadata requires admin privileges',
      },
      {
        name: 'a password that is not text',
        body: () => ({ password: 123456 }),
        status: 400,
        code: 'bad_json',
      },
      {
        name: 'data that is not an object',
        body: () => ({ data: 'full_name' }),
        status: 400,
        code: 'bad_json',
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        assertErrorBody(await putUserRaw(account.session.access_token, c.body()), c.status, c.code, c.message);
        const me = await getUserRaw(account.session.access_token);
        assert.equal(me.body.email, account.email);
        assert.deepEqual(me.body.app_metadata.providers, ['email']);
        assert.deepEqual(me.body.user_metadata, {});
      });
    }

    test('no bearer token, and the token of an ended session', async () => {
      const headers = authHeaders({ json: true });
      delete headers.Authorization;
      const res = await call('PUT', '/auth/v1/user', { headers, body: { data: { a: 1 } } });
      assertErrorBody(res, 401, 'no_authorization', 'This endpoint requires a valid Bearer token');

      const { client, session } = await signUpFresh('putended');
      assert.equal((await client.auth.signOut()).error, null);
      assertErrorBody(await putUserRaw(session.access_token, { data: { a: 1 } }), 403, 'session_not_found');
    });
  });
});

describe('GET /auth/v1/user refuses tokens it did not issue', { timeout: 60000 }, () => {
  let account;
  before(async () => {
    account = await signUpFresh('forged');
  });

  test('the genuine token is accepted', async () => {
    const me = await getUserRaw(account.session.access_token);
    assert.equal(me.status, 200, me.text);
    assert.equal(me.body.id, account.user.id);
  });

  const kinds = ['alg none', 'signed with a wrong secret', 'correctly signed but expired', 'payload tampered after signing'];
  for (const kind of kinds) {
    test(kind, async () => {
      const token = forgedTokens({
        claims: decodeJwt(account.session.access_token),
        secret: backend.jwtSecret,
        genuine: account.session.access_token,
      })[kind];
      assertErrorBody(await getUserRaw(token), 403, 'bad_jwt');
    });
  }

  test('the anon key (no sub claim) is not a user token', async () => {
    assertErrorBody(await getUserRaw(backend.anonKey), 403, 'bad_jwt');
  });

  test('no Authorization header', async () => {
    const headers = authHeaders();
    delete headers.Authorization;
    const res = await call('GET', '/auth/v1/user', { headers });
    assertErrorBody(res, 401, 'no_authorization', 'This endpoint requires a valid Bearer token');
  });
});

describe('gateway API key check', { timeout: 60000 }, () => {
  const otherSecretKey = () =>
    signHs256({ iss: 'supabase', role: 'anon', iat: nowSeconds(), exp: nowSeconds() + 3600 }, `${backend.jwtSecret}-other`);
  const keys = [
    { name: 'no apikey', key: () => undefined, message: 'No API key found in request' },
    { name: 'garbage apikey', key: () => 'definitely-not-a-key', message: 'Invalid API key' },
    { name: 'apikey signed with another secret', key: otherSecretKey, message: 'Invalid API key' },
  ];
  const endpoints = [
    { method: 'GET', path: '/auth/v1/user' },
    { method: 'POST', path: '/auth/v1/token?grant_type=password', body: { email: 'x@vellmoor.test', password: 'whatever' } },
  ];
  for (const k of keys) {
    for (const e of endpoints) {
      test(`${k.name}: ${e.method} ${e.path}`, async () => {
        const headers = authHeaders({ json: e.body !== undefined });
        const key = k.key();
        if (key === undefined) delete headers.apikey;
        else headers.apikey = key;
        const res = await call(e.method, e.path, { headers, body: e.body });
        assert.equal(res.status, 401, res.text);
        assert.equal(res.body?.message, k.message, res.text);
      });
    }
  }
});

describe('error body shape follows X-Supabase-Api-Version', { timeout: 60000 }, () => {
  const cases = [
    {
      name: 'without the header (legacy shape)',
      apiVersion: false,
      body: { code: 400, error_code: 'invalid_credentials', msg: 'Invalid login credentials' },
      echoedVersion: undefined,
    },
    {
      name: `with ${API_VERSION}`,
      apiVersion: true,
      body: { code: 'invalid_credentials', message: 'Invalid login credentials' },
      echoedVersion: API_VERSION,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const res = await call('POST', '/auth/v1/token?grant_type=password', {
        headers: authHeaders({ apiVersion: c.apiVersion, json: true }),
        body: { email: uniqueEmail('shape'), password: 'wrong-password', gotrue_meta_security: {} },
      });
      assert.equal(res.status, 400, res.text);
      assert.match(res.headers.get('content-type') ?? '', /^application\/json/);
      assert.deepEqual(res.body, c.body);
      assert.equal(res.headers.get('x-sb-error-code'), 'invalid_credentials');
      if (c.echoedVersion) assert.equal(res.headers.get('x-supabase-api-version'), c.echoedVersion);
    });
  }
});
