// A parish's existing data across the upgrade to today's schema: a backend of its own serves the
// migrations as they were before staff names stopped carrying e-mail addresses, rows are written
// the old way through the API, and the same folder is served again with every migration, on a
// machine whose time zone is Pacific/Kiritimati.
//
// Not a *.test.mjs: it serves a data folder of its own rather than the shared fixture's.
// Run as `VELLMOOR_BACKEND_BIN=build/backend/vellmoor-backend node --test tests/schema/upgrade.mjs`.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, closeSync, copyFileSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const migrations = path.join(here, '..', '..', 'supabase', 'migrations');
// The first migration that no longer writes addresses as names; those before it are the old schema.
const FIRST_NEW_VERSION = '20261217120000';
const MACHINE_ZONE = 'Pacific/Kiritimati';
const backendBin = process.env.VELLMOOR_BACKEND_BIN;

const root = mkdtempSync(path.join(tmpdir(), 'vellmoor-upgrade.'));
chmodSync(root, 0o755); // the postgres user must reach the cluster when the tests run as root
const dataDir = path.join(root, 'data');
const oldMigrations = path.join(root, 'old-migrations');
mkdirSync(oldMigrations);
for (const file of readdirSync(migrations).filter((f) => f.endsWith('.sql') && f < FIRST_NEW_VERSION)) {
  copyFileSync(path.join(migrations, file), path.join(oldMigrations, file));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let server = null;
let serves = 0;

// Serves the data folder with `migrationsDir` until stop(); resolves with the API URL.
async function serve(migrationsDir, port, env = {}) {
  serves += 1;
  const log = path.join(root, `serve-${serves}.log`);
  const out = openSync(log, 'w');
  const child = spawn(backendBin, ['serve', '--data', dataDir, '--port', String(port), '--unsafe-fast',
    '--migrations', migrationsDir, '--seed', path.join(root, 'no-seed.sql')],
  { stdio: ['ignore', out, out], env: { ...process.env, ...env } });
  closeSync(out);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let gone = null;
  exited.then((how) => { gone = how; });
  server = { child, exited };
  const deadline = Date.now() + 120000;
  for (;;) {
    const url = /^API URL: (\S+)$/m.exec(readFileSync(log, 'utf8'));
    if (url) return url[1];
    if (gone) throw new Error(`the backend stopped during start-up (${JSON.stringify(gone)}):\n${readFileSync(log, 'utf8')}`);
    if (Date.now() > deadline) throw new Error('the backend did not start within 120 s');
    await sleep(100);
  }
}

async function stop() {
  if (!server) return;
  server.child.kill('SIGTERM');
  const how = await server.exited;
  server = null;
  assert.equal(how.code, 0, `the backend stopped with ${JSON.stringify(how)}`);
}

let parish, staff, named, nameless, treasurer;

before(async () => {
  if (!backendBin) throw new Error('VELLMOOR_BACKEND_BIN is not set: run this test through ctest');
  await serve(oldMigrations, 0);
  // Found by the shared helpers once the backend is up.
  process.env.VELLMOOR_TEST_BACKEND_JSON = path.join(dataDir, 'backend.json');
  process.env.VELLMOOR_TEST_DATA_DIR = dataDir;
  parish = await import('./parish.mjs');
});

after(async () => {
  await stop().catch(() => {});
  spawnSync(backendBin, ['destroy', '--data', dataDir], { stdio: 'ignore' });
  rmSync(root, { recursive: true, force: true });
});

// Every name column of the parish's tables, by table.
async function recordedNames() {
  const [posts, inventory, history, allocations] = await Promise.all([
    staff.select('posts?select=caption,name:fname&order=id'),
    staff.select('inventory?select=item_name,name:ename&order=item_id'),
    staff.select('inventory_history?select=item_name,quantity_available_after,name:ename&order=id'),
    staff.select('allocations?select=event_name,name:allocated_byname&order=id'),
  ]);
  return { posts, inventory, history, allocations };
}

test('staff names written as e-mail addresses become "Parish staff"; full names stay', async () => {
  named = await parish.newMember('staff', 'Nora Named');
  nameless = await parish.newMember('staff');
  staff = named;
  parish.setFunds(1000);
  const writes = [
    [nameless, 'POST', 'posts', { caption: 'Holy hour', user_id: nameless.id, created_at: parish.localNow(), fname: 'x' }],
    [named, 'POST', 'posts', { caption: 'Choir practice', user_id: named.id, created_at: parish.localNow(), fname: 'x' }],
    [nameless, 'RPC', 'add_item', { p_item_name: 'Candles', p_quantity: 9, p_item_image: 'x', p_edited_at: parish.localNow() }],
    [named, 'RPC', 'add_item', { p_item_name: 'Lilies', p_quantity: 9, p_item_image: 'x', p_edited_at: parish.localNow() }],
    [named, 'RPC', 'add_item', { p_item_name: 'Palms', p_quantity: 9, p_item_image: 'x', p_edited_at: parish.localNow() }],
  ];
  for (const [who, method, where, body] of writes) {
    const r = method === 'RPC' ? await who.rpc(where, body) : await who.rest(method, where, body);
    assert.ok(r.status === 200 || r.status === 201, `${where}: ${r.status} ${r.text}`);
  }
  // Allocated by the member without a name: the item's name is the allocator's, its editor id not.
  const [lilies] = await staff.select('inventory?item_name=eq.Lilies');
  const allocated = await nameless.rpc('allocate', { p_event_name: 'Fiesta', p_amount: 10, p_date: '2027-01-06T00:00:00', p_item_ids: [lilies.item_id], p_quantities: [2], p_now: parish.localNow() });
  assert.equal(allocated.status, 200, allocated.text);

  const address = nameless.email;
  const expected = (name) => ({
    posts: [{ caption: 'Holy hour', name }, { caption: 'Choir practice', name: 'Nora Named' }],
    inventory: [{ item_name: 'Candles', name }, { item_name: 'Lilies', name }, { item_name: 'Palms', name: 'Nora Named' }],
    history: [
      { item_name: 'Candles', quantity_available_after: 9, name },
      { item_name: 'Lilies', quantity_available_after: 9, name: 'Nora Named' },
      { item_name: 'Palms', quantity_available_after: 9, name: 'Nora Named' },
      { item_name: 'Lilies', quantity_available_after: 7, name },
    ],
    allocations: [{ event_name: 'Fiesta', name }],
  });
  assert.deepEqual(await recordedNames(), expected(address), 'the old schema wrote the address');

  // Stipends paid before the stipend ledger existed.
  treasurer = await parish.newMember('admin', 'Tess Treasurer');
  const paid = await treasurer.rpc('add_stipend', { p_user_id: named.id, p_amount: 750 });
  assert.equal(paid.status, 200, paid.text);

  const port = new URL(parish.backend.apiUrl).port; // the helpers keep the address they first read
  await stop();
  await serve(migrations, port, { TZ: MACHINE_ZONE });

  const upgraded = await recordedNames();
  assert.deepEqual(upgraded, expected('Parish staff'));
  assert.ok(!JSON.stringify(upgraded).includes(address));
});

test("the parish's time zone starts as the zone of the machine that first serves it", async () => {
  const rows = await parish.anon.select('parish_settings');
  assert.deepEqual(rows.map((r) => r.time_zone), [MACHINE_ZONE]);
});

test('stipends held before the upgrade open the stipend ledger; calls without a request id still work', async () => {
  const opening = await treasurer.select(`stipend_ledger?user_id=eq.${named.id}&select=kind,amount,balance_after,member_name`);
  assert.deepEqual(opening, [{ kind: 'opening', amount: 750, balance_after: 750, member_name: 'Nora Named' }]);

  const paid = await treasurer.rpc('add_stipend', { p_user_id: named.id, p_amount: 50 });
  assert.equal(paid.status, 200, paid.text);
  assert.equal(paid.body, 800);
  const rows = await treasurer.select(`stipend_ledger?user_id=eq.${named.id}&select=kind,amount,balance_after&order=id`);
  assert.deepEqual(rows.map((r) => [r.kind, r.amount, r.balance_after]), [['opening', 750, 750], ['add', 50, 800]]);
});
