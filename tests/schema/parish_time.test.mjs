// When something happened is the database's to say, in the parish's own time zone: the times a
// client sends are accepted and ignored, and the zone is one setting that everyone reads and only
// the server's admin command (or SQL) changes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { nowSeconds, signHs256 } from '../conformance/backend.mjs';
import { anon, backend, clientFor, newMember, runAdmin, setFunds, setParishTimeZone, wallClock } from './parish.mjs';

const FUTURE = '2099-12-31T23:59:59';
const PAST = '1990-01-01T00:00:00';
const service = clientFor(signHs256({ role: 'service_role', exp: nowSeconds() + 3600 }, backend.jwtSecret));
let member, staff, admin, zoneAtStart;

before(async () => {
  member = await newMember('member', 'Mia Member');
  staff = await newMember('staff', 'Tomas Timekeeper');
  admin = await newMember('admin', 'Ada Admin');
  zoneAtStart = (await anon.select('parish_settings'))[0].time_zone;
  setFunds(1_000_000);
});

// The app's tests share this backend and read its times as the machine's: the zone goes back.
after(() => {
  if (zoneAtStart) setParishTimeZone(zoneAtStart);
});

const zoneNow = async () => {
  const rows = await anon.select('parish_settings');
  assert.equal(rows.length, 1, 'one row of settings');
  return rows[0].time_zone;
};

describe('the parish time zone', () => {
  test('anyone reads it, signed in or not', async () => {
    for (const [who, caller] of Object.entries({ anon, member, staff, admin })) {
      const rows = await caller.select('parish_settings');
      assert.deepEqual(rows.map((r) => [r.id, r.time_zone]), [[1, zoneAtStart]], who);
    }
  });

  test('no caller of the API changes it, the service role included', async () => {
    const writes = [
      ['POST', 'parish_settings', { id: 2, time_zone: 'Asia/Manila' }],
      ['POST', 'parish_settings', { id: 1, time_zone: 'Asia/Manila' }, { Prefer: 'resolution=merge-duplicates' }],
      ['PATCH', 'parish_settings?id=eq.1', { time_zone: 'Asia/Manila' }],
      ['DELETE', 'parish_settings?id=eq.1'],
    ];
    for (const [who, caller] of Object.entries({ anon, member, staff, admin, service })) {
      for (const [method, path, body, extra] of writes) {
        const r = await caller.rest(method, path, body, extra);
        assert.ok(r.status === 401 || r.status === 403, `${who} ${method} ${path}: ${r.status} ${r.text}`);
      }
    }
    assert.equal(await zoneNow(), zoneAtStart);
  });

  test('the admin command says, sets and checks the zone', async () => {
    const steps = [
      // arguments after the command, exit status, what it prints (stdout, else stderr), the zone after
      [['Asia/Manila'], 0, /^parish time zone: Asia\/Manila\n$/, 'Asia/Manila'],
      [['america/new_york'], 0, /^parish time zone: America\/New_York\n$/, 'America/New_York'], // as PostgreSQL spells it
      [[], 0, /^parish time zone: America\/New_York\n$/, 'America/New_York'], // no zone: which one it is
      [['Mars/Olympus_Mons'], 1, /Mars\/Olympus_Mons is not a time zone PostgreSQL knows/, 'America/New_York'],
      [['UTC+8'], 1, /UTC\+8 is not a time zone PostgreSQL knows/, 'America/New_York'], // an offset, not a zone
      [['Asia/Manila', 'UTC'], 2, /usage: vellmoor-backend parish-time-zone \[ZONE\]/, 'America/New_York'],
    ];
    for (const [args, status, printed, zone] of steps) {
      const r = runAdmin('parish-time-zone', ...args);
      const what = `parish-time-zone ${args.join(' ')}`;
      assert.equal(r.status, status, `${what}: ${r.stdout}${r.stderr}`);
      assert.match(status === 0 ? r.stdout : r.stderr, printed, what);
      assert.equal(await zoneNow(), zone, what);
    }
  });
});

// Writes everything that records a moment, each with a time of its own far from now; gives what
// each row recorded.
async function recordedTimes() {
  const post = await staff.rest('POST', 'posts', { caption: 'Pinned above every other?', image_url: null, user_id: staff.id, created_at: FUTURE, fname: 'x' }, { Prefer: 'return=representation' });
  assert.equal(post.status, 201, post.text);
  const added = await staff.rpc('add_item', { p_item_name: 'Incense', p_quantity: 10, p_item_image: 'x', p_edited_at: FUTURE });
  assert.equal(added.status, 200, added.text);
  const edited = await staff.rpc('set_item_quantity', { p_item_id: added.body.item_id, p_quantity: 12, p_expected_before: 10, p_edited_at: PAST });
  assert.equal(edited.status, 200, edited.text);
  const allocated = await staff.rpc('allocate', { p_event_name: 'Easter Vigil', p_amount: 1, p_date: FUTURE, p_item_ids: [added.body.item_id], p_quantities: [2], p_now: PAST });
  assert.equal(allocated.status, 200, allocated.text);
  assert.equal(allocated.body.date.slice(0, 19), FUTURE, "an event's date is the one chosen");
  const history = await staff.select(`inventory_history?item_id=eq.${added.body.item_id}&order=id`);
  assert.equal(history.length, 3);
  const saved = await member.rest('PATCH', `profiles?id=eq.${member.id}`, { address: 'Church Lane 2', updated_at: FUTURE });
  assert.equal(saved.status, 204, saved.text);
  const [profile] = await member.select(`profiles?id=eq.${member.id}&select=updated_at`);
  return [
    ['the announcement', post.body[0].created_at],
    ['the item as added', added.body.edited_at],
    ['the item as edited', edited.body.edited_at],
    ...history.map((h, i) => [`the history entry of the item ${['added', 'edited', 'allocated'][i]}`, h.date]),
    ["the member's profile", profile.updated_at],
  ];
}

describe("times are the database's, in the parish's zone", () => {
  // 25 hours apart: a time taken in the other zone, or in UTC, never falls inside the window.
  for (const zone of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
    test(zone, async () => {
      setParishTimeZone(zone);
      const start = Date.now();
      const recorded = await recordedTimes();
      const end = Date.now();
      const earliest = wallClock(zone, start - 1000);
      const latest = wallClock(zone, end + 1000);
      for (const [what, time] of recorded) {
        assert.equal(typeof time, 'string', what);
        const second = time.slice(0, 19);
        assert.ok(earliest <= second && second <= latest, `${what}: ${time}, not between ${earliest} and ${latest}`);
      }
    });
  }

  test('the service role keeps the date it gives an announcement (an import of older ones)', async () => {
    const r = await service.rest('POST', 'posts', { caption: 'From the old parish bulletin', user_id: staff.id, created_at: '2015-03-01T08:00:00' }, { Prefer: 'return=representation' });
    assert.equal(r.status, 201, r.text);
    assert.equal(r.body[0].created_at, '2015-03-01T08:00:00');
  });
});
