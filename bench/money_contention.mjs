// Money and stock under contention: 8 clients make 1,000 calls in all through /rest/v1/rpc on
// the same rows, stipend additions by an administrator mixed with allocations by staff that
// draw funds and the same few items, then check that nothing was lost or made up.
//
//   node bench/money_contention.mjs [--ops 1000] [--clients 8] [--unsafe-fast]
//
// The church is given less money and stock than all calls ask for, so refusals
// (insufficient_funds, insufficient_stock) are expected; anything else is not. Afterwards:
// the ledger adds up to the funds (and to each entry's balance), stock never went below zero
// and fell by exactly what was allocated, and stipends rose by exactly what was added.
// Reports figures only; it never fails a build.

import { restHeaders, startBackend } from './lib/backend.mjs';
import { flag, option } from './lib/args.mjs';
import { percentile, summary, ms } from './lib/report.mjs';
import { newUser, psql } from '../tests/backend/realtime_wire.mjs';
import { call } from '../tests/conformance/backend.mjs';

const OPS = Number(option('--ops', 1000));
const CLIENTS = Number(option('--clients', 8));
const FUNDS = 60000; // pesos added before the run
const STOCK = [300, 300, 60]; // of each item: one runs out early
const ITEMS = STOCK.length;
const EXPECTED_REFUSALS = new Set(['insufficient_funds', 'insufficient_stock']);

const randomInt = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));
const one = (sql) => psql(sql).trim();

const backend = await startBackend({ schema: 'parish', unsafeFast: flag('--unsafe-fast') });
try {
  await main();
} finally {
  await backend.stop();
}

async function rpc(token, name, body) {
  return call('POST', `/rest/v1/rpc/${name}`, { headers: restHeaders(token), body });
}

async function main() {
  const run = `bench-${Date.now().toString(36)}`;
  const [admin, ...staff] = await Promise.all([newUser('bench-admin'), newUser('bench-staff'), newUser('bench-staff')]);
  psql(`update public.profiles set admin = 'admin' where id = '${admin.id}'`,
    `update public.profiles set permission = 'granted', full_name = 'Bench staff' where id in ('${staff[0].id}', '${staff[1].id}')`);
  const items = one(`insert into public.inventory (item_name, quantity_available, item_image, ename, edited_at)
                     select '${run} item ' || k, q, 'bench/item.png', 'Bench', localtimestamp
                       from unnest('{${STOCK}}'::int[]) with ordinality s(q, k) order by k returning item_id`).split('\n').map(Number);
  const funded = await rpc(admin.token, 'add_church_funds', { p_amount: FUNDS });
  if (funded.status !== 200) throw new Error(`add_church_funds: ${funded.status} ${funded.text}`);
  const stipendsOf = () => one(`select string_agg(coalesce(stipends, 0)::text, ',' order by id) from public.profiles
                                 where id in ('${staff[0].id}', '${staff[1].id}')`).split(',').map(Number);
  const ordered = [...staff].sort((a, b) => (a.id < b.id ? -1 : 1)); // the order stipendsOf() reads them in
  const start = { funds: Number(one('select total_funds from public.funds where id = 1')), stipends: stipendsOf() };

  // What the successful calls did, as their replies say.
  const added = new Map(staff.map((s) => [s.id, 0]));
  const allocated = new Map(items.map((id) => [id, 0]));
  let allocatedFunds = 0;
  const tally = { add_stipend: { ok: 0, latencies: [] }, allocate: { ok: 0, latencies: [] } };
  const refusals = {};
  const unexpected = [];

  // Each operation is drawn up front, so every client works from the same shared list.
  const operations = Array.from({ length: OPS }, (_, i) => {
    if (Math.random() < 0.5) {
      return { name: 'add_stipend', token: admin.token, body: { p_user_id: staff[i % 2].id, p_amount: randomInt(1, 100) } };
    }
    // Items in random order: the function must lock them in a fixed one, or two calls deadlock.
    const chosen = [...items].sort(() => Math.random() - 0.5).slice(0, randomInt(1, ITEMS));
    return {
      name: 'allocate',
      token: staff[i % 2].token,
      body: { p_event_name: `${run} event ${i}`, p_amount: randomInt(100, 700), p_date: '2026-12-24T10:00:00',
        p_item_ids: chosen, p_quantities: chosen.map(() => randomInt(1, 3)), p_now: null },
    };
  });

  let next = 0;
  const began = performance.now();
  await Promise.all(Array.from({ length: CLIENTS }, async () => {
    while (next < operations.length) {
      const op = operations[next++];
      const t0 = performance.now();
      let res;
      try {
        res = await rpc(op.token, op.name, op.body);
      } catch (error) {
        unexpected.push(`${op.name}: ${error.message}`);
        continue;
      }
      tally[op.name].latencies.push(performance.now() - t0);
      if (res.status === 200) {
        tally[op.name].ok++;
        if (op.name === 'add_stipend') {
          added.set(op.body.p_user_id, added.get(op.body.p_user_id) + op.body.p_amount);
        } else {
          allocatedFunds += op.body.p_amount;
          op.body.p_item_ids.forEach((id, k) => allocated.set(id, allocated.get(id) + op.body.p_quantities[k]));
        }
      } else if (EXPECTED_REFUSALS.has(res.body?.hint)) {
        refusals[res.body.hint] = (refusals[res.body.hint] ?? 0) + 1;
      } else {
        unexpected.push(`${op.name}: ${res.status} ${res.text}`);
      }
    }
  }));
  const seconds = (performance.now() - began) / 1000;

  const checks = [
    ['ledger amounts add up to the funds', one(`select (select coalesce(sum(amount), 0) from public.church_funds_ledger)
                                               = (select total_funds from public.funds where id = 1)`) === 't'],
    ['each ledger entry\'s balance is the running sum', one(`select count(*) from (select balance_after, sum(amount) over (order by id) as running
                                                            from public.church_funds_ledger) l where balance_after <> running`) === '0'],
    ['funds fell by exactly the stipends and allocations', Number(one('select total_funds from public.funds where id = 1'))
      === start.funds - [...added.values()].reduce((a, b) => a + b, 0) - allocatedFunds],
    ['stock fell by exactly what was allocated', one(`select string_agg(quantity_available::text, ',' order by item_id)
                                                      from public.inventory where item_id in (${items})`)
      === items.map((id, k) => STOCK[k] - allocated.get(id)).join(',')],
    // The history has one entry per change, so this covers every moment, not just the end.
    ['stock was never negative', one(`select count(*) from public.inventory_history
                                       where item_id in (${items}) and quantity_available_after < 0`) === '0'
      && items.every((id, k) => STOCK[k] - allocated.get(id) >= 0)],
    ['one allocation row per successful allocation', Number(one(`select count(*) from public.allocations where event_name like '${run} event %'`))
      === tally.allocate.ok],
    ['stipends rose by exactly the sum of the additions', stipendsOf().join(',')
      === ordered.map((s, k) => start.stipends[k] + added.get(s.id)).join(',')],
  ];

  console.log(`money_contention: ${OPS} calls by ${CLIENTS} clients on ${ITEMS} items and 2 staff members in ${seconds.toFixed(2)} s: ${(OPS / seconds).toFixed(0)} calls/s`);
  for (const [name, t] of Object.entries(tally)) {
    const sorted = [...t.latencies].sort((a, b) => a - b);
    console.log(`  ${name.padEnd(11)} ${String(t.ok).padStart(4)} succeeded of ${sorted.length}; latency p50 ${ms(percentile(sorted, 50))}, p99 ${ms(percentile(sorted, 99))}`);
  }
  console.log(`  expected refusals: ${Object.entries(refusals).map(([k, v]) => `${k} ${v}`).join(', ') || 'none'}`);
  console.log(`  unexpected errors: ${unexpected.length}${unexpected.length ? `, first: ${unexpected.slice(0, 3).join(' | ')}` : ''}`);
  for (const [name, ok] of checks) console.log(`  ${ok ? 'holds ' : 'BROKEN'} ${name}`);
  const holds = checks.every(([, ok]) => ok);
  summary('money_contention', `calls/s, ${CLIENTS} clients on the same rows`, (OPS / seconds).toFixed(0));
  summary('money_contention', 'unexpected errors', unexpected.length, '0');
  summary('money_contention', 'ledger, funds, stock and stipends invariants', holds ? 'holds' : 'BROKEN', 'holds');
}
