// Where a staff member's name is recorded for others to read (announcements, the inventory, its
// history, allocations), one without a full name is "Parish staff", never their e-mail address.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { localNow, newMember, setFunds } from './parish.mjs';

before(() => setFunds(1_000_000));

const cases = [
  // the staff member's full name, the name their rows record
  [null, 'Parish staff'],
  ['   ', 'Parish staff'],
  ['  Rosa Reyes ', 'Rosa Reyes'],
];

for (const [fullName, recorded] of cases) {
  test(`a staff member with the full name ${JSON.stringify(fullName)} is recorded as "${recorded}"`, async () => {
    const staff = await newMember('staff', fullName);
    const post = await staff.rest('POST', 'posts', { caption: 'Novena at six', image_url: null, user_id: staff.id, created_at: localNow(), fname: 'x' }, { Prefer: 'return=representation' });
    assert.equal(post.status, 201, post.text);
    const added = await staff.rpc('add_item', { p_item_name: 'Rosaries', p_quantity: 5, p_item_image: 'x', p_edited_at: localNow() });
    assert.equal(added.status, 200, added.text);
    const allocated = await staff.rpc('allocate', { p_event_name: 'Fiesta', p_amount: 1, p_date: '2027-01-06T00:00:00', p_item_ids: [added.body.item_id], p_quantities: [1], p_now: localNow() });
    assert.equal(allocated.status, 200, allocated.text);
    const [item] = await staff.select(`inventory?item_id=eq.${added.body.item_id}`);
    const history = await staff.select(`inventory_history?item_id=eq.${added.body.item_id}&order=id`);

    const names = {
      'the announcement': post.body[0].fname,
      'the item as added': added.body.ename,
      'the item after the allocation': item.ename,
      'the allocation': allocated.body.allocated_byname,
      ...Object.fromEntries(history.map((h, i) => [`history entry ${i + 1}`, h.ename])),
    };
    assert.equal(history.length, 2);
    for (const [where, name] of Object.entries(names)) assert.equal(name, recorded, where);
  });
}
