// Upgrades that cannot lose data: serve backs a folder that holds data up before it applies new
// migrations, a failing migration stops start-up naming that backup and how to restore it, and a
// backup from a newer schema than a binary knows is refused by its restore.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { client, makeRoot, parishMigrations, run, serve } from './backup_helpers.mjs';

const { root, cleanup } = makeRoot('backup-upgrade');
const data = path.join(root, 'parish', 'data');
const migrations = path.join(root, 'migrations');
const extra = '20991231000000_pinned_posts';
const broken = '20991231000100_broken';
const email = 'keeper@example.org';
const password = 'upgrade-password-1';

const preUpgradeBackups = () =>
  existsSync(path.join(data, 'backups'))
    ? readdirSync(path.join(data, 'backups')).filter((name) => /^pre-upgrade-\d{4}-\d{2}-\d{2}T\d{6}Z\.vmbackup$/.test(name))
    : [];

async function signsIn(server) {
  return Boolean(await client(server).signIn(email, password));
}

before(async () => {
  cpSync(parishMigrations, migrations, { recursive: true });
  const server = await serve(data, { migrations });
  try {
    const res = await client(server).call('POST', '/auth/v1/signup', { body: { email, password } });
    assert.equal(res.status, 200, res.text);
  } finally {
    await server.stop();
  }
  assert.deepEqual(preUpgradeBackups(), [], 'a first start has nothing to back up');
});

after(cleanup);

test('a new migration is applied after a backup of the folder, which is kept', async () => {
  writeFileSync(path.join(migrations, `${extra}.sql`),
    'alter table public.posts add column pinned boolean not null default false;\n');
  const server = await serve(data, { migrations });
  try {
    assert.ok(await signsIn(server));
  } finally {
    await server.stop();
  }
  const [backup, ...more] = preUpgradeBackups();
  assert.ok(backup, 'a pre-upgrade backup');
  assert.deepEqual(more, []);
  assert.equal((statSync(path.join(data, 'backups', backup)).mode & 0o777).toString(8), '600');
  const verify = run(['verify-backup', '--input', path.join(data, 'backups', backup)]);
  assert.equal(verify.status, 0, verify.output);
});

test('a backup with a migration newer than the binary knows is refused, naming both', () => {
  const file = path.join(root, 'newer.vmbackup');
  assert.equal(run(['backup', '--data', data, '--output', file]).status, 0);
  const target = path.join(root, 'older-binary', 'data');
  const result = run(['restore', '--data', target, '--input', file, '--migrations', parishMigrations]);
  assert.notEqual(result.status, 0);
  const newestKnown = readdirSync(parishMigrations).filter((name) => name.endsWith('.sql')).sort().at(-1).replace(/\.sql$/, '');
  assert.match(result.stderr, new RegExp(extra));
  assert.match(result.stderr, new RegExp(newestKnown));
  assert.equal(existsSync(target), false, 'nothing written');
});

test('a failing migration stops start-up, naming the backup and the command that restores it', async () => {
  const before = new Set(preUpgradeBackups());
  writeFileSync(path.join(migrations, `${broken}.sql`), 'select 1 / 0;\n');
  const { code, log } = await serve(data, { migrations, expectFailure: true });
  assert.notEqual(code, 0, log);
  assert.match(log, new RegExp(broken));
  assert.match(log, /division by zero/);
  const [backup] = preUpgradeBackups().filter((name) => !before.has(name));
  assert.ok(backup, log);
  const file = path.join(data, 'backups', backup);
  assert.ok(log.includes(`vellmoor-backend restore --data NEWDIR --input ${file}`), log);

  // What the message says to do works: that backup, restored and served without the broken file.
  rmSync(path.join(migrations, `${broken}.sql`));
  const target = path.join(root, 'recovered', 'data');
  const restore = run(['restore', '--data', target, '--input', file, '--migrations', migrations]);
  assert.equal(restore.status, 0, restore.output);
  const server = await serve(target, { migrations });
  try {
    assert.ok(await signsIn(server));
  } finally {
    await server.stop();
  }
});
