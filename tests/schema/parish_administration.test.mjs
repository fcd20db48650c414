// Administrators run the parish from the app: they give and take the roles of staff and
// administrator, correct the church's funds to a counted total, and list the members with their
// e-mail addresses. Nobody else can, a request sent again acts once, and every change is on record.
// (That the parish keeps an administrator is checked on a parish of its own:
// administration_last_admin.mjs.)
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { call, nowSeconds, signHs256, sleep, strongPassword } from '../conformance/backend.mjs';
import { anon, backend, clientFor, newMember, setFunds, signIn } from './parish.mjs';
import { psql, psqlAsync } from '../backend/realtime_wire.mjs';

const service = clientFor(signHs256({ role: 'service_role', exp: nowSeconds() + 3600 }, backend.jwtSecret));
const tag = randomUUID().slice(0, 8);
const callers = { anon, service };

before(async () => {
  [callers.member, callers.staff, callers.admin, callers.both] = await Promise.all([
    newMember('member', `Mina Member ${tag}`),
    newMember('staff', `Santi Staff ${tag}`),
    newMember('admin', `Alma Admin ${tag}`),
    newMember('staff+admin', `Bruno Both ${tag}`),
  ]);
});

const admin = () => callers.admin;
const rolesOf = async (who) => (await admin().select(`profiles?id=eq.${who.id}&select=permission,admin`))[0];
const lastAudit = async () => (await admin().select('audit_log?select=id&order=id.desc&limit=1'))[0]?.id ?? 0;
const auditSince = async (mark, table, subject) =>
  admin().select(`audit_log?id=gt.${mark}&subject_table=eq.${table}&subject_id=eq.${subject}&select=action,actor,old,new&order=id`);

// A refusal with its stable code and the text the screen shows. Anon has no right to call the
// functions at all, so the API turns it away before any of them runs, without a hint.
function assertRefused(r, who, hint, message) {
  assert.ok(r.status >= 400 && r.status < 500, `${who}: ${r.status} ${r.text}`);
  if (hint === 'not_allowed') assert.equal(r.body.code, '42501', `${who}: ${r.text}`);
  if (who === 'anon') return;
  assert.equal(r.body.hint, hint, `${who}: ${r.text}`);
  if (message) assert.equal(r.body.message, message, `${who}: ${r.text}`);
}

// A member signed up here, so that the e-mail address (and the password, for signing in again) is known.
async function signUp(email, fullName) {
  const password = strongPassword();
  const r = await call('POST', '/auth/v1/signup', {
    headers: { apikey: backend.anonKey, Authorization: `Bearer ${backend.anonKey}`, 'Content-Type': 'application/json' },
    body: { email, password },
  });
  assert.equal(r.status, 200, r.text);
  const client = clientFor(r.body.access_token, r.body.user.id, email);
  if (fullName !== null) {
    const saved = await client.rest('PATCH', `profiles?id=eq.${client.id}`, { full_name: fullName });
    assert.equal(saved.status, 204, saved.text);
  }
  return { ...client, password };
}

describe('set_member_roles', () => {
  test('only administrators set roles; anyone else, making themselves administrator, changes nothing', async () => {
    const target = await newMember('member', `Tomas Target ${tag}`);
    const attempts = [
      // caller, whose roles, allowed
      ['anon', target, false],
      ['member', callers.member, false],
      ['staff', callers.staff, false],
      ['service', target, false],
      ['admin', target, true],
    ];
    for (const [who, subject, allowed] of attempts) {
      const before = await rolesOf(subject);
      const mark = await lastAudit();
      const r = await callers[who].rpc('set_member_roles', { p_user_id: subject.id, p_staff: true, p_admin: true });
      if (allowed) {
        assert.equal(r.status, 200, `${who}: ${r.text}`);
        assert.deepEqual(r.body, { id: subject.id, permission: 'granted', admin: 'admin' });
        continue;
      }
      assertRefused(r, who, 'not_allowed', 'Only administrators may do this.');
      assert.deepEqual(await rolesOf(subject), before, `${who}: no role changed`);
      assert.deepEqual(await auditSince(mark, 'profiles', subject.id), [], `${who}: nothing recorded`);
    }
    assert.deepEqual(await rolesOf(target), { permission: 'granted', admin: 'admin' });
  });

  test('each change sets both marks and leaves one audit entry naming the administrator', async () => {
    const subject = await newMember('member', `Rosa Roles ${tag}`);
    const steps = [
      // staff, admin, the changed marks before and after (null: nothing changed, nothing recorded)
      [true, false, { permission: null }, { permission: 'granted' }],
      [true, true, { admin: null }, { admin: 'admin' }],
      [true, true, null, null],
      [false, false, { permission: 'granted', admin: 'admin' }, { permission: null, admin: null }],
      [false, true, { admin: null }, { admin: 'admin' }],
      [true, false, { permission: null, admin: 'admin' }, { permission: 'granted', admin: null }],
    ];
    for (const [staff, isAdmin, old, now] of steps) {
      const mark = await lastAudit();
      const r = await admin().rpc('set_member_roles', { p_user_id: subject.id, p_staff: staff, p_admin: isAdmin });
      assert.equal(r.status, 200, r.text);
      const roles = { permission: staff ? 'granted' : null, admin: isAdmin ? 'admin' : null };
      assert.deepEqual(r.body, { id: subject.id, ...roles });
      assert.deepEqual(await rolesOf(subject), roles);
      assert.deepEqual(await auditSince(mark, 'profiles', subject.id),
        old ? [{ action: 'role_changed', actor: admin().id, old, new: now }] : [], `staff ${staff}, admin ${isAdmin}`);
    }
  });

  test('a member made administrator can act as one, and no longer once the role is taken away', async () => {
    const subject = await newMember('member', `Nestor New ${tag}`);
    for (const [isAdmin, status] of [[true, 200], [false, 403]]) {
      const set = await admin().rpc('set_member_roles', { p_user_id: subject.id, p_staff: false, p_admin: isAdmin });
      assert.equal(set.status, 200, set.text);
      const r = await subject.rpc('list_members');
      assert.equal(r.status, status, r.text);
    }
  });

  test('refuses a member without a profile and roles left out, changing nothing', async () => {
    const subject = await newMember('member', `Iris Input ${tag}`);
    const cases = [
      // arguments, message
      [{ p_user_id: randomUUID(), p_staff: true, p_admin: false }, 'This member has no profile.'],
      [{ p_user_id: null, p_staff: true, p_admin: false }, 'This member has no profile.'],
      [{ p_user_id: subject.id, p_staff: null, p_admin: true }, "Please choose the member's roles."],
      [{ p_user_id: subject.id, p_staff: true, p_admin: null }, "Please choose the member's roles."],
    ];
    for (const [args, message] of cases) {
      const mark = await lastAudit();
      const r = await admin().rpc('set_member_roles', args);
      assertRefused(r, 'admin', 'invalid_input', message);
      assert.deepEqual(await rolesOf(subject), { permission: null, admin: null });
      assert.deepEqual(await admin().select(`audit_log?id=gt.${mark}&select=id`), [], JSON.stringify(args));
    }
  });

  test('the same request sent again acts once, even after the roles changed meanwhile', async () => {
    const subject = await newMember('member', `Rico Retry ${tag}`);
    const request = { p_user_id: subject.id, p_staff: true, p_admin: false, p_request_id: randomUUID() };
    const copies = await Promise.all(Array.from({ length: 5 }, () => admin().rpc('set_member_roles', request)));
    for (const r of copies) assert.equal(r.status, 200, r.text);
    for (const r of copies.slice(1)) assert.equal(r.text, copies[0].text, 'the recorded answer');

    // Another administrator takes the role away; the first request, sent again, does not give it back.
    const removed = await callers.both.rpc('set_member_roles', { ...request, p_staff: false, p_request_id: null });
    assert.equal(removed.status, 200, removed.text);
    const again = await admin().rpc('set_member_roles', request);
    assert.equal(again.text, copies[0].text);
    assert.deepEqual(await rolesOf(subject), { permission: null, admin: null });

    for (const other of [{ p_staff: false }, { p_admin: true }, { p_user_id: callers.member.id }]) {
      const r = await admin().rpc('set_member_roles', { ...request, ...other });
      assertRefused(r, 'admin', 'request_id_reused');
    }
    assertRefused(await callers.both.rpc('set_member_roles', request), 'both', 'request_id_reused');
    assert.deepEqual(await rolesOf(subject), { permission: null, admin: null });
    assert.deepEqual(await rolesOf(callers.member), { permission: null, admin: null });
    const entries = await admin().select(`audit_log?subject_table=eq.profiles&subject_id=eq.${subject.id}&action=eq.role_changed`);
    assert.equal(entries.length, 2, 'granted once, removed once');
  });

  test('an administrator removed while their call waits for the administrators\' rows does not act', async () => {
    const [leaving, subject] = await Promise.all([newMember('admin', `Lea Leaving ${tag}`), newMember('member', `Omar Onlooker ${tag}`)]);
    // The removal holds the leaving administrator's row, uncommitted, for two seconds.
    const removal = psqlAsync(`begin; update public.profiles set admin = null where id = '${leaving.id}'; select pg_sleep(2); commit`);
    for (let i = 0; psql("select count(*) from pg_stat_activity where wait_event = 'PgSleep'").trim() === '0'; i++) {
      assert.ok(i < 100, 'the removal started');
      await sleep(20);
    }
    const r = await leaving.rpc('set_member_roles', { p_user_id: subject.id, p_staff: true, p_admin: true });
    await removal;
    assertRefused(r, 'leaving', 'not_allowed', 'Only administrators may do this.');
    assert.deepEqual(await rolesOf(subject), { permission: null, admin: null });
  });
});

describe('set_church_funds', () => {
  const fundsState = async () => ({
    total: (await admin().select('funds'))[0].total_funds,
    ledger: await admin().select('church_funds_ledger?select=id,kind,amount,balance_after,reference,actor&order=id'),
  });
  const newRows = (before, after) =>
    after.ledger.filter((row) => row.id > (before.ledger.at(-1)?.id ?? 0)).map(({ id, ...row }) => row);
  const ledgerSum = (state) => state.ledger.reduce((sum, row) => sum + row.amount, 0);

  // The funds at `amount`: below zero is reached as it is in the parish, by a stipend paid out of
  // funds too small for it.
  async function fundsAt(amount) {
    setFunds(Math.max(amount, 0));
    if (amount < 0) {
      const payee = await newMember('member', `Pia Payee ${tag}`);
      const paid = await admin().rpc('add_stipend', { p_user_id: payee.id, p_amount: -amount });
      assert.equal(paid.status, 200, paid.text);
    }
  }

  test('refusals change neither the funds nor the ledger', async () => {
    const refusals = [
      // caller, amount, reason, hint, message, funds before (800 unless given)
      ['anon', 500, 'Counted', 'not_allowed'],
      ['member', 500, 'Counted', 'not_allowed', 'Only administrators may do this.'],
      ['staff', 500, 'Counted', 'not_allowed', 'Only administrators may do this.'],
      ['service', 500, 'Counted', 'not_allowed', 'Only administrators may do this.'],
      ['admin', -1, 'Counted', 'invalid_amount', 'Please enter a valid amount.'],
      ['admin', null, 'Counted', 'invalid_amount', 'Please enter a valid amount.'],
      ['admin', 500, null, 'invalid_input', 'Please give a reason for the correction.'],
      ['admin', 500, '', 'invalid_input', 'Please give a reason for the correction.'],
      ['admin', 500, ' \n\t ', 'invalid_input', 'Please give a reason for the correction.'],
      // The largest amount there is, from below zero: a difference no ledger row can hold.
      ['admin', '9223372036854775807', 'Counted', 'invalid_amount', 'Please enter a valid amount.', -1],
    ];
    for (const [who, amount, reason, hint, message, start = 800] of refusals) {
      await fundsAt(start);
      const before = await fundsState();
      const mark = await lastAudit();
      const r = await callers[who].rpc('set_church_funds', { p_amount: amount, p_reason: reason });
      assertRefused(r, who, hint, message);
      assert.deepEqual(await fundsState(), before, `${who} ${amount} ${JSON.stringify(reason)}: nothing written`);
      assert.deepEqual(await auditSince(mark, 'funds', 1), []);
    }
  });

  const corrections = [
    // what, funds before, the counted total, the reason sent, the reference kept
    ['up to the counted total', 1_000, 1_250, 'Bank statement, March', 'Bank statement, March'],
    ['down, the reason trimmed', 1_000, 600, '  Safe counted twice\n', 'Safe counted twice'],
    ['to the total already held, as a confirmation', 1_000, 1_000, 'Year-end check', 'Year-end check'],
    ['to nothing at all', 1_000, 0, 'Account closed', 'Account closed'],
    ['from below zero', -300, 50, 'Parish council loan', 'Parish council loan'],
  ];
  for (const [what, start, counted, reason, reference] of corrections) {
    test(`a correction ${what}: one ledger row of the difference, the ledger adding up to the funds`, async () => {
      await fundsAt(start);
      const before = await fundsState();
      assert.equal(before.total, start);
      const mark = await lastAudit();
      const r = await admin().rpc('set_church_funds', { p_amount: counted, p_reason: reason });
      assert.equal(r.status, 200, r.text);
      assert.equal(r.body, counted);
      const after = await fundsState();
      assert.equal(after.total, counted);
      assert.deepEqual(newRows(before, after),
        [{ kind: 'set', amount: counted - start, balance_after: counted, reference, actor: admin().id }]);
      assert.equal(ledgerSum(after), after.total, 'the ledger adds up to the funds');
      assert.deepEqual(await auditSince(mark, 'funds', 1), counted === start ? []
        : [{ action: 'funds_changed', actor: admin().id, old: { total_funds: start }, new: { total_funds: counted } }]);
    });
  }

  test('the same correction sent again acts once, and never undoes what came after it', async () => {
    await fundsAt(2_000);
    const before = await fundsState();
    const request = { p_amount: 1_500, p_reason: `Counted after Mass ${tag}`, p_request_id: randomUUID() };
    const copies = await Promise.all(Array.from({ length: 5 }, () => admin().rpc('set_church_funds', request)));
    for (const r of copies) assert.equal(r.status, 200, r.text);
    for (const r of copies) assert.equal(r.text, '1500');

    const added = await admin().rpc('add_church_funds', { p_amount: 40 });
    assert.equal(added.status, 200, added.text);
    const again = await admin().rpc('set_church_funds', request);
    assert.equal(again.text, '1500', 'the recorded answer');
    for (const other of [{ p_amount: 1_600 }, { p_reason: 'Counted after Vespers' }]) {
      assertRefused(await admin().rpc('set_church_funds', { ...request, ...other }), 'admin', 'request_id_reused');
    }
    assertRefused(await callers.both.rpc('set_church_funds', request), 'both', 'request_id_reused');

    const after = await fundsState();
    assert.equal(after.total, 1_540);
    assert.deepEqual(newRows(before, after).map((row) => [row.kind, row.amount]), [['set', -500], ['addition', 40]]);
    assert.equal(ledgerSum(after), after.total);
  });
});

describe('list_members', () => {
  const listed = async (who = admin()) => {
    const r = await who.rpc('list_members');
    assert.equal(r.status, 200, r.text);
    return r.body;
  };
  const rowOf = async (member) => (await listed()).find((row) => row.id === member.id);

  test('an administrator sees a new member with e-mail address, roles, stipends and sign-in times', async () => {
    const joining = Date.now();
    const member = await signUp(`lydia-${tag}@vellmoor.test`, `Lydia Listed ${tag}`);
    const paid = await admin().rpc('add_stipend', { p_user_id: member.id, p_amount: 70 });
    assert.equal(paid.status, 200, paid.text);

    const { joined_at: joinedAt, last_sign_in_at: signedUp, ...row } = await rowOf(member);
    assert.deepEqual(row, {
      id: member.id, full_name: `Lydia Listed ${tag}`, email: `lydia-${tag}@vellmoor.test`,
      is_staff: false, is_admin: false, stipends: 70,
    });
    const joined = Date.parse(joinedAt);
    assert.ok(Math.abs(joined - joining) < 60_000, `joined at ${joinedAt}`);
    assert.ok(Date.parse(signedUp) >= joined, `signing up signs in: ${signedUp}`);

    await sleep(50);
    assert.ok(await signIn(member.email, member.password), 'signed in');
    const later = await rowOf(member);
    assert.ok(Date.parse(later.last_sign_in_at) > Date.parse(signedUp), `${later.last_sign_in_at} after ${signedUp}`);
    assert.equal(later.joined_at, joinedAt);
  });

  test('roles as the profiles mark them, and no stipends as 0', async () => {
    const rows = await listed();
    for (const [who, isStaff, isAdmin] of [['member', false, false], ['staff', true, false], ['admin', false, true], ['both', true, true]]) {
      const row = rows.find((r) => r.id === callers[who].id);
      assert.deepEqual([row.email, row.is_staff, row.is_admin, row.stipends], [callers[who].email, isStaff, isAdmin, 0], who);
    }
  });

  test('named members by name whatever its case, the same name by e-mail address, the nameless last', async () => {
    const members = {};
    for (const [key, email, name] of [
      ['zita', `zita-${tag}@vellmoor.test`, `Zita ${tag}`],
      ['maraB', `mara-b-${tag}@vellmoor.test`, `Mara ${tag}`],
      ['nameless', `a-nameless-${tag}@vellmoor.test`, null],
      ['abel', `abel-${tag}@vellmoor.test`, `abel ${tag}`],
      ['maraA', `mara-a-${tag}@vellmoor.test`, `Mara ${tag}`],
    ]) {
      members[key] = await signUp(email, name);
    }
    const order = (await listed()).map((row) => row.id).filter((id) => Object.values(members).some((m) => m.id === id));
    assert.deepEqual(order, ['abel', 'maraA', 'maraB', 'zita', 'nameless'].map((key) => members[key].id));
  });

  test('members, staff, anon and the service role are refused, and see no e-mail address', async () => {
    for (const who of ['anon', 'member', 'staff', 'service']) {
      const r = await callers[who].rpc('list_members');
      assertRefused(r, who, 'not_allowed', 'Only administrators may do this.');
      assert.ok(!r.text.includes('@vellmoor.test'), `${who}: ${r.text}`);
    }
  });
});
