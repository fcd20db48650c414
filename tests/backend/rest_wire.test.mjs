// /rest/v1 on the wire, with raw requests: hostile input must come back as a
// PostgREST-shaped error (or as the harmless answer a plain value deserves) and
// never reach the database as SQL; and representative calls must answer with
// the status, headers and body PostgREST gives.
//
// The fixture's canary table (tests/fixture/supabase/migrations/*_fixture_rest.sql)
// may be read and written by anyone. Every hostile request tries to change it;
// after each one its rows must be exactly as the migration left them.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { call, loadBackend, nowSeconds, signHs256, strongPassword, uniqueEmail, userClaims } from '../conformance/backend.mjs';

const backend = loadBackend();
const RUN = randomBytes(4).toString('hex');

const JSON_TYPE = 'application/json; charset=utf-8';
const OBJECT_TYPE = 'application/vnd.pgrst.object+json; charset=utf-8';

const CANARY = [
  { id: 1, label: 'plain' },
  { id: 2, label: "O'Brien" },
  { id: 3, label: 'semi;colon -- not a comment' },
  { id: 4, label: '/* not a comment */' },
  { id: 5, label: 'comma, "quoted"' },
  { id: 6, label: 'Zoë 🙏 ünïcode' },
  { id: 7, label: '%_ wildcards' },
  { id: 8, label: "x' or '1'='1" },
];
const canary = (...ids) => CANARY.filter((r) => ids.includes(r.id));

const enc = encodeURIComponent;

/** A request to /rest/v1 as PostgREST clients send it; `token` defaults to the anon key. */
function rest(method, path, { token, body, prefer, accept, headers = {}, timeoutMs = 20000 } = {}) {
  const h = { apikey: backend.anonKey, Authorization: `Bearer ${token ?? backend.anonKey}`, ...headers };
  if (body !== undefined) h['Content-Type'] ??= 'application/json';
  if (prefer) h.Prefer = prefer;
  if (accept) h.Accept = accept;
  return call(method, `/rest/v1${path}`, { headers: h, body, timeoutMs });
}

async function signUp(tag) {
  const res = await call('POST', '/auth/v1/signup', {
    headers: { apikey: backend.anonKey, Authorization: `Bearer ${backend.anonKey}`, 'Content-Type': 'application/json' },
    body: { email: uniqueEmail(tag), password: strongPassword() },
  });
  assert.equal(res.status, 200, res.text);
  return { token: res.body.access_token, id: res.body.user.id };
}

/** The four fields of every PostgREST error, and the code among those allowed. */
function assertRestError(res, status, code, label) {
  const shown = `${label}: ${res.status} ${res.text.slice(0, 500)}`;
  if (Array.isArray(status)) assert.ok(status.includes(res.status), `status not in ${status}: ${shown}`);
  else assert.equal(res.status, status, shown);
  assert.ok(res.body && typeof res.body === 'object' && !Array.isArray(res.body), `not a JSON object: ${shown}`);
  assert.deepEqual(Object.keys(res.body).sort(), ['code', 'details', 'hint', 'message'], shown);
  assert.equal(typeof res.body.code, 'string', shown);
  assert.equal(typeof res.body.message, 'string', shown);
  if (Array.isArray(code)) assert.ok(code.includes(res.body.code), `code not in ${code}: ${shown}`);
  else if (code) assert.equal(res.body.code, code, shown);
  assert.equal(res.headers.get('content-type'), JSON_TYPE, shown);
}

async function assertCanaryIntact(label) {
  const res = await rest('GET', '/fixture_canary?select=id,label&order=id');
  assert.equal(res.status, 200, `${label}: the server stopped answering reads: ${res.status} ${res.text}`);
  assert.deepEqual(res.body, CANARY, `${label}: the canary rows changed`);
}

// ---------------------------------------------------------------------------

describe('hostile input', { timeout: 300000 }, () => {
  let member;
  before(async () => {
    member = await signUp('rest-hostile');
    await assertCanaryIntact('before any hostile request');
  });

  // Huge lists: as many values as a request head of 16 KiB carries, and far more.
  const fittingIds = Array.from({ length: 2000 }, (_, i) => i + 1);
  const hostileLabels = Array.from({ length: 150 }, (_, i) => `"x';delete from fixture_canary;--${i}"`);
  const hugeIds = Array.from({ length: 20000 }, (_, i) => i + 1);
  const hugeLabels = [
    ...Array.from({ length: 19992 }, (_, i) => (i % 50 ? `'${i}` : `${i}'); delete from fixture_canary; --`)),
    ...CANARY.map((r) => r.label),
  ];
  const deepJson = '['.repeat(100000) + ']'.repeat(100000);

  // Each case: the request, and either `error: [status, code]` (code may be a list or
  // undefined for "any code") or `rows` for a harmless, correct result.
  const SQLI = "'; delete from fixture_canary; --";
  const cases = [
    // Table names
    { name: 'table name with a quote, semicolon and comment', method: 'GET', path: `/${enc('fixture_canary";delete from fixture_canary;--')}`, error: [404, 'PGRST205'] },
    { name: 'DELETE on a table name carrying a statement', method: 'DELETE', path: `/${enc('fixture_canary;delete from fixture_canary')}?id=eq.1`, error: [404, 'PGRST205'] },
    { name: 'table name with a block comment', method: 'GET', path: `/${enc('fixture_canary/**/')}`, error: [404, 'PGRST205'] },
    { name: 'table name in double quotes', method: 'GET', path: `/${enc('"fixture_canary"')}`, error: [404, 'PGRST205'] },
    { name: 'table name in another case (not folded)', method: 'GET', path: '/FIXTURE_CANARY', error: [404, 'PGRST205'] },
    { name: 'table name in Unicode', method: 'GET', path: `/${enc('fïxture_cänary')}`, error: [404, 'PGRST205'] },
    { name: 'table name with a NUL byte', method: 'GET', path: '/fixture_canary%00', error: [[400, 404], undefined] },
    { name: 'a catalog table', method: 'GET', path: '/pg_catalog.pg_authid', error: [404, 'PGRST205'] },
    { name: 'auth.users by qualified name', method: 'GET', path: '/auth.users', error: [404, 'PGRST205'] },
    { name: 'a private table by qualified name', method: 'GET', path: '/fixture_private.vault', error: [404, 'PGRST205'] },

    // select
    { name: 'select column with a quote and a statement', method: 'GET', path: `/fixture_canary?select=${enc('label,id";delete from fixture_canary;--')}`, error: [400, undefined] },
    { name: 'select with a subquery', method: 'GET', path: `/fixture_canary?select=${enc('*,(select pg_sleep(5))')}`, error: [400, undefined] },
    { name: 'select of a function call', method: 'GET', path: `/fixture_canary?select=${enc('pg_sleep(5)')}`, error: [400, undefined] },
    { name: 'select with a cast carrying a statement', method: 'GET', path: `/fixture_canary?select=${enc('label::text);delete from fixture_canary;--')}`, error: [400, undefined] },
    { name: 'select of a Unicode column', method: 'GET', path: `/fixture_canary?select=${enc('läbel')}`, error: [400, '42703'] },
    { name: 'select with a line comment', method: 'GET', path: `/fixture_canary?select=${enc('label--')}`, error: [400, undefined] },

    // Filter columns and operators; for DELETE and PATCH a dropped filter would hit every row.
    { name: 'filter column with a quote', method: 'GET', path: `/fixture_canary?${enc('label" or true--')}=eq.x`, error: [400, undefined] },
    { name: 'DELETE with a filter column carrying a statement', method: 'DELETE', path: `/fixture_canary?${enc('id;delete from fixture_canary;--')}=eq.1`, error: [400, undefined] },
    { name: 'DELETE with an unknown operator', method: 'DELETE', path: '/fixture_canary?label=xx.plain', error: [400, 'PGRST100'] },
    { name: 'DELETE with an unknown column', method: 'DELETE', path: '/fixture_canary?nope=eq.1', error: [400, '42703'] },
    { name: 'DELETE with a Unicode column', method: 'DELETE', path: `/fixture_canary?${enc('ïd')}=eq.1`, error: [400, '42703'] },
    { name: 'PATCH with an operator and no value', method: 'PATCH', path: '/fixture_canary?id=eq', body: { label: 'pwned' }, error: [400, undefined] },
    { name: 'PATCH with an operator that is a statement', method: 'PATCH', path: `/fixture_canary?id=${enc('eq;update fixture_canary set label=1;--.1')}`, body: { label: 'pwned' }, error: [400, undefined] },

    // Filter values are values: they match only themselves.
    { name: "eq with the classic ' or '1'='1", method: 'GET', path: `/fixture_canary?select=id,label&label=eq.${enc("x' or '1'='1")}`, rows: canary(8) },
    { name: 'eq with a quote', method: 'GET', path: `/fixture_canary?select=id,label&label=eq.${enc("O'Brien")}`, rows: canary(2) },
    { name: 'eq with a semicolon and a line comment', method: 'GET', path: `/fixture_canary?select=id,label&label=eq.${enc('semi;colon -- not a comment')}`, rows: canary(3) },
    { name: 'eq with a block comment', method: 'GET', path: `/fixture_canary?select=id,label&label=eq.${enc('/* not a comment */')}`, rows: canary(4) },
    { name: 'eq with Unicode and an emoji', method: 'GET', path: `/fixture_canary?select=id,label&label=eq.${enc('Zoë 🙏 ünïcode')}`, rows: canary(6) },
    { name: 'eq with a statement matches nothing', method: 'GET', path: `/fixture_canary?select=id,label&label=eq.${enc(SQLI)}`, rows: [] },
    { name: 'neq with a statement matches everything', method: 'GET', path: `/fixture_canary?select=id,label&order=id&label=neq.${enc(SQLI)}`, rows: CANARY },
    { name: 'DELETE whose value is a statement deletes nothing', method: 'DELETE', path: `/fixture_canary?label=eq.${enc(`plain${SQLI}`)}`, status: 204 },
    { name: 'PATCH whose value is a statement changes nothing', method: 'PATCH', path: `/fixture_canary?label=eq.${enc(`${SQLI}`)}`, body: { label: 'pwned' }, status: 204 },
    { name: 'in with a quoted value holding an escaped quote and a comma', method: 'GET', path: `/fixture_canary?select=id,label&order=id&label=in.${enc('("comma, \\"quoted\\"",plain)')}`, rows: canary(1, 5) },
    { name: 'in with a statement among the values', method: 'GET', path: `/fixture_canary?select=id,label&label=in.${enc(`("${SQLI}",plain)`)}`, rows: canary(1) },
    { name: 'ilike with Unicode', method: 'GET', path: `/fixture_canary?select=id,label&label=ilike.${enc('*ünïCODE')}`, rows: canary(6) },
    { name: 'is with something other than null/true/false', method: 'GET', path: `/fixture_canary?label=is.${enc('null or true')}`, error: [400, undefined] },
    { name: 'a value for a bigint that is an expression', method: 'GET', path: `/fixture_canary?id=eq.${enc('1 or 1=1')}`, error: [400, '22P02'] },
    { name: 'in with text after the list', method: 'GET', path: `/fixture_canary?id=in.${enc('(1,2);delete from fixture_canary')}`, error: [400, undefined] },
    { name: 'a union in a value', method: 'GET', path: `/fixture_canary?id=lt.${enc('0 union select 1, version()')}`, error: [400, '22P02'] },
    { name: 'a NUL byte in a value', method: 'GET', path: '/fixture_canary?label=eq.a%00b', error: [400, undefined] },
    {
      name: 'bytes that are not UTF-8 in a value',
      method: 'GET',
      path: '/fixture_canary?select=id,label&label=eq.%FF%FE',
      check: (res) => {
        if (res.status === 200) assert.deepEqual(res.body, []);
        else assertRestError(res, 400, undefined, 'not UTF-8');
      },
    },

    // order, limit, offset, on_conflict
    { name: 'order with a statement', method: 'GET', path: `/fixture_canary?order=${enc('label;delete from fixture_canary')}`, error: [400, undefined] },
    { name: 'order with a line comment after the direction', method: 'GET', path: `/fixture_canary?order=${enc('label.desc;--')}`, error: [400, undefined] },
    { name: 'order by a subquery', method: 'GET', path: `/fixture_canary?order=${enc('(select pg_sleep(5))')}`, error: [400, undefined] },
    { name: 'order with an unknown direction', method: 'GET', path: '/fixture_canary?order=label.sideways', error: [400, undefined] },
    // One direction, then one nulls position, as PostgREST reads them; PostgreSQL must never see two.
    { name: 'order with two directions', method: 'GET', path: '/fixture_canary?order=label.desc.asc', error: [400, 'PGRST100'] },
    { name: 'order with the nulls position twice', method: 'GET', path: '/fixture_canary?order=label.nullsfirst.nullslast', error: [400, 'PGRST100'] },
    { name: 'order with the direction after the nulls position', method: 'GET', path: '/fixture_canary?order=label.nullslast.desc', error: [400, 'PGRST100'] },
    { name: 'order by a quoted column with a comment', method: 'GET', path: `/fixture_canary?order=${enc('label" desc--')}`, error: [400, undefined] },
    { name: 'limit with a statement', method: 'GET', path: `/fixture_canary?limit=${enc('1;delete from fixture_canary')}`, error: [400, undefined] },
    { name: 'offset with an expression', method: 'GET', path: `/fixture_canary?offset=${enc('1 or 1=1')}`, error: [400, undefined] },
    { name: 'on_conflict with a statement', method: 'POST', path: `/fixture_canary?on_conflict=${enc('id);delete from fixture_canary;--')}`, prefer: 'resolution=merge-duplicates', body: { id: 1, label: 'plain' }, error: [400, undefined] },

    // Schemas
    { name: 'Accept-Profile with a quote', method: 'GET', path: '/fixture_canary', headers: { 'Accept-Profile': 'public";--' }, error: [406, 'PGRST106'] },
    { name: 'Accept-Profile pg_catalog', method: 'GET', path: '/pg_roles', headers: { 'Accept-Profile': 'pg_catalog' }, error: [406, 'PGRST106'] },
    { name: 'Content-Profile of a private schema', method: 'POST', path: '/vault', headers: { 'Content-Profile': 'fixture_private' }, body: { secret: 'x' }, error: [406, 'PGRST106'] },

    // Huge lists
    { name: `in with ${fittingIds.length} ids`, method: 'GET', path: `/fixture_canary?select=id,label&order=id&id=in.(${fittingIds.join(',')})`, rows: CANARY },
    { name: `in with ${hostileLabels.length} quoted statements and one real label`, method: 'GET', path: `/fixture_canary?select=id,label&label=in.${enc(`(${[...hostileLabels, 'plain'].join(',')})`)}`, rows: canary(1) },
    {
      // Past the 16 KiB request head: refused before it reaches the service, or answered.
      name: `in with ${hugeIds.length} ids`,
      method: 'GET',
      path: `/fixture_canary?select=id,label&order=id&id=in.(${hugeIds.join(',')})`,
      check: (res) => {
        if (res.status === 200) assert.deepEqual(res.body, CANARY);
        else assert.ok([414, 431].includes(res.status), `${res.status} ${res.text.slice(0, 300)}`);
      },
    },
    { name: `an array argument of ${hugeLabels.length} values, most of them statements`, method: 'POST', path: '/rpc/fixture_count_canaries', body: { labels: hugeLabels }, value: CANARY.length },

    // Bodies
    { name: 'invalid JSON', method: 'POST', path: '/fixture_canary', body: '{"id": 9, "label": ', error: [400, 'PGRST102'] },
    { name: 'an array whose objects have different keys', method: 'POST', path: '/fixture_canary', body: [{ id: 9, label: 'a' }, { id: 10 }], error: [400, 'PGRST102'] },
    { name: 'an array whose second object has an extra key', method: 'POST', path: '/fixture_canary', body: [{ id: 9, label: 'a' }, { id: 10, label: 'b', extra: 1 }], error: [400, 'PGRST102'] },
    { name: 'a body key carrying a statement', method: 'POST', path: '/fixture_canary', body: { id: 9, 'label"); delete from fixture_canary;--': 'x' }, error: [400, 'PGRST204'] },
    { name: 'a Unicode body key', method: 'POST', path: '/fixture_canary', body: { id: 9, lábel: 'x' }, error: [400, 'PGRST204'] },
    { name: 'a PATCH body key carrying a statement', method: 'PATCH', path: '/fixture_canary?id=eq.1', body: { 'label = label; delete from fixture_canary; --': 'x' }, error: [400, 'PGRST204'] },
    { name: 'a string for an integer column', method: 'POST', path: '/fixture_canary', body: { id: 'nine', label: 'x' }, error: [400, '22P02'] },
    { name: 'a fraction for an integer column', method: 'POST', path: '/fixture_canary', body: { id: 9.5, label: 'x' }, error: [400, '22P02'] },
    { name: 'an object for an integer column', method: 'POST', path: '/fixture_canary', body: { id: { a: 1 }, label: 'x' }, error: [400, undefined] },
    { name: 'null for a not-null column', method: 'POST', path: '/fixture_canary', body: { id: 9, label: null }, error: [400, '23502'] },
    { name: 'a bare JSON string', method: 'POST', path: '/fixture_canary', body: '"id=9"', error: [400, undefined] },
    { name: 'a bare JSON number', method: 'POST', path: '/fixture_canary', body: '42', error: [400, undefined] },
    { name: 'an array of arrays', method: 'POST', path: '/fixture_canary', body: [[9, 'x']], error: [400, undefined] },
    { name: 'JSON nested 100000 deep', method: 'POST', path: '/fixture_canary', body: deepJson, error: [400, undefined] },
    { name: 'a duplicate primary key', method: 'POST', path: '/fixture_canary', body: { id: 1, label: 'plain' }, error: [409, '23505'] },

    // Functions
    { name: 'function name carrying a statement', method: 'POST', path: `/rpc/${enc('add_numbers;delete from fixture_canary')}`, body: { a: 1, b: 2 }, error: [404, 'PGRST202'] },
    { name: 'pg_sleep is not exposed', method: 'POST', path: '/rpc/pg_sleep', body: { seconds: 5 }, error: [404, 'PGRST202'] },
    { name: 'set_config is not exposed', method: 'POST', path: '/rpc/set_config', body: { setting_name: 'role', new_value: 'postgres', is_local: true }, error: [404, 'PGRST202'] },
    { name: 'a private function by qualified name', method: 'POST', path: '/rpc/fixture_private.secret', body: {}, error: [404, 'PGRST202'] },
    { name: 'an internal function of the backend', method: 'POST', path: '/rpc/_backend.sign_in', body: { p_email: 'x', p_password: 'y' }, error: [404, 'PGRST202'] },
    { name: 'an argument name carrying a statement', method: 'POST', path: '/rpc/add_numbers', body: { a: 1, 'b => 1); delete from fixture_canary; --': 2 }, error: [404, 'PGRST202'] },
    { name: 'an argument value carrying a statement', method: 'POST', path: '/rpc/add_numbers', body: { a: `1${SQLI}`, b: 1 }, error: [400, '22P02'] },
    { name: 'a GET argument carrying a statement', method: 'GET', path: `/rpc/fixture_greeting?name=${enc(SQLI)}`, value: `Hello, ${SQLI}!` },
    { name: 'an argument that is an object where text is expected', method: 'POST', path: '/rpc/fixture_greeting', body: { name: { sql: SQLI } }, check: (res) => {
      // Text accepts the JSON text of the object; anything else must be a clean error.
      if (res.status === 200) assert.equal(typeof res.body, 'string');
      else assertRestError(res, 400, undefined, 'object argument');
    } },
    { name: 'invalid JSON arguments', method: 'POST', path: '/rpc/add_numbers', body: '{"a":1,', error: [400, 'PGRST102'] },

    // Tokens whose role is not a role the API may take
    { name: 'a token signed with another secret', method: 'GET', path: '/fixture_canary', token: () => signHs256(userClaims({ role: 'postgres' }), `${backend.jwtSecret}x`), error: [401, 'PGRST301'] },
    { name: 'a token that is not a JWT', method: 'GET', path: '/fixture_canary', token: () => "' or 1=1 --", error: [401, 'PGRST301'] },
    { name: 'a signed token whose role is a statement', method: 'DELETE', path: '/fixture_canary?id=eq.1', token: () => signHs256(userClaims({ role: 'anon"; delete from fixture_canary; --' }), backend.jwtSecret), error: [[400, 401, 403], undefined] },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const started = Date.now();
      const res = await rest(c.method, c.path, {
        token: typeof c.token === 'function' ? c.token() : c.token ?? member.token,
        body: c.body,
        prefer: c.prefer,
        headers: c.headers,
      });
      const elapsed = Date.now() - started;
      if (c.error) assertRestError(res, c.error[0], c.error[1], c.name);
      else if (c.rows) {
        assert.equal(res.status, 200, `${res.status} ${res.text.slice(0, 300)}`);
        assert.deepEqual(res.body, c.rows);
      } else if (c.value !== undefined) {
        assert.equal(res.status, 200, `${res.status} ${res.text.slice(0, 300)}`);
        assert.deepEqual(res.body, c.value);
      } else if (c.status) assert.equal(res.status, c.status, res.text.slice(0, 300));
      else c.check(res);
      // pg_sleep(5) in any of these would show here
      assert.ok(elapsed < 4000, `took ${elapsed} ms`);
      await assertCanaryIntact(c.name);
    });
  }

  test('a signed token with the role postgres is not a superuser', async () => {
    const token = signHs256(userClaims({ role: 'postgres' }), backend.jwtSecret);
    const res = await rest('POST', '/rpc/fixture_whoami', { token, body: {} });
    assert.notEqual(res.status, 200, `answered as ${res.text}`);
    assertRestError(res, [400, 401, 403], undefined, 'role postgres');
  });
});

// ---------------------------------------------------------------------------

describe('wire shape', { timeout: 120000 }, () => {
  const W = `${RUN}-shape-`;
  const KEY = `${W}key`;
  let member;
  let stranger;
  before(async () => {
    member = await signUp('rest-shape');
    stranger = await signUp('rest-shape-other');
    const seeded = await rest('POST', '/fixture_ledger', {
      token: member.token,
      body: [{ label: `${W}1`, amount: 1 }, { label: `${W}2`, amount: 2 }, { label: `${W}3`, amount: 3 }],
    });
    assert.equal(seeded.status, 201, seeded.text);
  });

  const notFound = (what) => `Could not find the ${what} in the schema cache`;

  // Run in order: the upsert cases build on each other. `expect` fields left out are not checked;
  // null means the header must be absent.
  const cases = [
    // Reads
    {
      name: 'GET a list',
      req: () => ['GET', `/fixture_ledger?select=label,amount&label=in.(${W}1,${W}2)&order=label`],
      expect: { status: 200, type: JSON_TYPE, range: '0-1/*', applied: null, body: [{ label: `${W}1`, amount: 1 }, { label: `${W}2`, amount: 2 }] },
    },
    {
      name: 'GET with spaces in select, limit and offset',
      req: () => ['GET', `/fixture_ledger?select=${enc('label, amount')}&label=like.${enc(`${W}*`)}&order=amount.desc&limit=1&offset=1`],
      expect: { status: 200, type: JSON_TYPE, range: '1-1/*', body: [{ label: `${W}2`, amount: 2 }] },
    },
    {
      name: 'GET with an alias',
      req: () => ['GET', `/fixture_ledger?select=name:label,amount&label=eq.${W}3`],
      expect: { status: 200, body: [{ name: `${W}3`, amount: 3 }] },
    },
    {
      name: 'GET of nothing',
      req: () => ['GET', `/fixture_ledger?select=label&label=eq.${W}none`],
      expect: { status: 200, type: JSON_TYPE, range: '*/*', body: [] },
    },
    {
      name: 'GET one object',
      req: () => ['GET', `/fixture_ledger?select=label,amount&label=eq.${W}1`, { accept: 'application/vnd.pgrst.object+json' }],
      expect: { status: 200, type: OBJECT_TYPE, body: { label: `${W}1`, amount: 1 } },
    },
    {
      name: 'GET one object of no rows',
      req: () => ['GET', `/fixture_ledger?select=label&label=eq.${W}none`, { accept: 'application/vnd.pgrst.object+json' }],
      expect: {
        status: 406,
        type: JSON_TYPE,
        body: { code: 'PGRST116', details: 'The result contains 0 rows', hint: null, message: 'Cannot coerce the result to a single JSON object' },
      },
    },
    {
      name: 'GET one object of three rows',
      req: () => ['GET', `/fixture_ledger?select=label&label=like.${enc(`${W}*`)}`, { accept: 'application/vnd.pgrst.object+json' }],
      expect: {
        status: 406,
        type: JSON_TYPE,
        body: { code: 'PGRST116', details: 'The result contains 3 rows', hint: null, message: 'Cannot coerce the result to a single JSON object' },
      },
    },
    {
      name: 'GET with Accept-Profile public',
      req: () => ['GET', `/fixture_ledger?select=label&label=eq.${W}1`, { headers: { 'Accept-Profile': 'public' } }],
      expect: { status: 200, body: [{ label: `${W}1` }] },
    },

    // Inserts
    {
      name: 'POST without Prefer',
      req: () => ['POST', '/fixture_ledger', { body: { label: `${W}plain` } }],
      expect: { status: 201, type: null, range: '*/*', applied: null, text: '' },
    },
    {
      name: 'POST with return=minimal',
      req: () => ['POST', '/fixture_ledger', { body: { label: `${W}minimal` }, prefer: 'return=minimal' }],
      expect: { status: 201, type: null, applied: 'return=minimal', text: '' },
    },
    {
      name: 'POST with return=representation',
      req: () => ['POST', '/fixture_ledger?select=label,amount,tags', { body: { label: `${W}rep`, amount: 1500, tags: ['a'] }, prefer: 'return=representation' }],
      expect: { status: 201, type: JSON_TYPE, range: '*/*', applied: 'return=representation', body: [{ label: `${W}rep`, amount: 1500, tags: ['a'] }], raw: /"amount"\s*:\s*1500\.00/ },
    },
    {
      name: 'POST of an array with return=representation',
      req: () => ['POST', '/fixture_ledger?select=label', { body: [{ label: `${W}arr-1` }, { label: `${W}arr-2` }], prefer: 'return=representation' }],
      expect: { status: 201, body: [{ label: `${W}arr-1` }, { label: `${W}arr-2` }] },
    },
    {
      name: 'POST with return=representation as one object',
      req: () => ['POST', '/fixture_ledger?select=label', { body: { label: `${W}obj` }, prefer: 'return=representation', accept: 'application/vnd.pgrst.object+json' }],
      expect: { status: 201, type: OBJECT_TYPE, body: { label: `${W}obj` } },
    },

    // Upserts on the primary key of fixture_settings, one after the other
    {
      name: 'upsert of a new key',
      req: () => ['POST', '/fixture_settings', { body: { key: KEY, value: 'one', note: 'kept' }, prefer: 'resolution=merge-duplicates,return=representation' }],
      expect: { status: 201, type: JSON_TYPE, applied: 'resolution=merge-duplicates, return=representation', body: [{ key: KEY, value: 'one', note: 'kept', revision: 1 }] },
    },
    {
      // Nothing was inserted, only merged: PostgREST answers 200 here.
      name: 'upsert merging into the existing key',
      req: () => ['POST', '/fixture_settings', { body: { key: KEY, value: 'two' }, prefer: 'resolution=merge-duplicates, return=representation' }],
      expect: { status: 200, applied: 'resolution=merge-duplicates, return=representation', body: [{ key: KEY, value: 'two', note: 'kept', revision: 1 }] },
    },
    {
      name: 'upsert ignoring the existing key',
      req: () => ['POST', '/fixture_settings', { body: { key: KEY, value: 'three' }, headers: { Prefer: ['resolution=ignore-duplicates', 'return=representation'].join(', ') } }],
      expect: { status: 201, applied: 'resolution=ignore-duplicates, return=representation', body: [] },
    },
    {
      name: 'the ignored upsert changed nothing',
      req: () => ['GET', `/fixture_settings?key=eq.${enc(KEY)}`],
      expect: { status: 200, body: [{ key: KEY, value: 'two', note: 'kept', revision: 1 }] },
    },
    {
      name: 'upsert with on_conflict, without representation',
      req: () => ['POST', '/fixture_ledger?on_conflict=label', { body: { label: `${W}3`, amount: 33 }, prefer: 'resolution=merge-duplicates' }],
      expect: { status: 200, type: null, applied: 'resolution=merge-duplicates', text: '' },
    },

    // Updates and deletes
    {
      name: 'PATCH without Prefer',
      req: () => ['PATCH', `/fixture_ledger?label=eq.${W}1`, { body: { amount: 10 } }],
      expect: { status: 204, type: null, range: '0-0/*', applied: null, text: '' },
    },
    {
      name: 'PATCH with return=representation',
      req: () => ['PATCH', `/fixture_ledger?select=label,amount&label=in.(${W}1,${W}2)&order=label`, { body: { amount: 11 }, prefer: 'return=representation' }],
      expect: { status: 200, type: JSON_TYPE, range: '0-1/*', applied: 'return=representation', body: [{ label: `${W}1`, amount: 11 }, { label: `${W}2`, amount: 11 }] },
    },
    {
      name: 'PATCH matching nothing',
      req: () => ['PATCH', `/fixture_ledger?label=eq.${W}none`, { body: { amount: 1 } }],
      expect: { status: 204, range: '*/*', text: '' },
    },
    {
      name: "PATCH of another member's row matches nothing",
      req: () => ['PATCH', `/fixture_ledger?select=label&label=eq.${W}1`, { body: { amount: 99 }, prefer: 'return=representation', token: stranger.token }],
      expect: { status: 200, body: [] },
    },
    {
      name: "DELETE of another member's row matches nothing",
      req: () => ['DELETE', `/fixture_ledger?select=label&label=eq.${W}1`, { prefer: 'return=representation', token: stranger.token }],
      expect: { status: 200, body: [] },
    },
    {
      name: 'DELETE with return=representation',
      req: () => ['DELETE', `/fixture_ledger?select=label,amount&label=eq.${W}2`, { prefer: 'return=representation' }],
      expect: { status: 200, type: JSON_TYPE, range: '*/*', applied: 'return=representation', body: [{ label: `${W}2`, amount: 11 }] },
    },
    {
      name: 'DELETE without Prefer',
      req: () => ['DELETE', `/fixture_ledger?label=eq.${W}plain`],
      expect: { status: 204, type: null, applied: null, text: '' },
    },
    {
      name: 'what the writes left',
      req: () => ['GET', `/fixture_ledger?select=label,amount&label=in.(${W}1,${W}2,${W}3,${W}plain)&order=label`],
      expect: { status: 200, body: [{ label: `${W}1`, amount: 11 }, { label: `${W}3`, amount: 33 }] },
    },

    // Functions
    {
      name: 'rpc returning a scalar',
      req: () => ['POST', '/rpc/add_numbers', { body: { a: 1000, b: 500 } }],
      expect: { status: 200, type: JSON_TYPE, text: '1500' },
    },
    {
      name: 'rpc returning setof',
      req: () => ['POST', '/rpc/fixture_series', { body: { upto: 3 } }],
      expect: { status: 200, type: JSON_TYPE, range: '0-2/*', body: [1, 2, 3] },
    },
    {
      name: 'rpc returning a table',
      req: () => ['POST', '/rpc/fixture_squares', { body: { upto: 2 } }],
      expect: { status: 200, type: JSON_TYPE, body: [{ n: 1, square: 1, label: 'n1' }, { n: 2, square: 4, label: 'n2' }] },
    },
    {
      name: 'rpc returning a composite',
      req: () => ['POST', '/rpc/fixture_make_point', { body: { x: 1, y: 2 } }],
      expect: { status: 200, type: JSON_TYPE, body: { x: 1, y: 2, label: '(1, 2)' } },
    },
    {
      name: 'rpc returning void',
      req: () => ['POST', '/rpc/fixture_add_note', { body: { note_body: `${W}note` } }],
      expect: { status: 204, type: null, text: '' },
    },
    {
      name: 'rpc through GET',
      req: () => ['GET', `/rpc/fixture_greeting?name=${enc('Zoë & co')}`],
      expect: { status: 200, type: JSON_TYPE, body: 'Hello, Zoë & co!' },
    },
    {
      name: 'rpc through GET of a function that writes',
      req: () => ['GET', `/rpc/fixture_add_note?note_body=${W}get`],
      expect: { status: 405, type: JSON_TYPE, code: '25006' },
    },
    {
      name: 'rpc whose function raises',
      req: () => ['POST', '/rpc/fixture_withdraw', { body: { amount: 6 } }],
      expect: { status: 400, type: JSON_TYPE, body: { code: 'P0001', details: null, hint: 'insufficient_funds', message: 'Insufficient funds. Available: 5' } },
    },
    {
      name: 'rpc of an unknown function',
      req: () => ['POST', '/rpc/fixture_nope', { body: {} }],
      expect: { status: 404, type: JSON_TYPE, code: 'PGRST202' },
    },

    // Errors
    {
      name: 'unknown table',
      req: () => ['GET', '/fixture_nope'],
      expect: { status: 404, type: JSON_TYPE, code: 'PGRST205', message: notFound("table 'public.fixture_nope'") },
    },
    {
      name: 'unknown column in the body',
      req: () => ['POST', '/fixture_ledger', { body: { label: `${W}x`, nope: 1 } }],
      expect: { status: 400, type: JSON_TYPE, code: 'PGRST204', message: notFound("'nope' column of 'fixture_ledger'") },
    },
    {
      name: 'unknown column in a filter',
      req: () => ['GET', '/fixture_ledger?nope=eq.1'],
      expect: { status: 400, type: JSON_TYPE, code: '42703' },
    },
    {
      name: 'a duplicate unique value',
      req: () => ['POST', '/fixture_ledger', { body: { label: `${W}1` } }],
      expect: {
        status: 409,
        type: JSON_TYPE,
        // PostgreSQL leaves out the key's value on a table with row-level security.
        body: { code: '23505', details: null, hint: null, message: 'duplicate key value violates unique constraint "fixture_ledger_label_key"' },
      },
    },
    {
      // A GET call runs read-only, so a function that writes cannot be reached by a link.
      name: 'a GET call of a function that writes',
      req: () => ['GET', '/rpc/fixture_add_note?note_body=sneaky'],
      expect: { status: 405, type: JSON_TYPE, body: { code: '25006', details: null, hint: null, message: 'cannot execute INSERT in a read-only transaction' } },
    },
    {
      name: 'a bad value for a bigint filter',
      req: () => ['GET', '/fixture_ledger?id=eq.abc'],
      expect: { status: 400, type: JSON_TYPE, body: { code: '22P02', details: null, hint: null, message: 'invalid input syntax for type bigint: "abc"' } },
    },
    {
      name: 'an insert the policy refuses, as anon',
      req: () => ['POST', '/fixture_ledger', { body: { label: `${W}anon` }, token: backend.anonKey }],
      expect: { status: 401, type: JSON_TYPE, code: '42501', message: 'new row violates row-level security policy for table "fixture_ledger"' },
    },
    {
      name: 'an insert the policy refuses, as a member',
      req: () => ['POST', '/fixture_ledger', { body: { label: `${W}forged`, owner: member.id }, token: stranger.token }],
      expect: { status: 403, type: JSON_TYPE, code: '42501', message: 'new row violates row-level security policy for table "fixture_ledger"' },
    },
    {
      name: 'another schema',
      req: () => ['GET', '/vault', { headers: { 'Accept-Profile': 'fixture_private' } }],
      expect: { status: 406, type: JSON_TYPE, code: 'PGRST106' },
    },
    {
      name: 'an expired token',
      req: () => ['GET', '/fixture_ledger', { token: signHs256(userClaims({ sub: member.id, iat: nowSeconds() - 7200, exp: nowSeconds() - 3600 }), backend.jwtSecret) }],
      expect: { status: 401, type: JSON_TYPE, code: 'PGRST303', message: 'JWT expired', bearer: true },
    },
    {
      name: 'a token with a bad signature',
      req: () => ['GET', '/fixture_ledger', { token: signHs256(userClaims({ sub: member.id }), `${backend.jwtSecret}-not`) }],
      expect: { status: 401, type: JSON_TYPE, code: 'PGRST301', bearer: true },
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const [method, path, options = {}] = c.req();
      const res = await rest(method, path, { token: member.token, ...options });
      const e = c.expect;
      const shown = `${res.status} ${res.text.slice(0, 500)}`;
      assert.equal(res.status, e.status, shown);
      if (e.type !== undefined) assert.equal(res.headers.get('content-type'), e.type, `Content-Type; ${shown}`);
      if (e.range !== undefined) assert.equal(res.headers.get('content-range'), e.range, `Content-Range; ${shown}`);
      if (e.applied !== undefined) assert.equal(res.headers.get('preference-applied'), e.applied, `Preference-Applied; ${shown}`);
      if (e.text !== undefined) assert.equal(res.text, e.text);
      if (e.body !== undefined) assert.deepEqual(res.body, e.body);
      if (e.raw) assert.match(res.text, e.raw);
      if (res.status >= 400) assertRestError(res, e.status, e.code, c.name);
      if (e.message) assert.equal(res.body.message, e.message);
      if (e.bearer) assert.match(res.headers.get('www-authenticate') ?? '', /^Bearer error="invalid_token"/);
    });
  }

  test('refused writes left nothing behind', async () => {
    const res = await rest('GET', `/fixture_ledger?select=label&label=in.(${W}x,${W}anon,${W}forged)`, { token: member.token });
    assert.deepEqual(res.body, []);
    const notes = await rest('GET', `/fixture_notes?select=body&body=in.(${W}note,${W}get)`, { token: member.token });
    assert.deepEqual(notes.body, [{ body: `${W}note` }]);
  });
});
