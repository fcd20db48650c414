// The parish keeps an administrator, whoever asks and however many ask at once. Checked on a
// parish of its own, whose only administrators are the ones made here: the shared fixture's
// database holds every other suite's administrators, which no suite may take away.
//
// Not a *.test.mjs: it serves a data folder of its own rather than the shared fixture's.
// Run as `VELLMOOR_BACKEND_BIN=build/backend/vellmoor-backend node --test tests/schema/administration_last_admin.mjs`.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, closeSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const migrations = path.join(here, '..', '..', 'supabase', 'migrations');
const backendBin = process.env.VELLMOOR_BACKEND_BIN;
const LAST_ADMIN = 'The parish must keep at least one administrator.';

const root = mkdtempSync(path.join(tmpdir(), 'vellmoor-last-admin.'));
chmodSync(root, 0o755); // the postgres user must reach the cluster when the tests run as root
const dataDir = path.join(root, 'data');
let server = null;
let parish, psql, psqlAsync;

before(async () => {
  if (!backendBin) throw new Error('VELLMOOR_BACKEND_BIN is not set: run this test through ctest');
  const log = path.join(root, 'serve.log');
  const out = openSync(log, 'w');
  const child = spawn(backendBin, ['serve', '--data', dataDir, '--port', '0', '--unsafe-fast',
    '--migrations', migrations, '--seed', path.join(root, 'no-seed.sql')], { stdio: ['ignore', out, out] });
  closeSync(out);
  let gone = null;
  server = { child, exited: new Promise((resolve) => child.on('exit', (code, signal) => resolve((gone = { code, signal })))) };
  for (const deadline = Date.now() + 120000; !/^API URL: /m.test(readFileSync(log, 'utf8'));) {
    if (gone) throw new Error(`the backend stopped during start-up (${JSON.stringify(gone)}):\n${readFileSync(log, 'utf8')}`);
    if (Date.now() > deadline) throw new Error('the backend did not start within 120 s');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // Found by the shared helpers once the backend is up.
  process.env.VELLMOOR_TEST_BACKEND_JSON = path.join(dataDir, 'backend.json');
  process.env.VELLMOOR_TEST_DATA_DIR = dataDir;
  parish = await import('./parish.mjs');
  ({ psql, psqlAsync } = await import('../backend/realtime_wire.mjs'));
});

after(async () => {
  if (server) {
    server.child.kill('SIGTERM');
    await server.exited;
  }
  spawnSync(backendBin, ['destroy', '--data', dataDir], { stdio: 'ignore' });
  rmSync(root, { recursive: true, force: true });
});

const setRoles = (caller, member, staff, isAdmin) =>
  caller.rpc('set_member_roles', { p_user_id: member.id, p_staff: staff, p_admin: isAdmin });
const ids = (members) => members.map((m) => m.id).sort();

// The parish's administrators, as one of them lists the members.
async function administrators(asking) {
  const r = await asking.rpc('list_members');
  assert.equal(r.status, 200, r.text);
  return r.body.filter((row) => row.is_admin).map((row) => row.id).sort();
}

async function succeeds(request, what) {
  const r = await request;
  assert.equal(r.status, 200, `${what}: ${r.text}`);
}

// Makes `members` the parish's only administrators, through one made for it who steps down last.
async function onlyAdministrators(members) {
  const convener = await parish.newMember('admin', 'Cora Convener');
  for (const m of members) await succeeds(setRoles(convener, m, false, true), 'appointing');
  for (const id of await administrators(convener)) {
    if (id !== convener.id && !members.some((m) => m.id === id)) {
      await succeeds(setRoles(convener, { id }, false, false), 'standing down');
    }
  }
  await succeeds(setRoles(convener, convener, false, false), 'the convener standing down');
  assert.deepEqual(await administrators(members[0]), ids(members));
}

function assertLastAdmin(r) {
  assert.equal(r.status, 400, r.text);
  assert.equal(r.body.hint, 'last_admin', r.text);
  assert.equal(r.body.message, LAST_ADMIN);
}

test('the only administrator cannot give up the role, not even in exchange for staff', async () => {
  const sole = await parish.newMember('member', 'Sol Sole');
  await onlyAdministrators([sole]);
  const rolesOf = async () => (await sole.select(`profiles?id=eq.${sole.id}&select=permission,admin`))[0];
  const entries = async () => (await sole.select(`audit_log?subject_id=eq.${sole.id}&select=id`)).length;
  const recorded = await entries();

  const attempts = [
    // staff, admin, refused, roles after
    [false, false, true, { permission: null, admin: 'admin' }],
    [true, false, true, { permission: null, admin: 'admin' }],
    [true, true, false, { permission: 'granted', admin: 'admin' }],
    [false, true, false, { permission: null, admin: 'admin' }],
  ];
  for (const [staff, isAdmin, refused, roles] of attempts) {
    const r = await setRoles(sole, sole, staff, isAdmin);
    if (refused) assertLastAdmin(r);
    else assert.equal(r.status, 200, r.text);
    assert.deepEqual(await rolesOf(), roles, `staff ${staff}, admin ${isAdmin}`);
  }
  assert.equal(await entries(), recorded + 2, 'only the two changes made are recorded');

  // With a second administrator, the first may step down; the second then is the last.
  const second = await parish.newMember('member', 'Sergio Second');
  await succeeds(setRoles(sole, second, false, true), 'appointing a second');
  await succeeds(setRoles(sole, sole, false, false), 'stepping down for the second');
  assertLastAdmin(await setRoles(second, second, false, false));
  assert.deepEqual(await administrators(second), [second.id]);
});

// Sends the calls while a session of the test holds every administrator's row, and lets the rows go
// once `count` calls wait for them (or after 5 s: the server runs a few calls at a time on its
// connections, so more than two may not all get that far): the calls then meet at the locks, each
// having found its caller an administrator, rather than arriving one after the other.
async function metAtTheLocks(count, send) {
  const gate = psqlAsync(`begin; select 1 from public.profiles where admin = 'admin' for update;
    do $$ begin
      for i in 1 .. 250 loop
        perform pg_stat_clear_snapshot();
        exit when (select count(*) from pg_stat_activity where wait_event_type = 'Lock') >= ${count};
        perform pg_sleep(0.02);
      end loop;
    end $$; commit`);
  for (let i = 0; psql("select count(*) from pg_stat_activity where wait_event = 'PgSleep'").trim() === '0'; i++) {
    assert.ok(i < 200, 'the rows are held');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const results = await Promise.all(send());
  await gate;
  return results;
}

test('two administrators removing each other at once: one succeeds, the other is refused', async () => {
  const pair = await Promise.all([parish.newMember('member', 'Paz Pair'), parish.newMember('member', 'Pio Pair')]);
  await onlyAdministrators(pair);
  const send = () => [setRoles(pair[0], pair[1], false, false), setRoles(pair[1], pair[0], false, false)];
  // Sent freely, the second call can start after the first has removed its caller, who is then
  // refused as no administrator; met at the locks, the second finds it would remove the last.
  for (const [how, rounds, refusals] of [['at the locks', 5, ['last_admin']], ['freely', 5, ['last_admin', 'not_allowed']]]) {
    for (let round = 0; round < rounds; round++) {
      const results = how === 'freely' ? await Promise.all(send()) : await metAtTheLocks(2, send);
      const what = `${how}, round ${round}: ${results.map((r) => r.text).join(' | ')}`;
      assert.equal(results.filter((r) => r.status === 200).length, 1, what);
      const refused = results.find((r) => r.status !== 200);
      assert.ok(refusals.includes(refused.body.hint), what);
      if (refused.body.hint === 'last_admin') assertLastAdmin(refused);
      const [survivor, removed] = results[0].status === 200 ? pair : [pair[1], pair[0]];
      assert.deepEqual(await administrators(survivor), [survivor.id], what);
      await succeeds(setRoles(survivor, removed, false, true), 'appointing again');
    }
  }
});

test('every administrator stepping down at once leaves exactly one', async () => {
  const team = await Promise.all(['Ada', 'Bo', 'Cy'].map((name) => parish.newMember('member', `${name} Team`)));
  await onlyAdministrators(team);
  for (let round = 0; round < 5; round++) {
    const results = await metAtTheLocks(team.length, () => team.map((m) => setRoles(m, m, false, false)));
    assert.equal(results.filter((r) => r.status === 200).length, team.length - 1, `round ${round}`);
    results.filter((r) => r.status !== 200).forEach(assertLastAdmin);
    const survivor = team[results.findIndex((r) => r.status !== 200)];
    assert.deepEqual(await administrators(survivor), [survivor.id], `round ${round}`);
    for (const m of team) if (m !== survivor) await succeeds(setRoles(survivor, m, false, true), 'appointing again');
  }
});
