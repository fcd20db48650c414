// The restore drill: a parish with members, staff, an administrator, posts, stock, funds and a
// picture is backed up while it serves, restored into a new folder and served from there with
// the same passwords, keys, rows and picture; and every way a backup file or a target can be
// wrong is refused before anything is written.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { client, makeRoot, postgresOf, run, serve } from './backup_helpers.mjs';

const { root, cleanup } = makeRoot('backup');
const origin = path.join(root, 'origin', 'data');
const password = 'drill-password-1';
const people = {
  member: { email: 'member@example.org' },
  staff: { email: 'staff@example.org' },
  admin: { email: 'admin@example.org' },
};
// A PNG's signature and a few bytes: the service stores what it is given.
const picture = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('drill picture')]);
const pictureName = 'drill/altar.png';
let server;
let api;

/** What a restore must bring back, read through the API as the parish's own roles read it. */
async function parishRows(clientOf) {
  const staff = await clientOf.signIn(people.staff.email, password);
  const admin = await clientOf.signIn(people.admin.email, password);
  const get = async (route, token) => {
    const res = await clientOf.call('GET', route, { token });
    assert.equal(res.status, 200, `${route}: ${res.text}`);
    return res.json;
  };
  return {
    posts: await get('/rest/v1/posts?select=caption,image_url,fname,created_at&order=id', staff),
    inventory: await get('/rest/v1/inventory?select=item_name,quantity_available,item_image&order=item_id', staff),
    history: await get('/rest/v1/inventory_history?select=item_name,quantity_available_after&order=id', staff),
    funds: await get('/rest/v1/funds?select=total_funds', admin),
    ledger: await get('/rest/v1/church_funds_ledger?select=kind,amount,balance_after&order=id', admin),
    profiles: await get('/rest/v1/profiles?select=id,permission,admin,stipends&order=id', admin),
  };
}

async function serviceKey(dataDir) {
  return /^service_role key: (\S+)/m.exec(run(['info', '--data', dataDir]).stdout)[1];
}

function fileMode(file) {
  return (statSync(file).mode & 0o777).toString(8);
}

before(async () => {
  server = await serve(origin);
  api = client(server);
  for (const person of Object.values(people)) {
    const res = await api.call('POST', '/auth/v1/signup', { body: { email: person.email, password } });
    assert.equal(res.status, 200, res.text);
    person.id = res.json.user.id;
  }
  assert.equal(run(['user', 'grant-staff', people.staff.email, '--data', origin]).status, 0);
  assert.equal(run(['user', 'make-admin', people.admin.email, '--data', origin]).status, 0);
  assert.equal(run(['funds', 'set', '1000', '--data', origin]).status, 0);

  const staff = await api.signIn(people.staff.email, password);
  const admin = await api.signIn(people.admin.email, password);
  const upload = await api.call('POST', `/storage/v1/object/posts/${pictureName}`,
    { token: staff, body: picture, raw: true, headers: { 'Content-Type': 'image/png' } });
  assert.equal(upload.status, 200, upload.text);
  for (const caption of ['Mass at nine', 'Choir practice']) {
    const res = await api.call('POST', '/rest/v1/posts',
      { token: staff, body: { caption, image_url: pictureName, user_id: people.staff.id } });
    assert.equal(res.status, 201, res.text);
  }
  const candles = await api.call('POST', '/rest/v1/rpc/add_item',
    { token: staff, body: { p_item_name: 'Candles', p_quantity: 40, p_item_image: pictureName, p_edited_at: null } });
  assert.equal(candles.status, 200, candles.text);
  const edit = await api.call('POST', '/rest/v1/rpc/set_item_quantity', {
    token: staff,
    body: { p_item_id: candles.json.item_id, p_quantity: 35, p_expected_before: 40, p_edited_at: null },
  });
  assert.equal(edit.status, 200, edit.text);
  for (const [fn, body] of [['add_church_funds', { p_amount: 250 }], ['add_stipend', { p_user_id: people.member.id, p_amount: 100 }]]) {
    const res = await api.call('POST', `/rest/v1/rpc/${fn}`, { token: admin, body });
    assert.equal(res.status, 200, `${fn}: ${res.text}`);
  }
});

after(async () => {
  await server?.stop();
  cleanup();
});

describe('a backup taken while the parish is served', () => {
  const file = path.join(root, 'serving.vmbackup');
  const restored = path.join(root, 'restored', 'data');

  test('is written, to its owner alone, manifest first', () => {
    const result = run(['backup', '--data', origin, '--output', file]);
    assert.equal(result.status, 0, result.output);
    assert.equal(fileMode(file), '600');
    const head = readFileSync(file).subarray(0, 512);
    assert.equal(head.subarray(0, 13).toString(), 'manifest.json');
    assert.equal(head.subarray(257, 262).toString(), 'ustar');
  });

  test('verifies', () => {
    const result = run(['verify-backup', '--input', file]);
    assert.equal(result.status, 0, result.output);
    assert.match(result.stdout, /^backup verified: /m);
  });

  test('restores into a new folder that serves the same parish', async () => {
    const result = run(['restore', '--data', restored, '--input', file]);
    assert.equal(result.status, 0, result.output);
    assert.equal(postgresOf(restored), '', 'restore leaves no PostgreSQL running');
    const copy = await serve(restored);
    try {
      const copyApi = client(copy);
      assert.equal(copy.anonKey, server.anonKey, 'the same keys');
      for (const person of Object.values(people)) {
        assert.ok(await copyApi.signIn(person.email, password), `${person.email} signs in with the same password`);
      }
      assert.deepEqual(await parishRows(copyApi), await parishRows(api));
      const staff = await copyApi.signIn(people.staff.email, password);
      const download = await copyApi.call('GET', `/storage/v1/object/authenticated/posts/${pictureName}`, { token: staff });
      assert.equal(download.status, 200, download.text);
      assert.deepEqual(download.bytes, picture, 'the same picture bytes');
    } finally {
      await copy.stop();
    }
  });

  test('is refused by a folder that is not empty', () => {
    const full = path.join(root, 'full');
    mkdirSync(full);
    writeFileSync(path.join(full, 'letter.txt'), 'keep me');
    const result = run(['restore', '--data', full, '--input', file]);
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /not an empty folder/);
    assert.deepEqual(readdirSync(full), ['letter.txt']);
  });

  // Under root a folder's database lives outside it, so removing the folder by hand leaves the
  // database behind; a restore to the same path must neither load into it nor delete it.
  test('is refused where the database of an earlier folder at that path is left',
    { skip: process.getuid() !== 0 && 'only root keeps a database outside its folder' }, () => {
      const again = path.join(root, 'again', 'data');
      assert.equal(run(['restore', '--data', again, '--input', file]).status, 0);
      rmSync(again, { recursive: true, force: true });
      const result = run(['restore', '--data', again, '--input', file]);
      assert.notEqual(result.status, 0, result.output);
      assert.match(result.stderr, /a database of an earlier .* is still at (\S+): remove it with vellmoor-backend destroy/);
      const leftover = /is still at (\S+):/.exec(result.stderr)[1];
      assert.ok(existsSync(path.join(leftover, 'data', 'PG_VERSION')), 'the earlier database is not deleted');
      assert.equal(run(['destroy', '--data', again]).status, 0);
      assert.equal(existsSync(leftover), false);
      assert.equal(run(['restore', '--data', again, '--input', file]).status, 0, 'restores once it is removed');
    });

  // Every part of the file is checked: a header, the manifest, the dump, the closing blocks.
  const corruptions = [
    ['the manifest header', () => 3],
    ['the manifest', () => 600],
    ['the middle of the file', (size) => Math.floor(size / 2)],
    ['the closing blocks', (size) => size - 10],
  ];
  for (const [where, offsetOf] of corruptions) {
    test(`with one byte changed in ${where} is refused before anything is written`, () => {
      const bad = path.join(root, `corrupt-${offsetOf(1000)}.vmbackup`);
      copyFileSync(file, bad);
      const bytes = readFileSync(bad);
      const offset = offsetOf(bytes.length);
      bytes[offset] ^= 0x20;
      writeFileSync(bad, bytes);
      const target = path.join(root, 'never', 'data');
      const restore = run(['restore', '--data', target, '--input', bad]);
      assert.notEqual(restore.status, 0, restore.output);
      assert.equal(existsSync(target), false, 'no folder created');
      const verify = run(['verify-backup', '--input', bad]);
      assert.notEqual(verify.status, 0, verify.output);
      assert.match(verify.stdout, /^backup NOT verified: .*damaged/m);
    });
  }
});

describe('books that do not add up', () => {
  // Changed behind the functions' back, with the service key, and mended again after.
  const tamperings = [
    ['the funds', '/rest/v1/funds?id=eq.1', { total_funds: 999999 }, { total_funds: 1150 }, /funds ledger adds up/],
    ['an item', '/rest/v1/inventory?item_name=eq.Candles', { quantity_available: 7 }, { quantity_available: 35 },
      /inventory item .*Candles/],
  ];
  for (const [what, route, broken, mended, reason] of tamperings) {
    test(`make a backup of ${what} NOT verified`, async () => {
      const key = await serviceKey(origin);
      const patch = (body) => api.call('PATCH', route, { token: key, body, headers: { apikey: key } });
      assert.equal((await patch(broken)).status, 204);
      const file = path.join(root, `tampered-${what.replace(/\W/g, '')}.vmbackup`);
      try {
        assert.equal(run(['backup', '--data', origin, '--output', file]).status, 0);
      } finally {
        assert.equal((await patch(mended)).status, 204);
      }
      const verify = run(['verify-backup', '--input', file]);
      assert.notEqual(verify.status, 0, verify.output);
      assert.match(verify.stdout, /^backup NOT verified: /m);
      assert.match(verify.stdout, reason);
    });
  }
});

describe('a stopped folder', () => {
  test('is backed up, verified, and left stopped', async () => {
    await server.stop();
    const file = path.join(root, 'stopped.vmbackup');
    const result = run(['backup', '--data', origin, '--output', file]);
    assert.equal(result.status, 0, result.output);
    assert.equal(postgresOf(origin), '', 'no PostgreSQL left running');
    const verify = run(['verify-backup', '--input', file]);
    assert.equal(verify.status, 0, verify.output);
    assert.equal(run(['backup', '--data', origin, '--output', file]).status === 0, false, 'an existing file is kept');
  });

  test('--into names the backup by the time and keeps the newest of recent days, weeks and months', () => {
    const folder = path.join(root, 'into');
    mkdirSync(folder);
    const day = 24 * 3600 * 1000;
    const today = new Date(new Date().toISOString().slice(0, 10) + 'T00:00:00Z').getTime();
    const named = (ms) => `vellmoor-${new Date(ms).toISOString().replace(/[:]/g, '').replace(/\.\d+Z$/, 'Z')}.vmbackup`;
    const files = {
      todayEarlier: [named(today), false], // today's newest is the one about to be written
      yesterdayEarly: [named(today - day + 10 * 3600e3), false],
      yesterdayLate: [named(today - day + 11 * 3600e3), true],
      weeksAgoEarly: [named(today - 20 * day + 9 * 3600e3), false],
      weeksAgoLate: [named(today - 20 * day + 10 * 3600e3), true], // the newest of its week
      monthsAgo: [named(today - 100 * day), true], // the newest of its month
      overAYearAgo: [named(today - 400 * day), false],
      notes: ['notes.txt', true],
      otherName: ['vellmoor-weekly.vmbackup', true],
      preUpgrade: ['pre-upgrade-2020-01-01T000000Z.vmbackup', true],
    };
    for (const [name] of Object.values(files)) writeFileSync(path.join(folder, name), 'old');
    const result = run(['backup', '--data', origin, '--into', folder]);
    assert.equal(result.status, 0, result.output);
    const written = /^backup: (\S+)/m.exec(result.stdout)[1];
    assert.match(path.basename(written), /^vellmoor-\d{4}-\d{2}-\d{2}T\d{6}Z\.vmbackup$/);
    assert.equal(fileMode(written), '600');
    for (const [label, [name, kept]] of Object.entries(files)) {
      assert.equal(existsSync(path.join(folder, name)), kept, `${label} (${name}) ${kept ? 'kept' : 'removed'}`);
    }
  });
});
