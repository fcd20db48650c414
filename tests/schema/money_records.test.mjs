// Money records a treasurer can trust: an operation sent again with its request id acts once,
// every stipend change has its ledger row, and the audit log says who changed what, from what,
// without anyone through the API being able to rewrite any of it.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { nowSeconds, signHs256 } from '../conformance/backend.mjs';
import { anon, backend, clientFor, localNow, newMember, runAdmin, setFunds } from './parish.mjs';
import { psql } from '../backend/realtime_wire.mjs';

const service = clientFor(signHs256({ role: 'service_role', exp: nowSeconds() + 3600 }, backend.jwtSecret));
const tag = randomUUID().slice(0, 8);
const ITEM_NAME = `Hymnals ${tag}`;
const EVENT = `Parish fiesta ${tag}`;
let staff, admin, both, payee, bystander, stock, pews;

before(async () => {
  [staff, admin, both, payee, bystander] = await Promise.all([
    newMember('staff', 'Sara Sacristan'),
    newMember('admin', 'Arturo Administrator'),
    newMember('staff+admin', 'Bea Both'),
    newMember('member', 'Paolo Payee'),
    newMember('member', 'Berta Bystander'),
  ]);
  setFunds(1_000_000);
  const added = await Promise.all([
    staff.rpc('add_item', { p_item_name: `Candles ${tag}`, p_quantity: 10, p_item_image: 'x', p_edited_at: localNow() }),
    staff.rpc('add_item', { p_item_name: `Pews ${tag}`, p_quantity: 1000, p_item_image: 'x', p_edited_at: localNow() }),
  ]);
  for (const r of added) assert.equal(r.status, 200, r.text);
  [stock, pews] = added.map((r) => r.body);
  const paid = await admin.rpc('add_stipend', { p_user_id: payee.id, p_amount: 1000 });
  assert.equal(paid.status, 200, paid.text);
});

const fundsTotal = async () => (await admin.select('funds'))[0].total_funds;
const stipendsOf = async (member) => (await admin.select(`profiles?id=eq.${member.id}&select=stipends`))[0].stipends ?? 0;
const count = async (who, path) => (await who.select(path)).length;

// The operations that move money or stock: who calls them, their arguments from the state they
// start in, what one effect does to that state, and the same request with another detail.
const operations = [
  {
    name: 'add_church_funds',
    caller: () => admin,
    args: () => ({ p_amount: 7 }),
    observe: async () => ({ funds: await fundsTotal() }),
    after: (s, n) => ({ funds: s.funds + 7 * n }),
    other: (a) => ({ ...a, p_amount: 8 }),
  },
  {
    name: 'add_stipend',
    caller: () => admin,
    args: () => ({ p_user_id: payee.id, p_amount: 5 }),
    observe: async () => ({ stipends: await stipendsOf(payee), funds: await fundsTotal() }),
    after: (s, n) => ({ stipends: s.stipends + 5 * n, funds: s.funds - 5 * n }),
    other: (a) => ({ ...a, p_user_id: bystander.id }),
  },
  {
    name: 'withdraw_stipend',
    caller: () => admin,
    args: () => ({ p_user_id: payee.id, p_amount: 2 }),
    observe: async () => ({ stipends: await stipendsOf(payee) }),
    after: (s, n) => ({ stipends: s.stipends - 2 * n }),
    other: (a) => ({ ...a, p_amount: 3 }),
  },
  {
    name: 'add_item',
    caller: () => staff,
    clock: 'p_edited_at',
    args: () => ({ p_item_name: ITEM_NAME, p_quantity: 3, p_item_image: 'x', p_edited_at: localNow() }),
    observe: async () => ({ rows: await count(staff, `inventory?select=item_id&item_name=eq.${encodeURIComponent(ITEM_NAME)}`) }),
    after: (s, n) => ({ rows: s.rows + n }),
    other: (a) => ({ ...a, p_quantity: 4 }),
  },
  {
    name: 'set_item_quantity',
    caller: () => staff,
    clock: 'p_edited_at',
    args: (s) => ({ p_item_id: stock.item_id, p_quantity: s.quantity + 1, p_expected_before: s.quantity, p_edited_at: localNow() }),
    observe: async () => ({
      quantity: (await staff.select(`inventory?item_id=eq.${stock.item_id}&select=quantity_available`))[0].quantity_available,
      history: await count(staff, `inventory_history?select=id&item_id=eq.${stock.item_id}`),
    }),
    after: (s, n) => ({ quantity: s.quantity + n, history: s.history + n }),
    other: (a) => ({ ...a, p_quantity: a.p_quantity + 1 }),
  },
  {
    name: 'allocate',
    caller: () => staff,
    clock: 'p_now',
    args: () => ({ p_event_name: EVENT, p_amount: 3, p_date: '2030-03-01T00:00:00', p_item_ids: [pews.item_id], p_quantities: [1], p_now: localNow() }),
    observe: async () => ({
      allocations: await count(staff, `allocations?select=id&event_name=eq.${encodeURIComponent(EVENT)}`),
      funds: await fundsTotal(),
      pews: (await staff.select(`inventory?item_id=eq.${pews.item_id}&select=quantity_available`))[0].quantity_available,
    }),
    after: (s, n) => ({ allocations: s.allocations + n, funds: s.funds - 3 * n, pews: s.pews - n }),
    other: (a) => ({ ...a, p_quantities: [2] }),
  },
];

const refusedAsReused = (r) => {
  assert.equal(r.status, 400, r.text);
  assert.equal(r.body.code, 'P0001', r.text);
  assert.equal(r.body.hint, 'request_id_reused', r.text);
};

describe('request ids', () => {
  for (const op of operations) {
    describe(op.name, () => {
      // Sends `args` with one request id `times` times, all at once or one after the other.
      async function send(args, times, together) {
        const request = { ...args, p_request_id: randomUUID() };
        const call = () => op.caller().rpc(op.name, request);
        if (together) return Promise.all(Array.from({ length: times }, call));
        const responses = [];
        for (let i = 0; i < times; i++) responses.push(await call());
        return responses;
      }

      for (const [how, times, together] of [['twice, one after the other', 2, false], ['10 times at once', 10, true]]) {
        test(`the same request sent ${how} acts once and answers alike`, async () => {
          const start = await op.observe();
          const responses = await send(op.args(start), times, together);
          for (const r of responses) assert.equal(r.status, 200, r.text);
          for (const r of responses.slice(1)) assert.equal(r.text, responses[0].text, 'the recorded answer');
          assert.deepEqual(await op.observe(), op.after(start, 1));
        });
      }

      test('without a request id every call acts, as before', async () => {
        const start = await op.observe();
        for (let i = 0; i < 2; i++) {
          const r = await op.caller().rpc(op.name, op.args(await op.observe()));
          assert.equal(r.status, 200, r.text);
        }
        assert.deepEqual(await op.observe(), op.after(start, 2));
      });

      test('the same id with other details, or from another caller, is refused and changes nothing', async () => {
        const start = await op.observe();
        const args = op.args(start);
        const request = { ...args, p_request_id: randomUUID() };
        const first = await op.caller().rpc(op.name, request);
        assert.equal(first.status, 200, first.text);
        const afterFirst = await op.observe();
        // `both` is staff and administrator: only the id can be what refuses them.
        for (const [who, body] of [[op.caller(), { ...op.other(args), p_request_id: request.p_request_id }], [both, request]]) {
          refusedAsReused(await who.rpc(op.name, body));
          assert.deepEqual(await op.observe(), afterFirst, 'a refused reuse changes nothing');
        }
        const again = await op.caller().rpc(op.name, request);
        assert.equal(again.text, first.text, 'the original caller still gets the recorded answer');
        assert.deepEqual(await op.observe(), op.after(start, 1));
      });

      if (op.clock) {
        test(`a retry whose ${op.clock} differs is the same request`, async () => {
          const start = await op.observe();
          const request = { ...op.args(start), [op.clock]: '2020-01-01T08:00:00', p_request_id: randomUUID() };
          const first = await op.caller().rpc(op.name, request);
          const retry = await op.caller().rpc(op.name, { ...request, [op.clock]: localNow() });
          assert.equal(first.status, 200, first.text);
          assert.equal(retry.status, 200, retry.text);
          assert.equal(retry.text, first.text);
          assert.deepEqual(await op.observe(), op.after(start, 1));
        });
      }
    });
  }

  test('an id used for one operation is refused for another', async () => {
    const id = randomUUID();
    const funds = await admin.rpc('add_church_funds', { p_amount: 1, p_request_id: id });
    assert.equal(funds.status, 200, funds.text);
    const stipendsBefore = await stipendsOf(payee);
    refusedAsReused(await admin.rpc('add_stipend', { p_user_id: payee.id, p_amount: 1, p_request_id: id }));
    assert.equal(await stipendsOf(payee), stipendsBefore);
  });

  // A refusal keeps no outcome (the database undoes the claim with everything else), so the app
  // may send the same request again once the reason is gone, and it acts then, once.
  test('a refused request is checked again when sent again, and then acts once', async () => {
    const member = await newMember('member', 'Rita Retry');
    const request = { p_user_id: member.id, p_amount: 30, p_request_id: randomUUID() };
    const refused = await admin.rpc('withdraw_stipend', request);
    assert.equal(refused.status, 400, refused.text);
    assert.equal(refused.body.hint, 'insufficient_stipends');
    const paid = await admin.rpc('add_stipend', { p_user_id: member.id, p_amount: 50 });
    assert.equal(paid.status, 200, paid.text);
    for (let i = 0; i < 2; i++) {
      const r = await admin.rpc('withdraw_stipend', request);
      assert.equal(r.status, 200, r.text);
      assert.equal(r.body, 20);
    }
    assert.equal(await stipendsOf(member), 20);
  });
});

describe('stipend ledger', () => {
  const shape = (row) => [row.kind, row.amount, row.balance_after, row.member_name, row.user_id, row.actor];

  test('each change is a row the member and the administrators read, and nobody else', async () => {
    const member = await newMember('member', 'Lena Ledger');
    const changes = [['add_stipend', 100], ['add_stipend', 50], ['withdraw_stipend', 30]];
    for (const [fn, amount] of changes) {
      const r = await admin.rpc(fn, { p_user_id: member.id, p_amount: amount });
      assert.equal(r.status, 200, r.text);
    }
    const rows = await member.select('stipend_ledger?order=id');
    assert.deepEqual(rows.map(shape), [
      ['add', 100, 100, 'Lena Ledger', member.id, admin.id],
      ['add', 50, 150, 'Lena Ledger', member.id, admin.id],
      ['withdraw', -30, 120, 'Lena Ledger', member.id, admin.id],
    ]);
    assert.equal(await stipendsOf(member), 120, 'the last balance is the stipends');

    // A stipend paid is a payment out of the church's funds; a withdrawal is not.
    for (const row of rows.filter((r) => r.kind === 'add')) {
      assert.ok(row.funds_ledger_id, 'a payment names its funds ledger row');
      const [payment] = await admin.select(`church_funds_ledger?id=eq.${row.funds_ledger_id}`);
      assert.deepEqual([payment.kind, payment.amount, payment.reference, payment.actor], ['stipend', -row.amount, member.id, admin.id]);
    }
    assert.equal(rows.find((r) => r.kind === 'withdraw').funds_ledger_id, null);

    assert.deepEqual(await admin.select(`stipend_ledger?user_id=eq.${member.id}&order=id`), rows);
    for (const who of [bystander, staff]) {
      assert.equal(await count(who, `stipend_ledger?user_id=eq.${member.id}`), 0);
      assert.ok((await who.select('stipend_ledger')).every((r) => r.user_id === who.id), 'only their own rows');
    }
    const byAnon = await anon.rest('GET', `stipend_ledger?user_id=eq.${member.id}`);
    assert.ok(byAnon.status === 401 || (byAnon.status === 200 && byAnon.body.length === 0), `${byAnon.status} ${byAnon.text}`);
  });

  test('a stipend changed outside the functions (the service role) gets its row too', async () => {
    const member = await newMember('member', 'Otis Outside');
    assert.equal((await admin.rpc('add_stipend', { p_user_id: member.id, p_amount: 40 })).status, 200);
    for (const stipends of [100, 25, null]) {
      const r = await service.rest('PATCH', `profiles?id=eq.${member.id}`, { stipends });
      assert.equal(r.status, 204, r.text);
    }
    const rows = await member.select('stipend_ledger?order=id');
    assert.deepEqual(rows.map(shape), [
      ['add', 40, 40, 'Otis Outside', member.id, admin.id],
      ['add', 60, 100, 'Otis Outside', member.id, null],
      ['withdraw', -75, 25, 'Otis Outside', member.id, null],
      ['withdraw', -25, 0, 'Otis Outside', member.id, null],
    ]);
    assert.deepEqual(rows.slice(1).map((r) => r.funds_ledger_id), [null, null, null], 'no funds moved');
    assert.equal(rows.reduce((sum, r) => sum + r.amount, 0), await stipendsOf(member));
  });
});

describe('audit log', () => {
  const lastEntry = async () => (await admin.select('audit_log?select=id&order=id.desc&limit=1'))[0]?.id ?? 0;
  const entry = (subject_table, subject_id, action, actor, old, now) => ({ action, subject_table, subject_id: String(subject_id), actor, old, new: now });

  // What happened (after `setup`, whose own entries do not count), and the entries it must leave,
  // in the order written. Empty: a change the log ignores.
  const cases = [
    ['the admin command makes a member staff', () => newMember('member', 'Greta Granted'), async (m) => {
      assert.equal(runAdmin('user', 'grant-staff', m.email).status, 0);
      return [entry('profiles', m.id, 'role_changed', null, { permission: null }, { permission: 'granted' })];
    }],
    ['the admin command makes a member administrator', () => newMember('member', 'Adele Admin'), async (m) => {
      assert.equal(runAdmin('user', 'make-admin', m.email).status, 0);
      return [entry('profiles', m.id, 'role_changed', null, { admin: null }, { admin: 'admin' })];
    }],
    ['the admin command grants staff twice', () => newMember('staff', 'Tess Twice'), async (m) => {
      assert.equal(runAdmin('user', 'grant-staff', m.email).status, 0);
      return [];
    }],
    ['a member renames themselves', () => newMember('member', 'Nora Name'), async (m) => {
      assert.equal((await m.rest('PATCH', `profiles?id=eq.${m.id}`, { full_name: 'Nora N.' })).status, 204);
      return [];
    }],
    ['the service role grants staff and a stipend at once', () => newMember('member', 'Sid Service'), async (m) => {
      assert.equal((await service.rest('PATCH', `profiles?id=eq.${m.id}`, { permission: 'granted', stipends: 12 })).status, 204);
      return [entry('profiles', m.id, 'role_and_stipend_changed', null, { permission: null, stipends: null }, { permission: 'granted', stipends: 12 })];
    }],
    ['an administrator pays a stipend', () => newMember('member', 'Stan Stipend'), async (m) => {
      const funds = await fundsTotal();
      assert.equal((await admin.rpc('add_stipend', { p_user_id: m.id, p_amount: 40 })).status, 200);
      return [
        entry('funds', 1, 'funds_changed', admin.id, { total_funds: funds }, { total_funds: funds - 40 }),
        entry('profiles', m.id, 'stipend_changed', admin.id, { stipends: null }, { stipends: 40 }),
      ];
    }],
    ['an administrator adds to the church funds', () => null, async () => {
      const funds = await fundsTotal();
      assert.equal((await admin.rpc('add_church_funds', { p_amount: 25 })).status, 200);
      return [entry('funds', 1, 'funds_changed', admin.id, { total_funds: funds }, { total_funds: funds + 25 })];
    }],
    ['the admin command sets the church funds', () => null, async () => {
      const funds = await fundsTotal();
      setFunds(funds + 1);
      return [entry('funds', 1, 'funds_changed', null, { total_funds: funds }, { total_funds: funds + 1 })];
    }],
    ['staff change an item\'s quantity', () => null, async () => {
      const [row] = await staff.select(`inventory?item_id=eq.${stock.item_id}`);
      const r = await staff.rpc('set_item_quantity', { p_item_id: stock.item_id, p_quantity: row.quantity_available + 4, p_expected_before: row.quantity_available, p_edited_at: localNow() });
      assert.equal(r.status, 200, r.text);
      return [entry('inventory', stock.item_id, 'stock_changed', staff.id, { quantity_available: row.quantity_available }, { quantity_available: row.quantity_available + 4 })];
    }],
    ['staff save an item with its quantity unchanged', () => null, async () => {
      const [row] = await staff.select(`inventory?item_id=eq.${stock.item_id}`);
      const r = await staff.rpc('set_item_quantity', { p_item_id: stock.item_id, p_quantity: row.quantity_available, p_expected_before: row.quantity_available, p_edited_at: localNow() });
      assert.equal(r.status, 200, r.text);
      return [];
    }],
    ['staff add an item', () => null, async () => {
      const r = await staff.rpc('add_item', { p_item_name: `Missals ${tag}`, p_quantity: 6, p_item_image: 'x', p_edited_at: localNow() });
      assert.equal(r.status, 200, r.text);
      return [entry('inventory', r.body.item_id, 'item_added', staff.id, null, { item_name: `Missals ${tag}`, quantity_available: 6 })];
    }],
    ['staff allocate', () => null, async () => {
      const funds = await fundsTotal();
      const [row] = await staff.select(`inventory?item_id=eq.${pews.item_id}`);
      const r = await staff.rpc('allocate', { p_event_name: `Audit fiesta ${tag}`, p_amount: 15, p_date: '2030-05-01T00:00:00', p_item_ids: [pews.item_id], p_quantities: [2], p_now: localNow() });
      assert.equal(r.status, 200, r.text);
      return [
        entry('allocations', r.body.id, 'allocation_made', staff.id, null, { event_name: `Audit fiesta ${tag}`, funds_allocated: 15, date: '2030-05-01T00:00:00', items: [`Pews ${tag}`], quantities: [2] }),
        entry('funds', 1, 'funds_changed', staff.id, { total_funds: funds }, { total_funds: funds - 15 }),
        entry('inventory', pews.item_id, 'stock_changed', staff.id, { quantity_available: row.quantity_available }, { quantity_available: row.quantity_available - 2 }),
      ];
    }],
    ['staff post an announcement', () => null, async () => {
      const r = await staff.rest('POST', 'posts', { caption: `Vespers ${tag}`, image_url: 'posts/vespers.png', user_id: staff.id, created_at: localNow(), fname: 'x' }, { Prefer: 'return=representation' });
      assert.equal(r.status, 201, r.text);
      return [entry('posts', r.body[0].id, 'post_added', staff.id, null, { user_id: staff.id, caption: `Vespers ${tag}`, image_url: 'posts/vespers.png' })];
    }],
  ];

  // Every entry written after the case began is compared: the suites run one at a time on the
  // backend, so an entry too many is one the case made.
  for (const [what, setup, act] of cases) {
    test(`${what}: its audit entries`, async () => {
      const subject = await setup();
      const mark = await lastEntry();
      const expected = await act(subject);
      const written = await admin.select(`audit_log?id=gt.${mark}&order=id`);
      assert.deepEqual(
        written.map(({ action, subject_table, subject_id, actor, old, new: now }) => ({ action, subject_table, subject_id, actor, old, new: now })),
        expected,
      );
    });
  }

  test('only administrators (and the service role) read it', async () => {
    const readers = [
      // caller, sees entries
      [staff, false],
      [bystander, false],
      [admin, true],
      [both, true],
      [service, true],
    ];
    for (const [who, sees] of readers) {
      const r = await who.rest('GET', 'audit_log?limit=5');
      assert.equal(r.status, 200, r.text);
      assert.equal(r.body.length > 0, sees, `${who.email ?? 'service role'}: ${r.body.length} entries`);
    }
    const byAnon = await anon.rest('GET', 'audit_log?limit=5');
    assert.ok(byAnon.status === 401 || (byAnon.status === 200 && byAnon.body.length === 0), `${byAnon.status} ${byAnon.text}`);
  });
});

describe('the records are append-only through the API', () => {
  const writes = [
    // table, method, body
    ['audit_log', 'PATCH', () => ({ action: 'forged', old: null })],
    ['audit_log', 'DELETE', () => undefined],
    ['audit_log', 'POST', () => ({ action: 'forged', subject_table: 'funds', subject_id: '1' })],
    ['stipend_ledger', 'PATCH', () => ({ amount: 999999, balance_after: 999999 })],
    ['stipend_ledger', 'DELETE', () => undefined],
    ['stipend_ledger', 'POST', () => ({ user_id: payee.id, member_name: 'Forged', kind: 'add', amount: 999999, balance_after: 999999 })],
    ['church_funds_ledger', 'PATCH', () => ({ amount: 999999, balance_after: 999999 })],
    ['church_funds_ledger', 'DELETE', () => undefined],
    ['church_funds_ledger', 'POST', () => ({ kind: 'addition', amount: 999999, balance_after: 999999 })],
  ];
  for (const [table, method, body] of writes) {
    test(`${method} on ${table} is refused for administrators and the service role`, async () => {
      const rows = async () => service.select(`${table}?order=id`);
      const before = await rows();
      assert.ok(before.length > 0, `${table} has rows to aim at`);
      const path = method === 'POST' ? table : `${table}?id=eq.${before[before.length - 1].id}`;
      for (const [who, name] of [[admin, 'administrator'], [service, 'service role']]) {
        const r = await who.rest(method, path, body());
        assert.ok(r.status >= 400, `${name} ${method} ${table}: ${r.status} ${r.text}`);
        assert.deepEqual(await rows(), before, `${name}: nothing changed`);
      }
    });
  }
});

describe('the audit log refuses changes even to the database owner', () => {
  // As the cluster's superuser, which owns the table: only the maintenance function may remove
  // entries, and it logs that it did.
  const failsWith = (sql, pattern) =>
    assert.throws(() => psql(sql), (e) => pattern.test(String(e.stderr ?? e.message)), sql);

  test('UPDATE, DELETE and TRUNCATE are refused', () => {
    const before = psql('select count(*) from public.audit_log').trim();
    assert.ok(Number(before) > 0, 'the log has entries to aim at');
    failsWith("update public.audit_log set action = 'forged'", /The audit log cannot be changed/);
    failsWith('delete from public.audit_log', /The audit log cannot be changed/);
    failsWith('truncate public.audit_log', /The audit log cannot be changed/);
    assert.equal(psql('select count(*) from public.audit_log').trim(), before);
  });

  test('prune_audit_log removes old entries only after logging that it does, and names no other way in', () => {
    const removed = psql("select app_private.prune_audit_log('2000-01-01')").trim();
    assert.equal(removed, '0');
    const entry = psql("select id from public.audit_log where action = 'audit_log_pruned' order by id desc limit 1").trim();
    assert.ok(entry, 'the pruning left its own entry');
    // Naming that entry later, in a transaction of one's own, opens nothing.
    failsWith(`select set_config('vellmoor.audit_maintenance', '${entry}', false); delete from public.audit_log where id = ${entry}`,
      /The audit log cannot be changed/);
    assert.equal(psql(`select count(*) from public.audit_log where id = ${entry}`).trim(), '1');
  });
});
