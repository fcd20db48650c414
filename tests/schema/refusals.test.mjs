// Every refusal of the money and stock functions leaves every table as it was, and says
// so with the text the screen shows and a stable code.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { localNow, newMember, setFunds } from './parish.mjs';

let staff, admin, member, item, other;

before(async () => {
  staff = await newMember('staff', 'Sam Sacristan');
  admin = await newMember('admin', 'Ada Administrator');
  member = await newMember('member', 'Mel Member');
  const candles = await staff.rpc('add_item', { p_item_name: 'Candles', p_quantity: 10, p_item_image: 'x', p_edited_at: localNow() });
  const flowers = await staff.rpc('add_item', { p_item_name: 'Flowers', p_quantity: 4, p_item_image: 'x', p_edited_at: localNow() });
  item = candles.body;
  other = flowers.body;
  await admin.rpc('add_stipend', { p_user_id: member.id, p_amount: 250 });
  setFunds(500); // after the stipend, which was paid out of the funds
});

// What a refusal must leave untouched.
async function snapshot() {
  const [funds] = await admin.select('funds');
  const ledger = await admin.select('church_funds_ledger?select=id');
  const items = await staff.select('inventory?select=item_id,quantity_available,ename,edited_at&order=item_id');
  const history = await staff.select('inventory_history?select=id');
  const allocations = await staff.select('allocations?select=id');
  const profiles = await admin.select('profiles?select=id,stipends&order=id');
  return { funds, ledger: ledger.length, items, history: history.length, allocations: allocations.length, profiles };
}

const allocation = (overrides = {}) => ({
  p_event_name: 'Feast of the Epiphany',
  p_amount: 100,
  p_date: '2027-01-06T00:00:00',
  p_item_ids: [item.item_id],
  p_quantities: [2],
  p_now: localNow(),
  ...overrides,
});

const cases = [
  // caller, function, arguments, hint, message (exact, or a RegExp)
  ['admin', 'add_church_funds', () => ({ p_amount: 0 }), 'invalid_amount', 'Please enter a valid amount.'],
  ['admin', 'add_church_funds', () => ({ p_amount: -5 }), 'invalid_amount', 'Please enter a valid amount.'],
  ['admin', 'add_stipend', () => ({ p_user_id: member.id, p_amount: 0 }), 'invalid_amount', 'Please enter a valid amount.'],
  ['admin', 'withdraw_stipend', () => ({ p_user_id: member.id, p_amount: 251 }), 'insufficient_stipends', 'Insufficient stipends.'],
  ['admin', 'withdraw_stipend', () => ({ p_user_id: admin.id, p_amount: 1 }), 'insufficient_stipends', 'Insufficient stipends.'],
  ['admin', 'withdraw_stipend', () => ({ p_user_id: member.id, p_amount: -1 }), 'invalid_amount', 'Please enter a valid amount.'],
  ['staff', 'allocate', () => allocation({ p_amount: 501 }), 'insufficient_funds', 'Insufficient funds. Available: 500'],
  ['staff', 'allocate', () => allocation({ p_quantities: [11] }), 'insufficient_stock', 'Insufficient quantity available for Candles'],
  ['staff', 'allocate', () => allocation({ p_item_ids: [item.item_id, other.item_id], p_quantities: [1, 5] }), 'insufficient_stock', 'Insufficient quantity available for Flowers'],
  ['staff', 'allocate', () => allocation({ p_event_name: '  ' }), 'invalid_input', /event name/],
  ['staff', 'allocate', () => allocation({ p_amount: 0 }), 'invalid_amount', 'Please enter a valid amount.'],
  ['staff', 'allocate', () => allocation({ p_date: null }), 'invalid_input', /date/],
  ['staff', 'allocate', () => allocation({ p_item_ids: [], p_quantities: [] }), 'invalid_input', /at least one item/],
  ['staff', 'allocate', () => allocation({ p_item_ids: [item.item_id, item.item_id], p_quantities: [1, 1] }), 'invalid_input', /only once/],
  ['staff', 'allocate', () => allocation({ p_quantities: [0] }), 'invalid_input', 'Quantity is required for all selected items'],
  ['staff', 'allocate', () => allocation({ p_quantities: [1, 1] }), 'invalid_input', 'Quantity is required for all selected items'],
  ['staff', 'allocate', () => allocation({ p_item_ids: [987654321] }), 'invalid_input', /no longer exists/],
  ['staff', 'set_item_quantity', () => ({ p_item_id: item.item_id, p_quantity: 3, p_expected_before: 9, p_edited_at: localNow() }), 'quantity_changed', /Candles has changed to 10/],
  ['staff', 'set_item_quantity', () => ({ p_item_id: item.item_id, p_quantity: -1, p_expected_before: 10, p_edited_at: localNow() }), 'invalid_input', /valid quantity/],
  ['staff', 'add_item', () => ({ p_item_name: ' ', p_quantity: 1, p_item_image: 'x', p_edited_at: localNow() }), 'invalid_input', /item name/],
  ['staff', 'add_item', () => ({ p_item_name: 'Bells', p_quantity: -3, p_item_image: 'x', p_edited_at: localNow() }), 'invalid_input', /valid quantity/],
  ['member', 'add_church_funds', () => ({ p_amount: 10 }), 'not_allowed', /administrators/],
  ['staff', 'add_stipend', () => ({ p_user_id: staff.id, p_amount: 10 }), 'not_allowed', /administrators/],
  ['admin', 'allocate', () => allocation(), 'not_allowed', /staff/],
];

for (const [who, fn, args, hint, message] of cases) {
  test(`${fn} refuses (${hint}: ${message})`, async () => {
    const caller = { staff, admin, member }[who];
    const before = await snapshot();
    const r = await caller.rpc(fn, args());
    assert.ok(r.status >= 400, `${r.status} ${r.text}`);
    assert.equal(r.body.hint, hint, r.text);
    if (message instanceof RegExp) assert.match(r.body.message, message);
    else assert.equal(r.body.message, message);
    assert.deepEqual(await snapshot(), before, 'a refusal writes nothing');
  });
}

test('a successful allocation writes every row it describes, and the ledger follows the funds', async () => {
  const [last] = await staff.select('inventory_history?select=id&order=id.desc&limit=1');
  const r = await staff.rpc('allocate', allocation({ p_item_ids: [other.item_id, item.item_id], p_quantities: [1, 3] }));
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.body.items, ['Flowers', 'Candles'], 'names in the order chosen');
  assert.deepEqual(r.body.quantities, [1, 3]);
  assert.equal(r.body.funds_allocated, 100);
  assert.equal(r.body.allocated_byname, 'Sam Sacristan');
  const [funds] = await admin.select('funds');
  assert.equal(funds.total_funds, 400);
  const ledger = await admin.select('church_funds_ledger?select=amount');
  assert.equal(ledger.reduce((sum, row) => sum + row.amount, 0), funds.total_funds);
  const history = await staff.select(`inventory_history?id=gt.${last.id}&order=item_id`);
  assert.deepEqual(
    history.map((h) => [h.item_name, h.quantity_available_before, h.quantity_available_after, h.ename]),
    [['Candles', 10, 7, 'Sam Sacristan'], ['Flowers', 4, 3, 'Sam Sacristan']], // by item id: Candles came first
  );
  assert.equal(history[0].date, history[1].date, 'one moment for the whole allocation');
  const [candles] = await staff.select(`inventory?item_id=eq.${item.item_id}`);
  assert.equal(candles.quantity_available, 7);
  assert.equal(candles.ename, 'Sam Sacristan');
  assert.equal(candles.edited_at, item.edited_at, 'an allocation does not touch edited_at');
});

test('funds_allocated reads back as a number with a fraction part', async () => {
  const r = await staff.rest('GET', 'allocations?select=funds_allocated&limit=1');
  assert.match(r.text, /"funds_allocated":\d+\.\d\d/);
});
