// Password recovery with the official supabase-js, on the `parish-mail` fixture (its mail lands
// in VELLMOOR_TEST_MAIL_DIR): resetPasswordForEmail, the code from the mail to verifyOtp with type
// "recovery", then updateUser with the new password, exactly as an app written for a hosted
// project does it.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { createClient, isAuthApiError } from '@supabase/supabase-js';
import { loadBackend, strongPassword, uniqueEmail } from './backend.mjs';
import { nthMail } from '../fixture/mail.mjs';

const backend = loadBackend();

function newClient() {
  return createClient(backend.apiUrl, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket },
  });
}

describe('resetPasswordForEmail, then verifyOtp with type "recovery"', { timeout: 60000 }, () => {
  test('a member sets a new password with the mailed code', async () => {
    const email = uniqueEmail('js-recover');
    const oldPassword = strongPassword();
    const signUp = await newClient().auth.signUp({ email, password: oldPassword });
    assert.equal(signUp.error, null);

    const client = newClient();
    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));
    const reset = await client.auth.resetPasswordForEmail(email);
    assert.equal(reset.error, null, reset.error?.message);
    assert.deepEqual(reset.data, {});
    const { code } = await nthMail(email);

    const verified = await client.auth.verifyOtp({ email, token: code, type: 'recovery' });
    assert.equal(verified.error, null, verified.error?.message);
    assert.equal(verified.data.user.email, email);
    assert.ok(verified.data.session?.access_token);
    // The client tells the app that this session is for setting a new password.
    assert.ok(events.includes('PASSWORD_RECOVERY'), events.join(', '));

    const newPassword = strongPassword();
    const updated = await client.auth.updateUser({ password: newPassword });
    assert.equal(updated.error, null, updated.error?.message);
    assert.equal((await newClient().auth.signInWithPassword({ email, password: newPassword })).error, null);
    const old = await newClient().auth.signInWithPassword({ email, password: oldPassword });
    assert.equal(old.error?.code, 'invalid_credentials');
  });

  test('an address of no one is answered as a member\'s', async () => {
    const reset = await newClient().auth.resetPasswordForEmail(uniqueEmail('js-nobody'));
    assert.equal(reset.error, null, reset.error?.message);
    assert.deepEqual(reset.data, {});
  });

  test('a wrong code is an AuthApiError otp_expired, and a second request too soon over_email_send_rate_limit', async () => {
    const email = uniqueEmail('js-wrong');
    assert.equal((await newClient().auth.signUp({ email, password: strongPassword() })).error, null);
    const client = newClient();
    assert.equal((await client.auth.resetPasswordForEmail(email)).error, null);
    const { code } = await nthMail(email);
    const wrong = String((Number(code) + 1) % 1000000).padStart(6, '0');
    const { data, error } = await client.auth.verifyOtp({ email, token: wrong, type: 'recovery' });
    assert.ok(isAuthApiError(error), `${error?.name}: ${error?.message}`);
    assert.deepEqual([error.status, error.code, error.message], [403, 'otp_expired', 'Token has expired or is invalid']);
    assert.equal(data.session, null);

    const again = await client.auth.resetPasswordForEmail(email);
    assert.ok(isAuthApiError(again.error));
    assert.equal(again.error.status, 429);
    assert.equal(again.error.code, 'over_email_send_rate_limit');
  });
});
