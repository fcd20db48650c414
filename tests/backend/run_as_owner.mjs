// Root's commands on a data folder another user owns (a service's folder) act as that user: the
// database runs as the owner inside the folder, every file the commands write is the owner's, and
// a place the owner may not write is refused in the owner's name. Missing and root's folders stay
// root's to serve, as before.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chownSync, cpSync, existsSync, mkdirSync, readdirSync, realpathSync, statSync } from 'node:fs';
import path from 'node:path';
import { client, makeRoot, parishMigrations, parishSeed, postgresOf, run, serve } from './backup_helpers.mjs';

const owner = 'nobody';
const skip = process.getuid() !== 0 ? 'only root acts as a folder\'s owner'
  : spawnSync('id', ['-u', owner]).status !== 0 ? `there is no user ${owner}` : false;
const password = 'owner-pass-1';

const idOf = (flag) => Number(execFileSync('id', [flag, owner], { encoding: 'utf8' }));
const actingLine = (dataDir) => new RegExp(`^vellmoor-backend: acting as ${owner}, the owner of ${dataDir}$`, 'm');

/** Where a root backend would have put the folder's cluster: none may be there. */
function clusterOutside(dataDir) {
  const key = createHash('sha256').update(realpathSync(dataDir)).digest('hex').slice(0, 16);
  return path.join('/var/lib/vellmoor-backend/clusters', key);
}

/** Paths under `dirs` that root owns. */
function rootsFiles(...dirs) {
  return execFileSync('find', [...dirs, '-uid', '0'], { encoding: 'utf8' }).trim();
}

/** A user id with no account on this machine. */
function unknownUid() {
  for (let uid = 61000; uid < 62000; ++uid) {
    if (spawnSync('getent', ['passwd', String(uid)]).status === 2) return uid;
  }
  throw new Error('no free user id between 61000 and 62000');
}

describe('root on a folder another user owns', { skip }, () => {
  let root;
  let cleanup;
  let dataDir;
  let saved; // the owner's folder for backups
  let schema;
  let server;

  // The owner reads the schema from a copy: the checkout may sit where only root may look.
  before(() => {
    ({ root, cleanup } = makeRoot('owner'));
    schema = path.join(root, 'supabase');
    cpSync(parishMigrations, path.join(schema, 'migrations'), { recursive: true });
    cpSync(parishSeed, path.join(schema, 'seed.sql'));
    dataDir = path.join(root, 'data');
    saved = path.join(root, 'saved');
    for (const dir of [dataDir, saved]) {
      mkdirSync(dir);
      chownSync(dir, idOf('-u'), idOf('-g'));
    }
  });

  after(async () => {
    await server?.stop();
    cleanup?.();
  });

  const serveIt = () => serve(dataDir, { migrations: path.join(schema, 'migrations'), seed: path.join(schema, 'seed.sql') });

  test('serve runs as the owner, its database inside the folder', async () => {
    server = await serveIt();
    assert.match(server.log(), actingLine(dataDir));
    const pids = postgresOf(dataDir).split('\n').filter(Boolean);
    assert.ok(pids.length > 0, 'the cluster runs inside the folder');
    for (const pid of pids) {
      assert.equal(Number(execFileSync('ps', ['-o', 'uid=', '-p', pid], { encoding: 'utf8' })), idOf('-u'));
    }
    assert.equal(existsSync(clusterOutside(dataDir)), false);
  });

  // The same commands beside the running server and on the stopped folder, whose database they
  // start and stop again.
  const commands = (when) => [
    ['user add', ['user', 'add', `${when}@example.org`, '--password', password], /^user: /m],
    ['user grant-staff', ['user', 'grant-staff', `${when}@example.org`], /: permission = granted$/m],
    ['user make-admin', ['user', 'make-admin', `${when}@example.org`], /: admin = admin$/m],
    ['info', ['info'], /^connection code: vellmoor1-/m],
    ['backup --output', ['backup', '--output', path.join(saved, `${when}.vmbackup`)], /^backup: /m],
    ['backup --into', ['backup', '--into', path.join(saved, 'daily')], /^backup: /m],
  ];
  for (const when of ['serving', 'stopped']) {
    test(`admin commands as root, the folder ${when}`, async () => {
      if (when === 'stopped') await server.stop();
      for (const [name, args, printed] of commands(when)) {
        const result = run([...args, '--data', dataDir]);
        assert.equal(result.status, 0, `${name}: ${result.output}`);
        assert.match(result.stderr, actingLine(dataDir), name);
        assert.match(result.stdout, printed, name);
        if (when === 'stopped') assert.equal(postgresOf(dataDir), '', `${name} stops the database it started`);
      }
    });
  }

  test('what they did is there once it serves again', async () => {
    server = await serveIt();
    const api = client(server);
    const admin = await api.signIn('stopped@example.org', password);
    assert.ok(admin, 'the account added on the stopped folder signs in');
    const res = await api.call('GET', '/rest/v1/profiles?select=permission,admin&order=id', { token: admin });
    assert.equal(res.status, 200, res.text);
    assert.deepEqual(res.json, [
      { permission: 'granted', admin: 'admin' },
      { permission: 'granted', admin: 'admin' },
    ]);
  });

  test('leave nothing of root\'s behind, and the backups are the owner\'s and verify', () => {
    assert.equal(rootsFiles(dataDir, saved), '');
    assert.equal(existsSync(clusterOutside(dataDir)), false);
    // --into keeps each day's newest, so the second may have pruned the first.
    const daily = readdirSync(path.join(saved, 'daily')).map((name) => path.join(saved, 'daily', name));
    assert.ok(daily.length >= 1, 'backup --into wrote its file');
    const backups = [path.join(saved, 'serving.vmbackup'), path.join(saved, 'stopped.vmbackup'), ...daily];
    for (const file of backups) {
      assert.equal(statSync(file).uid, idOf('-u'), file);
      assert.equal(statSync(file).mode & 0o777, 0o600, file);
    }
    const verify = run(['verify-backup', '--input', backups[0]]);
    assert.equal(verify.status, 0, verify.output);
  });

  // Root's own 0755 folder: the owner may look but not write. A folder for backups may be given to
  // the owner; where --output points may be anyone's, root's home say.
  const refusals = [
    ['backup --into a folder of root\'s', ['--into', 'roots'], 'may not write to roots: give it to nobody (chown nobody roots) or'],
    ['backup --into a new folder in one of root\'s', ['--into', 'roots/daily'],
      'may not create roots/daily: make it nobody\'s (mkdir -p roots/daily && chown nobody roots/daily) or'],
    ['backup --output into a folder of root\'s', ['--output', 'roots/x.vmbackup'], 'may not write to roots: name a folder'],
  ];
  for (const [name, [option, where], message] of refusals) {
    test(`${name} is refused in the owner's name`, () => {
      const roots = path.join(root, 'roots');
      mkdirSync(roots, { recursive: true });
      const result = run(['backup', option, path.join(root, where), '--data', dataDir]);
      assert.equal(result.status, 1, result.output);
      assert.ok(result.stderr.includes(`${owner} ${message.replaceAll('roots', roots).replaceAll('nobody', owner)}`),
        result.stderr);
      assert.deepEqual(readdirSync(roots), [], 'nothing written');
    });
  }

  test('a relative path is taken from root\'s working folder, which the owner may not search', () => {
    const privateDir = path.join(root, 'private');
    mkdirSync(privateDir, { mode: 0o700 });
    const result = spawnSync(process.env.VELLMOOR_BACKEND_BIN,
      ['backup', '--output', '../saved/relative.vmbackup', '--data', '../data'], { cwd: privateDir, encoding: 'utf8' });
    assert.equal(result.status, 0, result.stdout + result.stderr);
    assert.equal(statSync(path.join(saved, 'relative.vmbackup')).uid, idOf('-u'));
  });

  // Folders that stay root's: missing, root's own, and one whose owner has no account to run as.
  const rootsToServe = [
    ['a missing folder', () => path.join(root, 'missing', 'data'), 1, /has not been served yet/],
    ['a folder root owns', () => {
      mkdirSync(path.join(root, 'owned-by-root'));
      return path.join(root, 'owned-by-root');
    }, 1, /has not been served yet/],
    ['a folder of a user id with no account', () => {
      const dir = path.join(root, 'orphan');
      mkdirSync(dir);
      chownSync(dir, unknownUid(), 0);
      return dir;
    }, 1, /belongs to user id \d+, which has no account here/],
  ];
  for (const [name, make, status, message] of rootsToServe) {
    test(`info on ${name} does not switch`, () => {
      const dir = make();
      const result = run(['info', '--data', dir]);
      assert.equal(result.status, status, result.output);
      assert.doesNotMatch(result.stderr, /acting as/);
      assert.match(result.stderr, message);
    });
  }
});
