// Backup and restore of a year of a busy parish, against what an administrator would do by hand.
//
//   node bench/backup_restore.mjs [--scale 1] [--keep FILE]
//
// The parish (at --scale 1): 2,000 members, 10,000 announcements, 1,000 items with 50,000 history
// entries, 5,000 funds ledger entries and 2,000 pictures of 100 KB, uploaded through the storage
// API. Then, while the backend serves it:
//   ours: `backup` (one consistent snapshot, every part checksummed) and `restore` into a new
//         folder (checksums checked twice, a new cluster, the dump loaded), then `verify-backup`;
//   by hand: `pg_dumpall --roles-only`, `pg_dump -Fc` and a tar of the stored objects; then a new
//         cluster (initdb, start), the roles, `pg_restore` as ours does it (one transaction) and
//         the tar unpacked.
// Every command runs to its end one after another, and the page cache is left as it is. Reports
// figures only. --keep copies the backup to FILE, for looking into one step.

import { execFileSync, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, chownSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { backendBin, restHeaders, startBackend } from './lib/backend.mjs';
import { option } from './lib/args.mjs';
import { summary } from './lib/report.mjs';
import { newUser, psql, socketDir } from '../tests/backend/realtime_wire.mjs';
import { loadBackend } from '../tests/conformance/backend.mjs';

const SCALE = Number(option('--scale', 1));
const count = (n) => Math.max(1, Math.round(n * SCALE));
const PARISH = {
  members: count(2000),
  posts: count(10000),
  items: count(1000),
  historyPerItem: 50,
  ledger: count(5000),
  pictures: count(2000),
  pictureBytes: 100 * 1024,
};
const UPLOADERS = 8;
const pgBin = (name) => path.join('/usr/lib/postgresql/15/bin', name);
const asRoot = userInfo().uid === 0;

const backend = await startBackend({ schema: 'parish' });
const work = mkdtempSync(path.join(tmpdir(), 'vellmoor-bench-backup-'));
chmodSync(work, 0o755);
try {
  await main();
} finally {
  await backend.stop();
  rmSync(work, { recursive: true, force: true });
}

async function main() {
  const made = performance.now();
  await makeParish();
  const databaseBytes = Number(psql('select pg_database_size(current_database())').trim());
  console.log(`parish made in ${seconds(performance.now() - made)}: database ${mb(databaseBytes)}, ` +
    `${PARISH.pictures} pictures of ${PARISH.pictureBytes / 1024} KB`);

  const ours = oursBackupAndRestore();
  const hand = handBackupAndRestore();

  const name = 'backup_restore';
  summary(name, 'backup time', seconds(ours.backup), 'within 1.3x of by hand', seconds(hand.backup),
    ratio(ours.backup, hand.backup));
  summary(name, 'backup size', mb(ours.size), '', mb(hand.size), ratio(ours.size, hand.size));
  summary(name, 'restore time', seconds(ours.restore), 'within 1.3x of by hand', seconds(hand.restore),
    ratio(ours.restore, hand.restore));
  summary(name, 'verify-backup time', seconds(ours.verify), '', '', '');
  summary(name, 'parish database', mb(databaseBytes), '', '', '');
}

// 1. Members, staff and an administrator; 2. pictures through the storage API; 3. the rest in SQL,
// with ledgers and history that add up as the parish's own functions would leave them.
async function makeParish() {
  const staff = await newUser('bench-staff');
  psql(`update public.profiles set permission = 'granted', full_name = 'Bench staff' where id = '${staff.id}'`);
  const hash = psql(`select encrypted_password from auth.users where id = '${staff.id}'`).trim();
  psql(`insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
        select gen_random_uuid(), 'member' || k || '@bench.example', '${hash}', now(), '{}'
          from generate_series(1, ${PARISH.members}) k`,
  `update public.profiles p set full_name = 'Member ' || u.email, address = 'Purok ' || (length(u.email) % 9) || ', Vellmoor',
          gender = case when length(u.email) % 2 = 0 then 'Female' else 'Male' end
     from auth.users u where u.id = p.id and u.email like '%@bench.example'`);

  const pictureNames = await uploadPictures(staff.token);
  const itemPictures = pictureNames.filter((n) => n.startsWith('item'));
  const postPictures = pictureNames.filter((n) => n.startsWith('post'));
  const sqlArray = (names) => `array[${names.map((n) => `'${n}'`).join(',') || "''"}]::text[]`;

  psql(`insert into public.posts (caption, image_url, user_id)
        select 'Announcement ' || k || ': ' || repeat('Mass, choir and the parish feast. ', 6),
               (${sqlArray(postPictures)})[k], '${staff.id}'
          from generate_series(1, ${PARISH.posts}) k`,
  `insert into public.inventory (item_name, quantity_available, item_image, last_editor_id, ename, edited_at)
        select 'Item ' || k, 100 + ${PARISH.historyPerItem}, coalesce((${sqlArray(itemPictures)})[k], 'none.png'),
               '${staff.id}', 'Bench staff', localtimestamp
          from generate_series(1, ${PARISH.items}) k`,
  `insert into public.inventory_history (item_id, item_name, quantity_available_before, quantity_available_after, ename, date)
        select i.item_id, i.item_name, 100 + h - 1, 100 + h, 'Bench staff', localtimestamp - (${PARISH.historyPerItem} - h) * interval '1 hour'
          from public.inventory i, generate_series(1, ${PARISH.historyPerItem}) h order by i.item_id, h`,
  `insert into public.church_funds_ledger (actor, kind, amount, balance_after, reference)
        select '${staff.id}', 'addition', 100 + k % 50, sum(100 + k % 50) over (order by k), 'collection ' || k
          from generate_series(1, ${PARISH.ledger}) k order by k`,
  'update public.funds set total_funds = (select sum(amount) from public.church_funds_ledger) where id = 1',
  'vacuum analyze');
}

/** Uploads the pictures, half for items and half for announcements; returns their names. */
async function uploadPictures(token) {
  const names = Array.from({ length: PARISH.pictures }, (_, k) => (k % 2 ? `post-${k}.png` : `item-${k}.png`));
  const { apiUrl } = loadBackend();
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let next = 0;
  await Promise.all(Array.from({ length: UPLOADERS }, async () => {
    while (next < names.length) {
      const name = names[next++];
      const bucket = name.startsWith('item') ? 'inventory' : 'posts';
      const body = Buffer.concat([png, randomBytes(PARISH.pictureBytes - png.length)]); // as incompressible as a photo
      const res = await fetch(`${apiUrl}/storage/v1/object/${bucket}/bench/${name}`, {
        method: 'POST', headers: { ...restHeaders(token), 'Content-Type': 'image/png' }, body,
      });
      if (res.status !== 200) throw new Error(`upload of ${name}: ${res.status} ${await res.text()}`);
    }
  }));
  return names.map((n) => `bench/${n}`);
}

function oursBackupAndRestore() {
  const file = path.join(work, 'parish.vmbackup');
  const restored = path.join(work, 'restored', 'data');
  const backup = timed(() => backendCommand(['backup', '--data', backend.dataDir, '--output', file]));
  const restore = timed(() => backendCommand(['restore', '--data', restored, '--input', file]));
  const verify = timed(() => backendCommand(['verify-backup', '--input', file]));
  const size = statSync(file).size;
  if (option('--keep')) copyFileSync(file, option('--keep'));
  spawnSync(backendBin(), ['destroy', '--data', restored], { stdio: 'ignore' });
  return { backup, restore, verify, size };
}

function handBackupAndRestore() {
  const dir = path.join(work, 'hand');
  mkdirSync(dir);
  const roles = path.join(dir, 'roles.sql');
  const dump = path.join(dir, 'parish.dump');
  const objects = path.join(dir, 'objects.tar');
  const source = `host=${socketDir()} user=postgres dbname=postgres`;
  const backup = timed(() => {
    run(pgBin('pg_dumpall'), ['--roles-only', `--dbname=${source}`, `--file=${roles}`]);
    run(pgBin('pg_dump'), ['--format=custom', `--dbname=${source}`, `--file=${dump}`]);
    run('tar', ['-cf', objects, '-C', backend.dataDir, 'storage']);
    run('sync', ['--file-system', objects]);
  });
  const size = statSync(roles).size + statSync(dump).size + statSync(objects).size;

  const cluster = path.join(dir, 'cluster');
  const socket = path.join(dir, 'socket');
  const unpacked = path.join(dir, 'unpacked');
  for (const folder of [cluster, socket, unpacked]) {
    mkdirSync(folder, { mode: 0o700 });
    if (asRoot) chownPostgres(folder);
  }
  const target = `host=${socket} user=postgres dbname=postgres`;
  const restore = timed(() => {
    asPostgres(pgBin('initdb'), ['-D', cluster, '-U', 'postgres', '--auth=trust', '-E', 'UTF8']);
    asPostgres(pgBin('pg_ctl'), ['-D', cluster, '-l', path.join(socket, 'log'), '-w', 'start',
      '-o', `-k ${socket} -c listen_addresses=''`]);
    // The roles file creates postgres again, which already exists: that line fails, and psql
    // (without ON_ERROR_STOP) goes on to the rest.
    run('psql', ['-qX', '-f', roles, target]);
    run(pgBin('pg_restore'), ['--exit-on-error', '--single-transaction', `--dbname=${target}`, dump]);
    run('tar', ['-xf', objects, '-C', unpacked]);
    asPostgres(pgBin('pg_ctl'), ['-D', cluster, '-w', 'stop']);
    run('sync', ['--file-system', unpacked]);
  });
  return { backup, restore, size };
}

function chownPostgres(folder) {
  const uid = Number(execFileSync('id', ['-u', 'postgres'], { encoding: 'utf8' }));
  const gid = Number(execFileSync('id', ['-g', 'postgres'], { encoding: 'utf8' }));
  chownSync(folder, uid, gid);
}

function asPostgres(command, args) {
  return asRoot ? run('runuser', ['-u', 'postgres', '--', command, ...args]) : run(command, args);
}

function backendCommand(args) {
  run(backendBin(), args);
}

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')}: exit ${result.status}\n${result.stdout}${result.stderr}`);
  }
  return result.stdout;
}

function timed(work) {
  const began = performance.now();
  work();
  return performance.now() - began;
}

function seconds(milliseconds) {
  return `${(milliseconds / 1000).toFixed(2)} s`;
}

function mb(bytes) {
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function ratio(a, b) {
  return `${(a / b).toFixed(2)}x`;
}
