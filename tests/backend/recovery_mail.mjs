// Password recovery by e-mail on the `parish-mail` fixture, whose mail lands in
// VELLMOOR_TEST_MAIL_DIR: the code's mail and its headers, trading the code for a session and
// then a new password, what makes a code useless (used, wrong five times, an hour old, replaced),
// answers that never tell a member's address from another, and the limit per address.
//
// Not a *.test.mjs: it needs the mail fixture rather than the shared `backend` one.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { API_VERSION, call, decodeJwt, loadBackend, strongPassword, uniqueEmail } from '../conformance/backend.mjs';
import { mailTo, nthMail } from '../fixture/mail.mjs';
import { psql } from './realtime_wire.mjs';

const FROM = 'Vellmoor Parish <office@vellmoor.test>';

function headers({ versioned = false, token } = {}) {
  const { anonKey } = loadBackend();
  return {
    apikey: anonKey,
    Authorization: `Bearer ${token ?? anonKey}`,
    'Content-Type': 'application/json',
    ...(versioned ? { 'X-Supabase-Api-Version': API_VERSION } : {}),
  };
}

const post = (route, body, options) => call('POST', `/auth/v1${route}`, { headers: headers(options), body });
const recover = (email, options) => post('/recover', { email }, options);
const verify = (email, token) => post('/verify', { type: 'recovery', email, token });
const signIn = (email, password) => post('/token?grant_type=password', { email, password });

async function newMember() {
  const email = uniqueEmail('recover');
  const password = strongPassword();
  const res = await post('/signup', { email, password });
  assert.equal(res.status, 200, res.text);
  return { email, password, id: res.body.user.id };
}

async function codeFor(email) {
  const res = await recover(email);
  assert.equal(res.status, 200, res.text);
  return (await nthMail(email)).code;
}

const refusal = { code: 403, error_code: 'otp_expired', msg: 'Token has expired or is invalid' };

describe('password recovery by e-mail', { timeout: 120000 }, () => {
  test('the code signs the member in, and the new password set with it works', async () => {
    const member = await newMember();
    const before = await signIn(member.email, member.password);
    assert.equal((await recover(member.email)).status, 200);
    const mail = await nthMail(member.email);
    assert.match(mail.code ?? '', /^\d{6}$/, mail.body);

    const session = await verify(member.email, mail.code);
    assert.equal(session.status, 200, session.text);
    assert.deepEqual(Object.keys(session.body).sort(),
      ['access_token', 'expires_at', 'expires_in', 'refresh_token', 'token_type', 'user']);
    assert.equal(session.body.user.id, member.id);
    assert.deepEqual(decodeJwt(session.body.access_token).amr.map((entry) => entry.method), ['otp']);
    const user = await call('GET', '/auth/v1/user', { headers: headers({ token: session.body.access_token }) });
    assert.equal(user.status, 200, user.text);
    assert.equal(user.body.email, member.email);
    // Using the code signs no one else out; the new password does that.
    const other = await call('GET', '/auth/v1/user', { headers: headers({ token: before.body.access_token }) });
    assert.equal(other.status, 200, other.text);

    const newPassword = strongPassword();
    const changed = await call('PUT', '/auth/v1/user',
      { headers: headers({ token: session.body.access_token }), body: { password: newPassword } });
    assert.equal(changed.status, 200, changed.text);
    assert.equal((await signIn(member.email, newPassword)).status, 200);
    assert.equal((await signIn(member.email, member.password)).status, 400);
  });

  test('the mail: its headers, CRLF line ends, the code and its hour', async () => {
    const member = await newMember();
    const sentAt = Date.now();
    const code = await codeFor(member.email);
    const { raw, head, body } = await nthMail(member.email);
    assert.doesNotMatch(raw.replaceAll('\r\n', ''), /[\r\n]/, 'a line end that is not CRLF');
    assert.equal(head.get('From'), FROM);
    assert.equal(head.get('To'), member.email);
    assert.equal(head.get('Subject'), 'Your password reset code');
    assert.equal(head.get('Return-Path'), '<office@vellmoor.test>');
    assert.match(head.get('Message-ID') ?? '', /^<[0-9a-f]{32}@vellmoor\.test>$/);
    assert.equal(head.get('Content-Type'), 'text/plain; charset=UTF-8');
    assert.match(head.get('Date') ?? '', /^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} \+0000$/);
    assert.ok(Math.abs(Date.parse(head.get('Date')) - sentAt) < 60000, head.get('Date'));
    assert.match(body, new RegExp(`\\b${code}\\b`));
    assert.match(body, /expires in 1 hour/);
  });

  test('a code works once', async () => {
    const member = await newMember();
    const code = await codeFor(member.email);
    assert.equal((await verify(member.email, code)).status, 200);
    const again = await verify(member.email, code);
    assert.equal(again.status, 403);
    assert.deepEqual(again.body, refusal);
  });

  // wrong tries before the right code, and whether it still works then
  for (const [wrong, works] of [[0, true], [4, true], [5, false]]) {
    test(`${wrong} wrong codes first: the right one ${works ? 'still works' : 'is void'}`, async () => {
      const member = await newMember();
      const code = await codeFor(member.email);
      const wrongCode = String((Number(code) + 1) % 1000000).padStart(6, '0');
      for (let i = 0; i < wrong; ++i) assert.deepEqual((await verify(member.email, wrongCode)).body, refusal);
      const res = await verify(member.email, code);
      assert.equal(res.status, works ? 200 : 403, res.text);
    });
  }

  // how old the code is when it is used, and whether it works then
  for (const [age, works] of [['59 minutes', true], ['1 hour 1 second', false]]) {
    test(`a code ${age} old ${works ? 'works' : 'is refused'}`, async () => {
      const member = await newMember();
      const code = await codeFor(member.email);
      psql(`update auth.recovery_codes set created_at = now() - interval '${age}'
             where user_id = '${member.id}'`);
      const res = await verify(member.email, code);
      assert.equal(res.status, works ? 200 : 403, res.text);
    });
  }

  test('the code is kept as a digest only', async () => {
    const member = await newMember();
    const code = await codeFor(member.email);
    const stored = psql(`select code_hash::text from auth.recovery_codes where user_id = '${member.id}'`).trim();
    assert.match(stored, /^\\x[0-9a-f]{64}$/);
    assert.ok(!stored.includes(code) && !stored.includes(Buffer.from(code).toString('hex')));
  });

  test('a member\'s address and anyone else\'s get the same answers, and the same limit', async () => {
    const member = await newMember();
    const stranger = uniqueEmail('nobody');
    for (const versioned of [false, true]) {
      const [known, unknown] = [await recover(member.email.toUpperCase(), { versioned }), await recover(stranger, { versioned })];
      const shape = (res) => ({ status: res.status, body: res.body, code: res.headers.get('x-sb-error-code') });
      assert.deepEqual(shape(known), shape(unknown), `versioned: ${versioned}`);
      assert.equal(known.status, versioned ? 429 : 200, known.text);
      if (versioned) {
        assert.equal(known.body.code, 'over_email_send_rate_limit');
        assert.match(known.body.message, /^For security purposes, you can only request this after (60|59) seconds\.$/);
      } else {
        assert.deepEqual(known.body, {});
      }
    }
    await nthMail(member.email);
    assert.equal(mailTo(member.email).length, 1, 'the second request sent a mail');
    assert.equal(mailTo(stranger).length, 0);
  });

  test('a code for no one, and a code of another member, sign no one in', async () => {
    const [member, other] = [await newMember(), await newMember()];
    const code = await codeFor(member.email);
    assert.deepEqual((await verify(uniqueEmail('nobody'), code)).body, refusal);
    assert.deepEqual((await verify(other.email, code)).body, refusal);
    assert.equal((await verify(member.email, code)).status, 200);
  });

  test('the parish settings offer recovery by e-mail', async () => {
    const res = await call('GET', '/rest/v1/parish_settings?select=email_recovery', { headers: headers() });
    assert.equal(res.status, 200, res.text);
    assert.deepEqual(res.body, [{ email_recovery: true }]);
  });
});

describe('requests that cannot be answered with a session', () => {
  const table = [
    ['/recover', {}, 400, 'validation_failed', 'Password recovery requires an email'],
    ['/recover', { email: 'not an address' }, 400, 'validation_failed', 'Unable to validate email address: invalid format'],
    ['/recover', { email: `${'a'.repeat(250)}@vellmoor.test` }, 400, 'validation_failed', 'An email address is too long'],
    ['/verify', { email: 'a@vellmoor.test', token: '123456' }, 400, 'validation_failed', 'Verify requires a verification type'],
    ['/verify', { type: 'recovery', email: 'a@vellmoor.test' }, 400, 'validation_failed', 'Verify requires either a token or a token hash'],
    ['/verify', { type: 'recovery', token: '123456' }, 400, 'validation_failed', 'Only an email address or phone number should be provided on verify'],
    ['/verify', { type: 'recovery', token: '123456', email: 'not an address' }, 422, 'validation_failed', 'Invalid email format'],
    ['/verify', { type: 'signup', token: '123456', email: 'a@vellmoor.test' }, 400, 'validation_failed', 'Unsupported verification type'],
    ['/verify', { type: 'magiclink', token: '123456', email: 'a@vellmoor.test' }, 400, 'validation_failed', 'Unsupported verification type'],
    ['/verify', { type: 'recovery', token_hash: 'abc', email: 'a@vellmoor.test' }, 400, 'validation_failed', 'Only the token_hash and type should be provided'],
    ['/verify', { type: 'recovery', token_hash: 'abc' }, 403, 'otp_expired', 'Email link is invalid or has expired'],
  ];
  for (const [route, body, status, code, message] of table) {
    test(`${route} ${JSON.stringify(body)}: ${status} ${message}`, async () => {
      const res = await post(route, body);
      assert.deepEqual({ status: res.status, body: res.body }, { status, body: { code: status, error_code: code, msg: message } });
    });
  }
});
