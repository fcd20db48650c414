// Live lists of the parish's tables: each change reaches the subscribers who may read the
// row, and nobody else.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { RawSocket } from '../backend/realtime_wire.mjs';
import { localNow, newMember, setFunds } from './parish.mjs';

let staff, member, admin;
const sockets = [];

before(async () => {
  staff = await newMember('staff', 'Sophie Staff');
  member = await newMember('member', 'Mike Member');
  admin = await newMember('admin', 'Alma Admin');
  setFunds(10_000);
});

after(() => sockets.forEach((s) => s.close()));

async function listen(who, table) {
  const socket = new RawSocket();
  sockets.push(socket);
  await socket.opened;
  const topic = `realtime:public:${table}:${who.id}`;
  const { reply } = await socket.join(topic, [{ event: '*', schema: 'public', table }], who.token);
  assert.equal(reply.payload.status, 'ok', JSON.stringify(reply.payload));
  const system = await socket.system(topic, 10000);
  assert.equal(system.payload.status, 'ok', system.payload.message);
  return { socket, topic };
}

let item;
const cases = [
  // table, the change, who receives it, who must not
  ['posts', () => staff.rest('POST', 'posts', { caption: 'Rosary at six', image_url: null, user_id: staff.id, created_at: localNow(), fname: 'x' }), ['staff', 'member', 'admin'], []],
  ['inventory', async () => { item = (await staff.rpc('add_item', { p_item_name: 'Lanterns', p_quantity: 9, p_item_image: 'x', p_edited_at: localNow() })).body; }, ['staff'], ['member', 'admin']],
  ['inventory_history', () => staff.rpc('set_item_quantity', { p_item_id: item.item_id, p_quantity: 8, p_expected_before: 9, p_edited_at: localNow() }), ['staff'], ['member', 'admin']],
  ['funds', () => admin.rpc('add_church_funds', { p_amount: 25 }), ['staff', 'admin'], ['member']],
  ['allocations', () => staff.rpc('allocate', { p_event_name: 'Vigil', p_amount: 10, p_date: '2027-04-03T00:00:00', p_item_ids: [item.item_id], p_quantities: [1], p_now: localNow() }), ['staff'], ['member', 'admin']],
  ['profiles', () => member.rest('PATCH', `profiles?id=eq.${member.id}`, { address: 'Bell Street 4' }), ['member', 'admin'], ['staff']],
];

for (const [table, change, receivers, others] of cases) {
  test(`${table}: delivered to ${receivers.join(', ')}; not to ${others.join(', ') || 'anyone else'}`, async () => {
    const who = { staff, member, admin };
    const listeners = {};
    for (const name of [...receivers, ...others]) listeners[name] = await listen(who[name], table);
    const result = await change();
    if (result && result.status !== undefined) assert.ok(result.status < 300, `${result.status} ${result.text}`);
    for (const name of receivers) {
      const { socket, topic } = listeners[name];
      await socket.next((f) => f.topic === topic && f.event === 'postgres_changes', 10000, `${table} change for ${name}`);
    }
    // The receivers have it; anything meant for the others would have come with it.
    await new Promise((resolve) => setTimeout(resolve, 300));
    for (const name of others) {
      const { socket, topic } = listeners[name];
      assert.deepEqual(socket.changes(topic), [], `${name} must not receive changes of ${table}`);
    }
  });
}
