// The admin command line on the parish schema: what `user add` leaves on the new profile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { strongPassword, uniqueEmail } from '../conformance/backend.mjs';
import { runAdmin, signIn } from './parish.mjs';

const REFUSED = Symbol('refused');

const cases = [
  // case, options after the address, the new profile's full_name (REFUSED: no account is made)
  ['without --name the full name stays empty', [], null],
  ['--name sets the full name', ['--name', 'Parish Office'], 'Parish Office'],
  ['the name is kept as typed, quotes and all', ['--name', `Mary-Ann O'Neil "Annie"`], `Mary-Ann O'Neil "Annie"`],
  ['an empty name is refused', ['--name', ''], REFUSED],
  ['a name of spaces only is refused', ['--name', '   '], REFUSED],
];

for (const [name, options, fullName] of cases) {
  test(`user add: ${name}`, async () => {
    const email = uniqueEmail('added');
    const password = strongPassword();
    const r = runAdmin('user', 'add', email, '--password', password, ...options);
    const member = await signIn(email, password);
    if (fullName === REFUSED) {
      assert.equal(r.status, 2, `${r.stdout}${r.stderr}`);
      assert.match(r.stderr, /--name needs the member's full name; it cannot be empty/);
      assert.equal(member, null, 'a refused command makes no account');
      return;
    }
    assert.equal(r.status, 0, r.stderr);
    assert.ok(member, 'the new account signs in');
    assert.equal(r.stdout, `user: ${email} (${member.id})\n` + (fullName === null ? '' : `name: ${fullName}\n`));
    const [profile] = await member.select(`profiles?id=eq.${member.id}`);
    assert.equal(profile.full_name, fullName);
  });
}
