// `user set-password` against the fixture's running backend: what the member can and cannot do
// afterwards over the wire, and what the command prints (never a password it was given).

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { authHeaders, call, loadBackend, strongPassword, uniqueEmail } from '../conformance/backend.mjs';
import { psqlAsync } from './realtime_wire.mjs';

const backend = loadBackend();
const bin = process.env.VELLMOOR_BACKEND_BIN;
const GENERATED = /^password: ([A-HJ-NP-Za-km-z2-9]{20})$/m;

async function signUp(tag) {
  const email = uniqueEmail(tag);
  const password = strongPassword();
  const res = await call('POST', '/auth/v1/signup', { headers: authHeaders({ json: true }), body: { email, password } });
  assert.equal(res.status, 200, res.text);
  return { email, password, refreshToken: res.body.refresh_token };
}

const signIn = (email, password) =>
  call('POST', '/auth/v1/token?grant_type=password', { headers: authHeaders({ json: true }), body: { email, password } });
const refresh = (token) =>
  call('POST', '/auth/v1/token?grant_type=refresh_token', { headers: authHeaders({ json: true }), body: { refresh_token: token } });

function setPassword(email, { input = '', args = [] } = {}) {
  assert.ok(bin, 'VELLMOOR_BACKEND_BIN names the vellmoor-backend to run');
  const result = spawnSync(bin, ['user', 'set-password', email, '--data', backend.dataDir, ...args],
    { input, encoding: 'utf8', timeout: 60000 });
  return { status: result.status, stdout: result.stdout, output: `${result.stdout}${result.stderr}` };
}

describe('user set-password', { timeout: 120000 }, () => {
  // `input` is standard input for a member whose next password would be `next`; `given` is the
  // password the command ends up setting, read from what it printed when it made one.
  const accepted = [
    { name: 'two matching lines', input: (next) => `${next}\n${next}\n`, given: (next) => next },
    { name: 'two matching lines ending in CR LF', input: (next) => `${next}\r\n${next}\r\n`, given: (next) => next },
    { name: '--generate', args: ['--generate'], given: (next, stdout) => GENERATED.exec(stdout)?.[1] },
  ];
  for (const c of accepted) {
    test(`${c.name}: the new password signs in; the old one and the old sessions are gone`, async () => {
      const member = await signUp('setpw');
      const next = strongPassword();
      const run = setPassword(member.email, { input: c.input?.(next) ?? '', args: c.args });
      assert.equal(run.status, 0, run.output);
      assert.match(run.stdout, /sessions ended: 1$/m);
      const password = c.given(next, run.stdout);
      assert.ok(password, `no password in: ${run.stdout}`);
      // A password typed in is never printed; one made up is printed once.
      assert.equal(run.output.split(password).length - 1, c.args ? 1 : 0, run.output);

      const old = await refresh(member.refreshToken);
      assert.equal(old.status, 400, old.text);
      assert.equal(old.body.code, 'refresh_token_not_found');
      assert.equal((await signIn(member.email, member.password)).body.code, 'invalid_credentials');
      const signedIn = await signIn(member.email, password);
      assert.equal(signedIn.status, 200, signedIn.text);
    });
  }

  const refused = [
    { name: 'two lines that differ', input: (next) => `${next}\n${next}x\n`, status: 1, says: /the two passwords differ/ },
    { name: 'one line only', input: (next) => `${next}\n`, status: 1, says: /not given twice/ },
    { name: 'a 5-character password', input: () => 'ab1!Z\nab1!Z\n', status: 1, says: /6 to 72 characters/ },
    { name: 'a 73-character password', input: () => `${'p'.repeat(73)}\n`.repeat(2), status: 1, says: /6 to 72 characters/ },
    { name: 'the password on the command line', args: (next) => ['--password', next], status: 2, says: /takes no --password/ },
    { name: 'an unknown address', email: () => uniqueEmail('nobody'), input: (next) => `${next}\n${next}\n`, status: 1, says: /no account has the address/ },
  ];
  for (const c of refused) {
    test(`${c.name}: refused, and the member's password and sessions stay`, async () => {
      const member = await signUp('setpw-refused');
      const next = strongPassword();
      const run = setPassword(c.email?.() ?? member.email, { input: c.input?.(next) ?? '', args: c.args?.(next) ?? [] });
      assert.equal(run.status, c.status, run.output);
      assert.match(run.output, c.says);
      assert.ok(!run.output.includes(next), `the password was printed: ${run.output}`);

      const kept = await refresh(member.refreshToken);
      assert.equal(kept.status, 200, kept.text);
      assert.equal((await signIn(member.email, member.password)).status, 200);
      assert.equal((await signIn(member.email, next)).body.code, 'invalid_credentials');
    });
  }
});

// A sign-in with the old password, checked while a change of password is under way, gets no
// session once the change has ended every other one: it is refused when the change commits.
test('a sign-in racing a password change gets no session', { timeout: 60000 }, async () => {
  const member = await signUp('racing');
  const email = member.email.replaceAll("'", "''");
  const change = psqlAsync(`begin;
    update auth.users set encrypted_password = extensions.crypt('a-new-password', extensions.gen_salt('bf', 4))
     where email = '${email}';
    delete from auth.sessions where user_id = (select id from auth.users where email = '${email}');
    select pg_sleep(1.5);
    commit;`);
  await new Promise((resolve) => setTimeout(resolve, 300)); // the change holds the row
  const racing = await signIn(member.email, member.password);
  await change;
  assert.equal(racing.status, 400, racing.text);
  assert.equal(racing.body.code, 'invalid_credentials');
  const sessions = await psqlAsync(`select count(*) from auth.sessions
                                     where user_id = (select id from auth.users where email = '${email}')`);
  assert.equal(sessions.stdout.trim(), '0');
});
