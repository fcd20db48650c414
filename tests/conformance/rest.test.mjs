// REST conformance: the official supabase-js client against /rest/v1 of
// vellmoor-backend, with the fixture's tables and functions
// (tests/fixture/supabase/migrations/*_fixture_rest.sql). Raw requests are used
// only where the client would hide what goes over the wire (exact JSON text).
//
// The ledger is readable by every member, so each run works on labels with a
// prefix of its own and never assumes it is alone in a table.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import WebSocket from 'ws';
import { createClient } from '@supabase/supabase-js';
import { call, loadBackend, strongPassword, uniqueEmail } from './backend.mjs';

const backend = loadBackend();
const RUN = randomBytes(4).toString('hex');

function newClient() {
  return createClient(backend.apiUrl, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket },
  });
}

/** A freshly signed-up member: the client holds the session. */
async function member(tag) {
  const client = newClient();
  const { data, error } = await client.auth.signUp({ email: uniqueEmail(tag), password: strongPassword() });
  assert.equal(error, null, `sign-up failed: ${error?.message}`);
  assert.ok(data.session, 'sign-up returned no session (is e-mail confirmation on?)');
  return { client, user: data.user, token: data.session.access_token };
}

/** Unwraps a supabase-js result that must have succeeded. */
function ok(result, label = 'request') {
  assert.equal(result.error, null, `${label} failed: ${result.status} ${JSON.stringify(result.error)}`);
  return result.data;
}

/** A PostgREST error: the status, the code, and always exactly the four fields. */
function assertRestError(result, status, code, label = 'request') {
  const shown = `${result.status} ${JSON.stringify(result.error ?? result.data)}`;
  assert.ok(result.error, `${label}: expected an error, got ${shown}`);
  assert.equal(result.status, status, `${label}: status (${shown})`);
  assert.equal(result.error.code, code, `${label}: code (${shown})`);
  assert.deepEqual(Object.keys(result.error).sort(), ['code', 'details', 'hint', 'message'], `${label}: ${shown}`);
  assert.equal(typeof result.error.message, 'string');
  return result.error;
}

const restHeaders = (token, extra = {}) => ({
  apikey: backend.anonKey,
  Authorization: `Bearer ${token ?? backend.anonKey}`,
  ...extra,
});

/**
 * The JSON text of `key`'s value in a raw response, exactly as sent: JSON.parse
 * would turn 1500.00 into 1500 and hide what a Qt client reads.
 */
function rawValue(text, key) {
  const re = new RegExp(`"${key}"\\s*:\\s*(-?[0-9][0-9.eE+-]*|"(?:[^"\\\\]|\\\\.)*"|\\[[^\\]]*\\]|true|false|null)`);
  const m = re.exec(text);
  assert.ok(m, `no "${key}" in ${text}`);
  return m[1].replace(/\s+/g, '');
}

describe('reading', { timeout: 60000 }, () => {
  const P = `${RUN}-read-`;
  let reader;
  const rows = [
    { label: `${P}a`, amount: 10, happened_at: '2026-01-01T08:00:00', settled: true, tags: ['x'] },
    { label: `${P}b`, amount: 20.5, happened_at: null, settled: false, tags: [] },
    { label: `${P}c`, amount: null, happened_at: '2026-01-03T08:00:00', settled: false, tags: ['x', 'y'] },
    { label: `${P}D`, amount: 40, happened_at: '2026-01-02T08:00:00', settled: true, tags: null },
    { label: `${P}e,f`, amount: 5, happened_at: '2026-01-04T08:00:00', settled: false, tags: ['z'] },
  ];
  const suffixes = (data) => data.map((r) => r.label.slice(P.length));
  const mine = () => reader.client.from('fixture_ledger').select('label').like('label', `${P}*`);

  before(async () => {
    reader = await member('rest-read');
    ok(await reader.client.from('fixture_ledger').insert(rows), 'seeding the ledger');
  });

  test('select of a column list with an alias returns exactly those keys', async () => {
    const data = ok(await reader.client.from('fixture_ledger').select('label, cost:amount, tags').eq('label', `${P}a`));
    assert.deepEqual(data, [{ label: `${P}a`, cost: 10, tags: ['x'] }]);
  });

  test('select * returns every column, with the defaults the table filled in', async () => {
    const [row] = ok(await reader.client.from('fixture_ledger').select('*').eq('label', `${P}b`));
    assert.deepEqual(Object.keys(row).sort(), [
      'amount', 'counts', 'day', 'details', 'happened_at', 'id', 'label', 'owner', 'recorded_at', 'settled', 'tags',
    ]);
    assert.equal(row.owner, reader.user.id, 'owner defaults to auth.uid() of the caller');
    assert.equal(typeof row.id, 'number');
    assert.equal(row.counts, null);
  });

  describe('filters', () => {
    const cases = [
      { name: 'eq', q: (b) => b.eq('amount', 10), want: ['a'] },
      { name: 'neq (NULL is neither equal nor unequal)', q: (b) => b.neq('amount', 10), want: ['D', 'b', 'e,f'] },
      { name: 'not.eq', q: (b) => b.not('amount', 'eq', 10), want: ['D', 'b', 'e,f'] },
      { name: 'gt', q: (b) => b.gt('amount', 10), want: ['D', 'b'] },
      { name: 'gte on a fraction', q: (b) => b.gte('amount', 20.5), want: ['D', 'b'] },
      { name: 'lt', q: (b) => b.lt('amount', 10), want: ['e,f'] },
      { name: 'lte', q: (b) => b.lte('amount', 20.5), want: ['a', 'b', 'e,f'] },
      { name: 'two filters on one column are both applied', q: (b) => b.gte('amount', 10).lt('amount', 40), want: ['a', 'b'] },
      { name: 'gt on a timestamp', q: (b) => b.gt('happened_at', '2026-01-02T00:00:00'), want: ['D', 'c', 'e,f'] },
      { name: 'like is case-sensitive', q: (b) => b.like('label', `${P}d`), want: [] },
      { name: 'ilike is not', q: (b) => b.ilike('label', `${P}d`), want: ['D'] },
      { name: 'like with _ matches one character', q: (b) => b.like('label', `${P}_`), want: ['D', 'a', 'b', 'c'] },
      { name: 'like with * as the wildcard', q: (b) => b.like('label', '*-read-a'), want: ['a'] },
      { name: 'is null', q: (b) => b.is('amount', null), want: ['c'] },
      { name: 'not.is null', q: (b) => b.not('amount', 'is', null), want: ['D', 'a', 'b', 'e,f'] },
      { name: 'is true', q: (b) => b.is('settled', true), want: ['D', 'a'] },
      { name: 'is false', q: (b) => b.is('settled', false), want: ['b', 'c', 'e,f'] },
      { name: 'in, with a value holding a comma', q: (b) => b.in('label', [`${P}a`, `${P}e,f`, `${P}zz`]), want: ['a', 'e,f'] },
      { name: 'not.in', q: (b) => b.not('label', 'in', `("${P}a","${P}b")`), want: ['D', 'c', 'e,f'] },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const data = ok(await c.q(mine()));
        assert.deepEqual(suffixes(data).sort(), c.want);
      });
    }
  });

  describe('order, limit and offset', () => {
    const cases = [
      { name: 'asc puts NULL last', q: (b) => b.order('amount'), want: ['e,f', 'a', 'b', 'D', 'c'] },
      {
        name: 'desc.nullsfirst',
        q: (b) => b.order('amount', { ascending: false, nullsFirst: true }),
        want: ['c', 'D', 'b', 'a', 'e,f'],
      },
      {
        name: 'desc.nullslast',
        q: (b) => b.order('happened_at', { ascending: false, nullsFirst: false }),
        want: ['e,f', 'c', 'D', 'a', 'b'],
      },
      {
        name: 'two keys; desc without nulls option puts NULL first',
        q: (b) => b.order('settled', { ascending: false }).order('amount', { ascending: false }),
        want: ['D', 'a', 'c', 'b', 'e,f'],
      },
      { name: 'limit', q: (b) => b.order('amount').limit(2), want: ['e,f', 'a'] },
      { name: 'range (offset and limit)', q: (b) => b.order('amount').range(1, 2), want: ['a', 'b'] },
      { name: 'offset past the end', q: (b) => b.order('amount').range(10, 12), want: [] },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        assert.deepEqual(suffixes(ok(await c.q(mine()))), c.want);
      });
    }
  });

  describe('single and maybeSingle', () => {
    test('single() of one row is the bare object', async () => {
      const data = ok(await reader.client.from('fixture_ledger').select('label, amount').eq('label', `${P}a`).single());
      assert.deepEqual(data, { label: `${P}a`, amount: 10 });
    });

    const refusals = [
      { name: 'no row', filter: (b) => b.eq('label', `${P}none`), details: 'The result contains 0 rows' },
      { name: 'two rows', filter: (b) => b.in('label', [`${P}a`, `${P}b`]), details: 'The result contains 2 rows' },
    ];
    for (const r of refusals) {
      test(`single() of ${r.name} is 406 PGRST116`, async () => {
        const result = await r.filter(reader.client.from('fixture_ledger').select('label')).single();
        const error = assertRestError(result, 406, 'PGRST116');
        assert.equal(error.details, r.details);
        assert.equal(error.message, 'Cannot coerce the result to a single JSON object');
        assert.equal(error.hint, null);
        assert.equal(result.data, null);
      });
    }

    test('maybeSingle() of no row is null without an error', async () => {
      const result = await reader.client.from('fixture_ledger').select('label').eq('label', `${P}none`).maybeSingle();
      assert.equal(result.error, null);
      assert.equal(result.data, null);
      assert.equal(result.status, 200);
    });

    test('maybeSingle() of one row is the object; of two rows an error', async () => {
      const one = await reader.client.from('fixture_ledger').select('label').eq('label', `${P}c`).maybeSingle();
      assert.deepEqual(ok(one), { label: `${P}c` });
      const two = await reader.client.from('fixture_ledger').select('label').in('label', [`${P}a`, `${P}b`]).maybeSingle();
      assert.equal(two.error?.code, 'PGRST116');
      assert.equal(two.status, 406);
    });
  });

  test('row-level security: anon sees no ledger rows, another member sees them all', async () => {
    assert.deepEqual(ok(await newClient().from('fixture_ledger').select('label').like('label', `${P}*`)), []);
    const other = await member('rest-read-other');
    const data = ok(await other.client.from('fixture_ledger').select('label').like('label', `${P}*`));
    assert.equal(data.length, rows.length);
  });

  test('a view is read like a table, under the ledger policies', async () => {
    const totals = ok(
      await reader.client.from('fixture_ledger_totals').select('entries, total').eq('owner', reader.user.id).single(),
    );
    assert.deepEqual(totals, { entries: 5, total: 75.5 });
    assert.deepEqual(ok(await newClient().from('fixture_ledger_totals').select('*').eq('owner', reader.user.id)), []);
  });
});

describe('writing', { timeout: 60000 }, () => {
  const P = `${RUN}-write-`;
  let alice;
  let bob;
  before(async () => {
    alice = await member('rest-alice');
    bob = await member('rest-bob');
  });

  const ledger = (who) => who.client.from('fixture_ledger');
  const fetchRow = async (label) =>
    ok(await ledger(alice).select('label, amount, tags, owner').eq('label', label).maybeSingle());

  test('insert().select() returns the new row with its generated values', async () => {
    const row = ok(await ledger(alice).insert({ label: `${P}one`, amount: 12.34 }).select().single());
    assert.equal(row.label, `${P}one`);
    assert.equal(row.amount, 12.34);
    assert.equal(row.owner, alice.user.id);
    assert.equal(row.settled, false);
    assert.ok(Number.isInteger(row.id) && row.id > 0, `id ${row.id}`);
  });

  test('insert() without select() answers 201 and no data', async () => {
    const result = await ledger(alice).insert({ label: `${P}quiet` });
    assert.equal(result.error, null, JSON.stringify(result.error));
    assert.equal(result.status, 201);
    assert.equal(result.data, null);
    assert.equal((await fetchRow(`${P}quiet`))?.label, `${P}quiet`);
  });

  test('inserting an array inserts every row, in order', async () => {
    const data = ok(
      await ledger(alice)
        .insert([
          { label: `${P}arr-1`, amount: 1, tags: ['a'] },
          { label: `${P}arr-2`, amount: 2, tags: ['b', 'c'] },
        ])
        .select('label, amount, tags'),
    );
    assert.deepEqual(data, [
      { label: `${P}arr-1`, amount: 1, tags: ['a'] },
      { label: `${P}arr-2`, amount: 2, tags: ['b', 'c'] },
    ]);
  });

  describe('upsert', () => {
    const settings = (who) => who.client.from('fixture_settings');

    test('merge on the primary key changes only the given columns', async () => {
      const key = `${P}theme`;
      ok(await settings(alice).insert({ key, value: 'light', note: 'keep me', revision: 7 }));
      const merged = ok(await settings(alice).upsert({ key, value: 'dark' }).select());
      assert.deepEqual(merged, [{ key, value: 'dark', note: 'keep me', revision: 7 }]);
      assert.deepEqual(ok(await settings(alice).select('*').eq('key', key)), merged);
    });

    test('a key that does not exist yet is inserted with the defaults', async () => {
      const key = `${P}fresh`;
      const data = ok(await settings(alice).upsert({ key, value: 'v' }).select());
      assert.deepEqual(data, [{ key, value: 'v', note: null, revision: 1 }]);
    });

    test('an array upsert inserts the new keys and merges the existing ones', async () => {
      const [k1, k2] = [`${P}batch-1`, `${P}batch-2`];
      ok(await settings(alice).insert({ key: k1, value: 'old', note: 'n1' }));
      ok(await settings(alice).upsert([{ key: k1, value: 'new' }, { key: k2, value: 'added' }]));
      const data = ok(await settings(alice).select('key, value, note').in('key', [k1, k2]).order('key'));
      assert.deepEqual(data, [
        { key: k1, value: 'new', note: 'n1' },
        { key: k2, value: 'added', note: null },
      ]);
    });

    test('ignoreDuplicates leaves the existing row as it was', async () => {
      const key = `${P}ignored`;
      ok(await settings(alice).insert({ key, value: 'first' }));
      const data = ok(await settings(alice).upsert({ key, value: 'second' }, { ignoreDuplicates: true }).select());
      assert.deepEqual(data, [], 'an ignored row is not returned');
      assert.equal(ok(await settings(alice).select('value').eq('key', key).single()).value, 'first');
    });

    test('onConflict on a unique column other than the key', async () => {
      const label = `${P}by-label`;
      const first = ok(await ledger(alice).insert({ label, amount: 1, tags: ['kept'] }).select('id').single());
      const data = ok(await ledger(alice).upsert({ label, amount: 2 }, { onConflict: 'label' }).select('id, amount, tags'));
      assert.deepEqual(data, [{ id: first.id, amount: 2, tags: ['kept'] }]);
    });
  });

  describe('update and delete under the policies', () => {
    const label = `${P}guarded`;
    before(async () => {
      ok(await ledger(alice).insert({ label, amount: 50, tags: ['t'] }));
    });

    test('the owner updates their row', async () => {
      const data = ok(await ledger(alice).update({ amount: 51 }).eq('label', label).select('label, amount'));
      assert.deepEqual(data, [{ label, amount: 51 }]);
    });

    const others = [
      { name: 'update().select() by another member matches no row', run: (b) => b.update({ amount: 1 }).eq('label', label).select(), data: [] },
      { name: 'update() by another member answers 204', run: (b) => b.update({ amount: 1 }).eq('label', label), status: 204 },
      { name: 'delete().select() by another member matches no row', run: (b) => b.delete().eq('label', label).select(), data: [] },
      { name: 'delete() by another member answers 204', run: (b) => b.delete().eq('label', label), status: 204 },
      { name: 'delete() by anon answers 204', run: (b) => b.delete().eq('label', label), status: 204, anon: true },
    ];
    for (const c of others) {
      test(`${c.name}, and the row stays as it was`, async () => {
        const result = await c.run(c.anon ? newClient().from('fixture_ledger') : ledger(bob));
        assert.equal(result.error, null, JSON.stringify(result.error));
        if (c.data) assert.deepEqual(result.data, c.data);
        if (c.status) assert.equal(result.status, c.status);
        assert.deepEqual(await fetchRow(label), { label, amount: 51, tags: ['t'], owner: alice.user.id });
      });
    }

    test('an update may not hand the row to someone else', async () => {
      const result = await ledger(alice).update({ owner: bob.user.id }).eq('label', label);
      assertRestError(result, 403, '42501');
      assert.equal((await fetchRow(label)).owner, alice.user.id);
    });

    test('the owner deletes their row', async () => {
      const data = ok(await ledger(alice).delete().eq('label', label).select('label'));
      assert.deepEqual(data, [{ label }]);
      assert.equal(await fetchRow(label), null);
    });
  });

  describe('refusals', () => {
    const cases = [
      {
        name: 'anon inserting where the policy does not allow it',
        run: () => newClient().from('fixture_ledger').insert({ label: `${P}anon` }),
        status: 401,
        code: '42501',
        message: 'new row violates row-level security policy for table "fixture_ledger"',
      },
      {
        name: 'a member inserting a row owned by someone else',
        run: () => ledger(bob).insert({ label: `${P}forged`, owner: alice.user.id }),
        status: 403,
        code: '42501',
        message: 'new row violates row-level security policy for table "fixture_ledger"',
      },
      {
        name: 'a duplicate of a unique value',
        run: async () => {
          ok(await ledger(alice).insert({ label: `${P}dup` }));
          return ledger(alice).insert({ label: `${P}dup` });
        },
        status: 409,
        code: '23505',
        message: 'duplicate key value violates unique constraint "fixture_ledger_label_key"',
      },
      {
        name: 'an unknown column in the body',
        run: () => ledger(alice).insert({ label: `${P}typo`, amuont: 1 }),
        status: 400,
        code: 'PGRST204',
        message: "Could not find the 'amuont' column of 'fixture_ledger' in the schema cache",
      },
      { name: 'an unknown table (select)', run: () => alice.client.from('fixture_nope').select(), status: 404, code: 'PGRST205' },
      { name: 'an unknown table (insert)', run: () => alice.client.from('fixture_nope').insert({ a: 1 }), status: 404, code: 'PGRST205' },
      { name: 'an unknown column in select', run: () => ledger(alice).select('label, nope'), status: 400, code: '42703' },
      { name: 'an unknown column in a filter', run: () => ledger(alice).select('label').eq('nope', 1), status: 400, code: '42703' },
      { name: 'an unknown column in order', run: () => ledger(alice).select('label').order('nope'), status: 400, code: '42703' },
      {
        name: 'a filter value that is not a bigint',
        run: () => ledger(alice).select('label').eq('id', 'abc'),
        status: 400,
        code: '22P02',
        message: 'invalid input syntax for type bigint: "abc"',
      },
      {
        name: 'a body value that is not numeric',
        run: () => ledger(alice).insert({ label: `${P}nan`, amount: 'lots' }),
        status: 400,
        code: '22P02',
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const error = assertRestError(await c.run(), c.status, c.code);
        if (c.message) assert.equal(error.message, c.message);
      });
    }

    test('refused inserts left nothing behind', async () => {
      const data = ok(await ledger(alice).select('label').in('label', [`${P}anon`, `${P}forged`, `${P}typo`, `${P}nan`]));
      assert.deepEqual(data, []);
    });
  });
});

describe('rpc', { timeout: 60000 }, () => {
  const P = `${RUN}-rpc-`;
  let caller;
  before(async () => {
    caller = await member('rest-rpc');
    ok(await caller.client.from('fixture_ledger').insert([{ label: `${P}1`, amount: 1 }, { label: `${P}2`, amount: 2 }]));
  });

  describe('result kinds', () => {
    const cases = [
      { name: 'scalar', fn: 'add_numbers', args: { a: 2, b: 3 }, want: 5 },
      { name: 'scalar through GET', fn: 'add_numbers', args: { a: 2, b: 3 }, get: true, want: 5 },
      { name: 'numeric scalar', fn: 'fixture_withdraw', args: { amount: 1.5 }, want: 3.5 },
      { name: 'text scalar from a stable function through GET', fn: 'fixture_greeting', args: { name: 'Zoë' }, get: true, want: 'Hello, Zoë!' },
      { name: 'setof scalar', fn: 'fixture_series', args: { upto: 3 }, want: [1, 2, 3] },
      { name: 'empty setof', fn: 'fixture_series', args: { upto: 0 }, want: [] },
      {
        name: 'returns table',
        fn: 'fixture_squares',
        args: { upto: 3 },
        want: [
          { n: 1, square: 1, label: 'n1' },
          { n: 2, square: 4, label: 'n2' },
          { n: 3, square: 9, label: 'n3' },
        ],
      },
      { name: 'single composite', fn: 'fixture_make_point', args: { x: 3, y: -4 }, want: { x: 3, y: -4, label: '(3, -4)' } },
      {
        name: 'an array argument',
        fn: 'fixture_count_canaries',
        args: { labels: ['plain', "O'Brien", 'comma, "quoted"', 'absent'] },
        want: 3,
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const result = await caller.client.rpc(c.fn, c.args, c.get ? { get: true } : undefined);
        assert.deepEqual(ok(result), c.want);
        assert.equal(result.status, 200);
      });
    }

    test('setof a table row, filtered by the caller’s policies', async () => {
      const rows = ok(await caller.client.rpc('fixture_ledger_by_prefix', { prefix: P }));
      assert.deepEqual(rows.map((r) => [r.label, r.amount, r.owner]), [
        [`${P}1`, 1, caller.user.id],
        [`${P}2`, 2, caller.user.id],
      ]);
      assert.deepEqual(ok(await newClient().rpc('fixture_ledger_by_prefix', { prefix: P })), []);
    });

    test('filters and order apply to a set result', async () => {
      const data = ok(await caller.client.rpc('fixture_squares', { upto: 5 }).gt('square', 4).order('n', { ascending: false }));
      assert.deepEqual(data.map((r) => r.n), [5, 4, 3]);
    });
  });

  test('a void function answers 204 and its write is committed', async () => {
    const body = `${P}note-${randomBytes(3).toString('hex')}`;
    const result = await caller.client.rpc('fixture_add_note', { note_body: body });
    assert.equal(result.error, null, JSON.stringify(result.error));
    assert.equal(result.status, 204);
    assert.equal(result.data, null);
    const notes = ok(await caller.client.from('fixture_notes').select('body, owner').eq('body', body));
    assert.deepEqual(notes, [{ body, owner: caller.user.id }]);
  });

  test('the function runs as the caller: role and claims are the request’s', async () => {
    const cases = [
      { who: () => newClient(), want: () => ({ uid: null, role: 'anon', claims_role: 'anon', method: 'POST' }) },
      {
        who: () => caller.client,
        want: () => ({ uid: caller.user.id, role: 'authenticated', claims_role: 'authenticated', method: 'POST' }),
      },
      {
        who: () => caller.client,
        get: true,
        want: () => ({ uid: caller.user.id, role: 'authenticated', claims_role: 'authenticated', method: 'GET' }),
      },
    ];
    for (const c of cases) {
      const data = ok(await c.who().rpc('fixture_whoami', {}, c.get ? { get: true } : undefined));
      assert.deepEqual(data, c.want());
    }
  });

  describe('errors', () => {
    const cases = [
      {
        name: "a function's raise keeps its message and hint",
        run: () => caller.client.rpc('fixture_withdraw', { amount: 6 }),
        status: 400,
        error: { code: 'P0001', details: null, hint: 'insufficient_funds', message: 'Insufficient funds. Available: 5' },
      },
      {
        name: 'a writing function called through GET',
        run: () => caller.client.rpc('fixture_add_note', { note_body: `${P}via-get` }, { get: true }),
        status: 405,
        code: '25006',
      },
      { name: 'an anon call whose insert the policy refuses', run: () => newClient().rpc('fixture_add_note', { note_body: `${P}anon` }), status: 401, code: '42501' },
      { name: 'an unknown function', run: () => caller.client.rpc('fixture_nope', {}), status: 404, code: 'PGRST202' },
      { name: 'an unknown argument name', run: () => caller.client.rpc('add_numbers', { a: 1, c: 2 }), status: 404, code: 'PGRST202' },
      { name: 'a missing argument', run: () => caller.client.rpc('add_numbers', { a: 1 }), status: 404, code: 'PGRST202' },
      { name: 'an argument of the wrong type', run: () => caller.client.rpc('add_numbers', { a: 'one', b: 2 }), status: 400, code: '22P02' },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const error = assertRestError(await c.run(), c.status, c.code ?? c.error.code);
        if (c.error) assert.deepEqual(error, c.error);
      });
    }

    test('refused calls wrote nothing', async () => {
      const data = ok(await caller.client.from('fixture_notes').select('body').in('body', [`${P}via-get`, `${P}anon`]));
      assert.deepEqual(data, []);
    });
  });

  describe('nothing outside public is reachable', () => {
    // Everything here is granted to the API roles, so only the exposed-schema rule stops it.
    const cases = [
      { name: 'a private function by its qualified name', run: (c) => c.rpc('fixture_private.secret'), status: 404, code: 'PGRST202' },
      { name: 'a private function by its bare name', run: (c) => c.rpc('secret'), status: 404, code: 'PGRST202' },
      { name: 'a private function through its schema', run: (c) => c.schema('fixture_private').rpc('secret'), status: 406, code: 'PGRST106' },
      { name: 'a pg_catalog function', run: (c) => c.rpc('version'), status: 404, code: 'PGRST202' },
      { name: 'a pg_catalog function with arguments', run: (c) => c.rpc('current_setting', { setting_name: 'role' }), status: 404, code: 'PGRST202' },
      { name: 'an auth function', run: (c) => c.rpc('uid'), status: 404, code: 'PGRST202' },
      { name: 'a private table by its bare name', run: (c) => c.from('vault').select(), status: 404, code: 'PGRST205' },
      { name: 'a private table by its qualified name', run: (c) => c.from('fixture_private.vault').select(), status: 404, code: 'PGRST205' },
      { name: 'a private table through its schema', run: (c) => c.schema('fixture_private').from('vault').select(), status: 406, code: 'PGRST106' },
      { name: 'auth.users through its schema', run: (c) => c.schema('auth').from('users').select(), status: 406, code: 'PGRST106' },
      { name: 'an insert through another schema', run: (c) => c.schema('fixture_private').from('vault').insert({ secret: 'x' }), status: 406, code: 'PGRST106' },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        for (const client of [newClient(), caller.client]) {
          const result = await c.run(client);
          assertRestError(result, c.status, c.code);
          assert.ok(!JSON.stringify(result.error).includes('the vault is open'));
        }
      });
    }
  });
});

describe('values on the wire', { timeout: 60000 }, () => {
  const P = `${RUN}-wire-`;
  let owner;
  before(async () => {
    owner = await member('rest-values');
  });

  async function rawRows(query) {
    const res = await call('GET', `/rest/v1/fixture_ledger?${query}`, { headers: restHeaders(owner.token) });
    assert.equal(res.status, 200, res.text);
    return res.text;
  }

  // Sent as JSON text, so that 1.005 arrives as written and not as a double.
  const cases = [
    { name: 'numeric(12,2) of an integer', column: 'amount', sent: '1500', raw: '1500.00' },
    { name: 'numeric(12,2) of a fraction', column: 'amount', sent: '0.5', raw: '0.50' },
    { name: 'numeric(12,2) negative', column: 'amount', sent: '-3', raw: '-3.00' },
    { name: 'numeric(12,2) rounds the decimal text, not a double', column: 'amount', sent: '1.005', raw: '1.01' },
    { name: 'numeric(12,2) from a string', column: 'amount', sent: '"1234567890.12"', raw: '1234567890.12' },
    { name: 'timestamp without zone', column: 'happened_at', sent: '"2026-03-05 23:30"', raw: '"2026-03-05T23:30:00"' },
    { name: 'timestamp with microseconds', column: 'happened_at', sent: '"2026-03-05T23:30:00.123456"', raw: '"2026-03-05T23:30:00.123456"' },
    { name: 'timestamptz in UTC', column: 'recorded_at', sent: '"2026-03-05T23:30:00+02:00"', raw: '"2026-03-05T21:30:00+00:00"' },
    { name: 'date', column: 'day', sent: '"2026-03-05"', raw: '"2026-03-05"' },
    { name: 'text[]', column: 'tags', sent: '["a","b,c","\\"q\\""]', raw: '["a","b,c","\\"q\\""]' },
    { name: 'text[] with a NULL element', column: 'tags', sent: '[null,"x"]', raw: '[null,"x"]' },
    { name: 'empty text[]', column: 'tags', sent: '[]', raw: '[]' },
    { name: 'integer[]', column: 'counts', sent: '[1,2,2147483647]', raw: '[1,2,2147483647]' },
    { name: 'boolean', column: 'settled', sent: 'true', raw: 'true' },
    { name: 'NULL', column: 'amount', sent: 'null', raw: 'null' },
  ];
  for (const [i, c] of cases.entries()) {
    test(c.name, async () => {
      const label = `${P}${i}`;
      const body = `{"label":${JSON.stringify(label)},"${c.column}":${c.sent}}`;
      const res = await call('POST', '/rest/v1/fixture_ledger', {
        headers: restHeaders(owner.token, { 'Content-Type': 'application/json', Prefer: 'return=representation' }),
        body,
      });
      assert.equal(res.status, 201, res.text);
      assert.equal(rawValue(res.text, c.column), c.raw, `in the insert's representation: ${res.text}`);
      const text = await rawRows(`select=${c.column}&label=eq.${encodeURIComponent(label)}`);
      assert.equal(rawValue(text, c.column), c.raw, `in a read: ${text}`);
    });
  }

  test('jsonb keeps its structure; bigint ids are plain integers', async () => {
    const label = `${P}json`;
    const details = { k: [1, { z: null }], s: 'ü', n: 1.25 };
    ok(await owner.client.from('fixture_ledger').insert({ label, details }));
    const text = await rawRows(`select=id,details&label=eq.${encodeURIComponent(label)}`);
    assert.match(rawValue(text, 'id'), /^[1-9][0-9]*$/);
    assert.deepEqual(JSON.parse(text)[0].details, details);
  });

  test('numbers from functions and aggregates', async () => {
    const label = `${P}sum`;
    ok(await owner.client.from('fixture_ledger').insert([{ label: `${label}-1`, amount: 1000 }, { label: `${label}-2`, amount: 0.5 }]));
    const totals = await call('GET', `/rest/v1/fixture_ledger_totals?select=total&owner=eq.${owner.user.id}`, {
      headers: restHeaders(owner.token),
    });
    assert.equal(totals.status, 200, totals.text);
    const cases = [
      { path: '/rest/v1/rpc/add_numbers', body: '{"a":1000,"b":500}', raw: '1500' },
      { path: '/rest/v1/rpc/fixture_withdraw', body: '{"amount":2.50}', raw: '2.50' },
    ];
    for (const c of cases) {
      const res = await call('POST', c.path, { headers: restHeaders(owner.token, { 'Content-Type': 'application/json' }), body: c.body });
      assert.equal(res.status, 200, res.text);
      assert.equal(res.text.trim(), c.raw, c.path);
    }
    // The sum over every amount this member inserted here, whatever the cases above left.
    const sum = JSON.parse(totals.text)[0].total;
    assert.equal(typeof sum, 'number');
    assert.match(rawValue(totals.text, 'total'), /^-?[0-9]+\.[0-9]{2}$/, 'a sum of numeric(12,2) keeps two decimals');
  });
});
