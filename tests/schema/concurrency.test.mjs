// Many clients at once on the same money and stock: nothing lost, nothing oversold,
// nothing half-written.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { localNow, newMember, setFunds } from './parish.mjs';

const START_FUNDS = 5_000;
const ITEMS = [['Chairs', 60], ['Tables', 25], ['Candles', 200]];
let staff, admins, members, items;

before(async () => {
  staff = await Promise.all([newMember('staff', 'Staff One'), newMember('staff', 'Staff Two'), newMember('staff', 'Staff Three')]);
  admins = await Promise.all([newMember('admin', 'Admin One'), newMember('admin', 'Admin Two')]);
  members = await Promise.all([newMember('member', 'Member One'), newMember('member', 'Member Two')]);
  items = [];
  for (const [name, quantity] of ITEMS) {
    const r = await staff[0].rpc('add_item', { p_item_name: name, p_quantity: quantity, p_item_image: 'x', p_edited_at: localNow() });
    assert.equal(r.status, 200, r.text);
    items.push(r.body);
  }
  setFunds(START_FUNDS);
});

// Sends a request again, with the same request id, while the server turns it away unanswered
// (503 when every connection is taken, on a machine busy with other suites), as the app does.
async function untilAnswered(send) {
  for (let attempt = 0; ; attempt++) {
    const r = await send();
    if (r.status !== 503 || attempt === 10) return r;
    await new Promise((resolve) => setTimeout(resolve, 50 * (attempt + 1)));
  }
}

test('200 concurrent operations keep funds, ledger, stipends and stock consistent', async () => {
  // Every operation carries a request id, and one in five is sent twice at once with it, as an
  // app does when a reply is lost: each acts once however many copies arrive.
  const operations = [];
  for (let i = 0; i < 200; i++) {
    const kind = ['addition', 'stipend-add', 'stipend-withdraw', 'allocate', 'allocate', 'edit'][i % 6];
    const admin = admins[i % admins.length];
    // By round of six, not by i: i % 6 fixes i's parity, which would pay every stipend to one
    // member and withdraw every one from the other.
    const member = members[Math.floor(i / 6) % members.length];
    const byStaff = staff[i % staff.length];
    if (kind === 'addition') {
      operations.push({ kind, amount: 50, request: () => [admin, 'add_church_funds', { p_amount: 50 }] });
    } else if (kind === 'stipend-add') {
      operations.push({ kind, amount: 30, member, request: () => [admin, 'add_stipend', { p_user_id: member.id, p_amount: 30 }] });
    } else if (kind === 'stipend-withdraw') {
      operations.push({ kind, amount: 40, member, request: () => [admin, 'withdraw_stipend', { p_user_id: member.id, p_amount: 40 }] });
    } else if (kind === 'allocate') {
      // Two items per allocation, in varying order, racing for the same rows.
      const a = items[i % 3], b = items[(i + 1) % 3];
      const quantities = [1 + (i % 7), 1 + (i % 5)];
      operations.push({
        kind, amount: 120, itemIds: [a.item_id, b.item_id], quantities,
        request: () => [byStaff, 'allocate', { p_event_name: `Event ${i}`, p_amount: 120, p_date: '2030-02-01T00:00:00', p_item_ids: [a.item_id, b.item_id], p_quantities: quantities, p_now: localNow() }],
      });
    } else {
      const target = items[i % 3];
      operations.push({
        kind, itemId: target.item_id,
        request: async () => {
          const [current] = await byStaff.select(`inventory?item_id=eq.${target.item_id}&select=quantity_available`);
          return [byStaff, 'set_item_quantity', { p_item_id: target.item_id, p_quantity: current.quantity_available + 5, p_expected_before: current.quantity_available, p_edited_at: localNow() }];
        },
      });
    }
    Object.assign(operations[i], { requestId: randomUUID(), copies: i % 5 === 0 ? 2 : 1 });
  }

  const [lastAudit] = await admins[0].select('audit_log?select=id&order=id.desc&limit=1');
  const started = Date.now();
  const results = await Promise.all(operations.map(async (op) => {
    const [caller, fn, args] = await op.request();
    return Promise.all(Array.from({ length: op.copies }, () => untilAnswered(() => caller.rpc(fn, { ...args, p_request_id: op.requestId }))));
  }));
  const elapsed = Date.now() - started;
  results.forEach((copies, i) => {
    // A copy that waited for a refused one is checked afresh and may act: the operation took
    // effect if any copy succeeded, and copies that both succeeded got the one recorded answer.
    const succeeded = copies.filter((r) => r.status === 200);
    operations[i].ok = succeeded.length > 0;
    for (const r of succeeded) assert.equal(r.text, succeeded[0].text, `${operations[i].kind}: copies answer alike`);
    for (const r of copies.filter((c) => c.status !== 200)) {
      const allowedRefusals = { 'stipend-withdraw': 'insufficient_stipends', allocate: ['insufficient_funds', 'insufficient_stock'], edit: 'quantity_changed' };
      const allowed = [allowedRefusals[operations[i].kind]].flat();
      assert.ok(allowed.includes(r.body?.hint), `${operations[i].kind} failed unexpectedly: ${r.status} ${r.text}`);
    }
  });

  const succeeded = (kind) => operations.filter((op) => op.kind === kind && op.ok);
  const sum = (list, f) => list.reduce((total, x) => total + f(x), 0);
  const additions = sum(succeeded('addition'), (op) => op.amount);
  const stipendsPaid = sum(succeeded('stipend-add'), (op) => op.amount);
  const allocated = sum(succeeded('allocate'), (op) => op.amount);

  const [funds] = await admins[0].select('funds');
  const ledger = await admins[0].select('church_funds_ledger?select=amount');
  assert.equal(funds.total_funds, START_FUNDS + additions - stipendsPaid - allocated, 'no lost update of the funds');
  assert.equal(sum(ledger, (row) => row.amount), funds.total_funds, 'the ledger adds up to the funds');

  for (const member of members) {
    const [profile] = await admins[0].select(`profiles?id=eq.${member.id}&select=stipends`);
    const paid = sum(succeeded('stipend-add').filter((op) => op.member === member), (op) => op.amount);
    const withdrawn = sum(succeeded('stipend-withdraw').filter((op) => op.member === member), (op) => op.amount);
    assert.equal(profile.stipends ?? 0, paid - withdrawn, 'no lost update of a stipend');
    assert.ok((profile.stipends ?? 0) >= 0);
  }

  for (const [index, item] of items.entries()) {
    const [row] = await staff[0].select(`inventory?item_id=eq.${item.item_id}`);
    const taken = sum(succeeded('allocate'), (op) => sum(op.itemIds.map((id, k) => [id, k]).filter(([id]) => id === item.item_id), ([, k]) => op.quantities[k]));
    const added = 5 * succeeded('edit').filter((op) => op.itemId === item.item_id).length;
    assert.equal(row.quantity_available, ITEMS[index][1] - taken + added, `stock of ${item.item_name}`);
    assert.ok(row.quantity_available >= 0, 'never oversold');
  }

  // Every allocation and edit has all of its history entries, every refused one none: an item's
  // entries, in the order written, lead from nothing to its stock, one for each change.
  const history = await staff[0].select(`inventory_history?item_id=in.(${items.map((item) => item.item_id)})&order=id`);
  for (const item of items) {
    const entries = history.filter((h) => h.item_id === item.item_id);
    const changes = succeeded('allocate').filter((op) => op.itemIds.includes(item.item_id)).length +
      succeeded('edit').filter((op) => op.itemId === item.item_id).length;
    assert.equal(entries.length, 1 + changes, `history entries of ${item.item_name}`);
    const [row] = await staff[0].select(`inventory?item_id=eq.${item.item_id}`);
    let stock = 0;
    for (const entry of entries) {
      assert.equal(entry.quantity_available_before, stock, `${item.item_name}: entry ${entry.id} follows the one before`);
      stock = entry.quantity_available_after;
    }
    assert.equal(stock, row.quantity_available, `${item.item_name}: the last entry is the stock`);
  }
  const ours = staff.map((s) => s.id).join(',');
  const allocations = await staff[0].select(`allocations?select=id&allocated_by=in.(${ours})`);
  assert.equal(allocations.length, succeeded('allocate').length);

  // Each member's stipend ledger, in the order written, is a running balance that ends at their
  // stipends.
  for (const member of members) {
    const [profile] = await admins[0].select(`profiles?id=eq.${member.id}&select=stipends`);
    const rows = await member.select('stipend_ledger?order=id');
    let balance = 0;
    for (const row of rows) {
      balance += row.amount;
      assert.equal(row.balance_after, balance, `stipend ledger row ${row.id} follows the one before`);
    }
    assert.equal(balance, profile.stipends ?? 0, 'the stipend ledger adds up to the stipends');
    assert.equal(rows.at(-1)?.balance_after ?? 0, profile.stipends ?? 0, 'the last stipend ledger row is the stipends');
    const changes = succeeded('stipend-add').filter((op) => op.member === member).length +
      succeeded('stipend-withdraw').filter((op) => op.member === member).length;
    assert.equal(rows.length, changes, 'one stipend ledger row per change');
  }

  // One audit entry per change made during the run, none for a copy or a refusal.
  const entries = await admins[0].select(`audit_log?id=gt.${lastAudit?.id ?? 0}&select=action,subject_table,subject_id,actor`);
  const ourActors = new Set([...admins, ...staff].map((who) => who.id));
  const ourItems = new Set(items.map((item) => String(item.item_id)));
  const ourMembers = new Set(members.map((member) => member.id));
  const entriesOf = (action, subjects) =>
    entries.filter((e) => e.action === action && ourActors.has(e.actor) && (!subjects || subjects.has(e.subject_id))).length;
  const audited = {
    funds_changed: entriesOf('funds_changed'),
    stipend_changed: entriesOf('stipend_changed', ourMembers),
    stock_changed: entriesOf('stock_changed', ourItems),
    allocation_made: entriesOf('allocation_made'),
  };
  assert.deepEqual(audited, {
    funds_changed: succeeded('addition').length + succeeded('stipend-add').length + succeeded('allocate').length,
    stipend_changed: succeeded('stipend-add').length + succeeded('stipend-withdraw').length,
    stock_changed: succeeded('edit').length + 2 * succeeded('allocate').length,
    allocation_made: succeeded('allocate').length,
  }, 'one audit entry per change');

  const kinds = [...new Set(operations.map((op) => op.kind))];
  const successes = Object.fromEntries(kinds.map((kind) => [kind, `${succeeded(kind).length}/${operations.filter((op) => op.kind === kind).length}`]));
  const duplicated = operations.filter((op) => op.copies > 1);
  console.log(`200 operations in ${elapsed} ms; ${operations.filter((o) => o.ok).length} succeeded`);
  console.log(`succeeded by kind: ${JSON.stringify(successes)}`);
  console.log(`sent twice: ${duplicated.length} operations (${duplicated.filter((op) => op.ok).length} of them took effect); ` +
    `${sum(results, (copies) => copies.length)} requests in all`);
  console.log(`effects: ${JSON.stringify(audited)}; funds ${funds.total_funds}, stipends ` +
    `${JSON.stringify(await Promise.all(members.map(async (m) => (await admins[0].select(`profiles?id=eq.${m.id}&select=stipends`))[0].stipends)))}`);
});
