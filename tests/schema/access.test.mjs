// Who may do what with the parish's data: every kind of caller against every table,
// function and bucket, through the real API.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { anon, localNow, newMember, setFunds } from './parish.mjs';

const callers = {};
let item;

before(async () => {
  callers.anon = anon;
  callers.member = await newMember('member', 'Maria Member');
  callers.other = await newMember('member', 'Otto Other');
  callers.staff = await newMember('staff', 'Stella Staff');
  callers.admin = await newMember('admin', 'Adam Admin');
  setFunds(1_000_000);
  const added = await callers.staff.rpc('add_item', {
    p_item_name: 'Candles',
    p_quantity: 500,
    p_item_image: 'https://example.invalid/candles.png',
    p_edited_at: localNow(),
  });
  assert.equal(added.status, 200, added.text);
  item = added.body;
});

const allowed = (r) => r.status >= 200 && r.status < 300;
const rowsOf = (r) => (Array.isArray(r.body) ? r.body.length : 0);

// Reads: how many rows each caller sees of each table (null: more than zero).
describe('reading', () => {
  const table = [
    // table, anon, member, staff, admin
    ['posts', 0, 'some', 'some', 'some'],
    ['inventory', 0, 0, 'some', 0],
    ['inventory_history', 0, 0, 'some', 0],
    ['funds', 0, 0, 1, 1],
    ['church_funds_ledger', 0, 0, 'some', 'some'],
    ['allocations', 0, 0, 'any', 0],
  ];
  for (const [name, ...expected] of table) {
    test(name, async () => {
      await callers.staff.rest('POST', 'posts', { caption: 'Mass at nine', image_url: null, user_id: callers.staff.id, created_at: localNow(), fname: 'x' });
      for (const [i, who] of ['anon', 'member', 'staff', 'admin'].entries()) {
        const r = await callers[who].rest('GET', name);
        const want = expected[i];
        if (who === 'anon') {
          assert.ok(r.status === 401 || (r.status === 200 && rowsOf(r) === 0), `${who} ${name}: ${r.status} ${r.text}`);
          continue;
        }
        assert.equal(r.status, 200, `${who} ${name}: ${r.text}`);
        if (want === 'some') assert.ok(rowsOf(r) > 0, `${who} should see rows of ${name}`);
        else if (want !== 'any') assert.equal(rowsOf(r), want, `${who} sees ${rowsOf(r)} rows of ${name}`);
      }
    });
  }

  test('profiles: each member their own, administrators everyone', async () => {
    const own = await callers.member.rest('GET', 'profiles');
    assert.deepEqual(own.body.map((p) => p.id), [callers.member.id]);
    const staffView = await callers.staff.rest('GET', 'profiles');
    assert.deepEqual(staffView.body.map((p) => p.id), [callers.staff.id], 'addresses stay private from staff');
    const adminView = await callers.admin.rest('GET', 'profiles');
    const ids = adminView.body.map((p) => p.id);
    for (const who of ['member', 'other', 'staff', 'admin']) assert.ok(ids.includes(callers[who].id));
  });
});

describe('writing tables directly', () => {
  const attempts = [
    ['inventory insert', 'POST', 'inventory', () => ({ item_name: 'Wine', quantity_available: 1, item_image: 'x', ename: 'x', edited_at: localNow() })],
    ['inventory quantity upsert', 'POST', 'inventory', () => ({ item_id: item.item_id, quantity_available: 9999 }), { Prefer: 'resolution=merge-duplicates' }],
    ['inventory patch', 'PATCH', () => `inventory?item_id=eq.${item.item_id}`, () => ({ quantity_available: 9999 })],
    ['history insert', 'POST', 'inventory_history', () => ({ item_name: 'x', date: localNow() })],
    ['funds upsert', 'POST', 'funds', () => ({ id: 1, total_funds: 99 }), { Prefer: 'resolution=merge-duplicates' }],
    ['funds patch', 'PATCH', 'funds?id=eq.1', () => ({ total_funds: 99 })],
    ['ledger insert', 'POST', 'church_funds_ledger', () => ({ kind: 'addition', amount: 5, balance_after: 5 })],
    ['allocation insert', 'POST', 'allocations', () => ({ event_name: 'x', funds_allocated: 1, allocated_byname: 'x', items: [], quantities: [] })],
    ['posts delete', 'DELETE', 'posts?id=gt.0', () => undefined],
    ['posts patch', 'PATCH', 'posts?id=gt.0', () => ({ caption: 'changed' })],
  ];
  for (const [name, method, path, body, extra] of attempts) {
    test(`${name} is refused for everyone`, async () => {
      for (const who of ['anon', 'member', 'staff', 'admin']) {
        const target = typeof path === 'function' ? path() : path;
        const r = await callers[who].rest(method, target, body(), extra);
        // A refusal, or (for PATCH/DELETE under row security) nothing changed.
        if (allowed(r)) assert.ok(method === 'PATCH' || method === 'DELETE', `${who} ${name}: ${r.status} ${r.text}`);
      }
      const [funds] = await callers.admin.select('funds');
      assert.equal(funds.total_funds >= 0, true);
      const [stock] = await callers.staff.select(`inventory?item_id=eq.${item.item_id}`);
      assert.notEqual(stock.quantity_available, 9999);
      const posts = await callers.member.select('posts?caption=eq.changed');
      assert.equal(posts.length, 0);
    });
  }
});

describe('profiles', () => {
  test('a member saves their own profile by upsert, also when it exists', async () => {
    const m = callers.member;
    const r = await m.rest('POST', 'profiles', { id: m.id, full_name: 'Maria M.', address: 'Church Lane 1', gender: 'Female', updated_at: localNow() }, { Prefer: 'resolution=merge-duplicates' });
    assert.equal(r.status, 200, `merged into the existing row: ${r.text}`);
    const [profile] = await m.select(`profiles?id=eq.${m.id}`);
    assert.equal(profile.full_name, 'Maria M.');
  });

  const raises = [
    ['permission', 'granted'],
    ['admin', 'admin'],
    ['stipends', 1000000],
  ];
  for (const [column, value] of raises) {
    test(`a member cannot set their own ${column}`, async () => {
      const m = callers.member;
      const viaUpsert = await m.rest('POST', 'profiles', { id: m.id, [column]: value }, { Prefer: 'resolution=merge-duplicates' });
      const viaPatch = await m.rest('PATCH', `profiles?id=eq.${m.id}`, { [column]: value });
      for (const r of [viaUpsert, viaPatch]) assert.ok(r.status === 401 || r.status === 403, `${r.status} ${r.text}`);
      const [profile] = await m.select(`profiles?id=eq.${m.id}`);
      assert.equal(profile[column], null);
    });
  }

  test("a member cannot write another member's profile", async () => {
    const r = await callers.member.rest('PATCH', `profiles?id=eq.${callers.other.id}`, { full_name: 'Hijacked' });
    assert.ok(allowed(r));
    const [profile] = await callers.other.select(`profiles?id=eq.${callers.other.id}`);
    assert.equal(profile.full_name, 'Otto Other');
    const insert = await callers.member.rest('POST', 'profiles', { id: callers.other.id, full_name: 'Hijacked' }, { Prefer: 'resolution=merge-duplicates' });
    assert.ok(insert.status === 403 || insert.status === 409 || insert.status === 401, `${insert.status} ${insert.text}`);
  });
});

describe('announcements', () => {
  test('staff post in their own name; the name comes from their profile', async () => {
    const r = await callers.staff.rest('POST', 'posts', { caption: 'Choir practice', image_url: null, user_id: callers.staff.id, created_at: localNow(), fname: 'Somebody Else' }, { Prefer: 'return=representation' });
    assert.equal(r.status, 201, r.text);
    assert.equal(r.body[0].fname, 'Stella Staff');
  });

  test('a member cannot post, and staff cannot post as someone else', async () => {
    const byMember = await callers.member.rest('POST', 'posts', { caption: 'x', user_id: callers.member.id, created_at: localNow(), fname: 'x' });
    assert.equal(byMember.status, 403, byMember.text);
    const impersonated = await callers.staff.rest('POST', 'posts', { caption: 'x', user_id: callers.admin.id, created_at: localNow(), fname: 'x' });
    assert.equal(impersonated.status, 403, impersonated.text);
  });
});

describe('functions', () => {
  // function, arguments, who may call it
  const calls = [
    ['add_item', () => ({ p_item_name: 'Hymnals', p_quantity: 3, p_item_image: 'x', p_edited_at: localNow() }), ['staff']],
    ['set_item_quantity', () => ({ p_item_id: item.item_id, p_quantity: item.quantity_available, p_expected_before: item.quantity_available, p_edited_at: localNow() }), ['staff']],
    ['add_church_funds', () => ({ p_amount: 10 }), ['admin']],
    ['add_stipend', () => ({ p_user_id: callers.staff.id, p_amount: 1 }), ['admin']],
    ['withdraw_stipend', () => ({ p_user_id: callers.staff.id, p_amount: 1 }), ['admin']],
    ['allocate', () => ({ p_event_name: 'Fiesta', p_amount: 1, p_date: '2027-01-06T00:00:00', p_item_ids: [item.item_id], p_quantities: [1], p_now: localNow() }), ['staff']],
  ];
  for (const [fn, args, may] of calls) {
    test(fn, async () => {
      for (const who of ['anon', 'member', 'staff', 'admin']) {
        const r = await callers[who].rpc(fn, args());
        if (may.includes(who)) {
          assert.equal(r.status, 200, `${who} ${fn}: ${r.text}`);
        } else {
          assert.ok(r.status === 401 || r.status === 403 || r.status === 404, `${who} ${fn}: ${r.status} ${r.text}`);
          if (who !== 'anon') assert.equal(r.body.hint, 'not_allowed', r.text);
        }
      }
    });
  }

  test('helpers outside public are not reachable', async () => {
    for (const fn of ['is_staff', 'is_admin', 'display_name', 'refuse', 'record_funds_change', 'sign_up', 'sign_in']) {
      const r = await callers.admin.rpc(fn, {});
      assert.equal(r.status, 404, `${fn}: ${r.text}`);
      assert.equal(r.body.code, 'PGRST202');
    }
  });
});

describe('pictures', () => {
  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  const table = [
    // bucket, who may upload
    ['avatars', ['member', 'staff', 'admin']],
    ['posts', ['staff']],
    ['inventory', ['staff']],
  ];
  for (const [bucket, may] of table) {
    test(bucket, async () => {
      for (const who of ['anon', 'member', 'staff', 'admin']) {
        const name = `${Date.now()}-${who}-${Math.random().toString(36).slice(2)}.png`;
        const r = await callers[who].upload(bucket, name, png);
        const ok = r.status === 200;
        assert.equal(ok, may.includes(who), `${who} upload to ${bucket}: ${r.status} ${r.text}`);
        if (ok) {
          const again = await callers[who].upload(bucket, name, png);
          assert.notEqual(again.status, 200, 'an upload never overwrites');
        }
      }
    });
  }
});
