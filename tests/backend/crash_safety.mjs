// What a crash leaves of the parish's money and stock. A backend of this test's own serves the
// parish schema and takes 200 concurrent allocations, quantity edits, additions to the funds and
// stipend payments and withdrawals; once 50 of them are answered it is killed with SIGKILL. Served
// again from the same folder it must hold every change it answered 2xx and none it refused; a change
// that got no answer is there whole or not at all; and the books still add up: the funds ledger
// chains to the church's funds, each item's history chains to its stock, each allocation has its
// ledger entry and its stock changes, each stipend is what was paid less what was withdrawn.
//
// While the requests go out the test holds the church's funds row (holdFunds says why), so that the
// kill finds changes waiting in the server and in PostgreSQL.
//
// Two crashes, one after the other on the same folder, and each must keep what the one before kept:
//   - the server alone: its PostgreSQL runs in a session of its own and outlives it, and the next
//     start stops that PostgreSQL and starts it again;
//   - the server and every process of its PostgreSQL, as in a power cut (less the disk cache): the
//     next start recovers the cluster from its write-ahead log.
// A backup taken under the first load, restored into a new folder and served, holds every change
// answered before it began, none the server lost, and each other one whole or not at all.
//
// Not with --unsafe-fast: it turns PostgreSQL's fsync, synchronous_commit and full_page_writes off
// (backend/src/cluster/cluster.cpp), so a commit is answered before its WAL is written and a
// killed PostgreSQL can lose changes the server had answered 2xx.
//
// Not a *.test.mjs: it serves a data folder of its own rather than the shared fixture's.
// Run as `VELLMOOR_BACKEND_BIN=build/backend/vellmoor-backend node --test tests/backend/crash_safety.mjs`.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, startOwnBackend } from './own_backend.mjs';

const bin = process.env.VELLMOOR_BACKEND_BIN;
const KILL_AFTER = 50;
const BACKUP_AFTER = 20;
// How long the funds are held while the requests go out (holdFunds says why): well within the
// statement timeout of the changes that wait for them.
const HOLD_MS = 2000;
// The 200 changes of each crash: how many of each kind, shuffled.
const MIX = { allocation: 70, quantity: 50, addition: 30, stipend: 25, withdrawal: 25 };
const START_FUNDS = 10_000_000_000_000;
// Each stipend starts high enough that no withdrawal is refused for want of it.
const START_STIPEND = 2 ** 40;
// A withdrawal takes STEP times a power of two, a different one for each of a member's withdrawals
// in a crash; a payment takes less than STEP. What a stipend lacks of what its answered changes
// make it is then a sum of withdrawals that got no answer, and says which of them were made.
const STEP = 4096;
const ITEMS = ['Candles', 'Altar wine', 'Hosts', 'Flowers'];
const START_STOCK = 1_000_000;
const NAMES = { admin: 'Parish Administrator', keeper: 'Stock Keeper', planner: 'Event Planner' };
// A heavily loaded machine answers slowly; no request may give up before the crash ends it.
const REQUEST_TIMEOUT_MS = 240000;

const parishMigrations = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'supabase', 'migrations');
const root = mkdtempSync(path.join(tmpdir(), 'vellmoor-crash.'));
chmodSync(root, 0o755); // the postgres user must reach the cluster when the tests run as root
const dataDir = path.join(root, 'data');
const restoredDir = path.join(root, 'restored');
const serveArgs = ['--max-connections-per-address', '512'];
const backends = [];
let server;

async function serve(name) {
  server = await startOwnBackend(name, serveArgs, { dataDir, parishSchema: true, unsafeFast: false });
  backends.push(server);
  return server;
}

function adminCommand(...args) {
  const r = spawnSync(bin, [...args, '--data', dataDir], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`vellmoor-backend ${args.join(' ')} exited with ${r.status}: ${r.stderr}`);
  return r.stdout;
}

/** One request to `to` (the server serving now unless named) as `token`: {status, body, text}; throws when unanswered. */
async function request(token, method, pathAndQuery, body, to = server) {
  const response = await fetch(`${to.apiUrl}${pathAndQuery}`, {
    method,
    headers: { apikey: to.anonKey, Authorization: `Bearer ${token ?? to.anonKey}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = text ? JSON.parse(text) : undefined;
  } catch {
    parsed = undefined;
  }
  return { status: response.status, body: parsed, text };
}

const people = {};
const rpc = (who, fn, args) => request(people[who].token, 'POST', `/rest/v1/rpc/${fn}`, args);
async function select(who, pathAndQuery, to = server) {
  const r = await request(people[who].token, 'GET', `/rest/v1/${pathAndQuery}`, undefined, to);
  assert.equal(r.status, 200, `GET ${pathAndQuery}: ${r.text}`);
  return r.body;
}

async function signUp(who) {
  const email = `${who}-${randomBytes(4).toString('hex')}@vellmoor.test`;
  const r = await request(null, 'POST', '/auth/v1/signup', { email, password: `Pw-${randomBytes(9).toString('base64url')}` });
  assert.equal(r.status, 200, `sign-up of the ${who}: ${r.text}`);
  people[who] = { email, id: r.body.user.id, token: r.body.access_token };
  const named = await request(r.body.access_token, 'PATCH', `/rest/v1/profiles?id=eq.${people[who].id}`, { full_name: NAMES[who] });
  assert.equal(named.status, 204, `the ${who}'s name: ${named.text}`);
}

// Every change the test asked for, over all crashes, with what it may be found as:
// 'present' (answered 2xx, or found after an earlier crash), 'absent' (refused, or not found after
// an earlier crash) or 'either' (no answer, not yet looked for).
const books = [];
let fundsSets = 0;
const items = []; // {item_id, item_name}

/** A small seeded generator, so that a failing mix can be run again. */
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The 200 changes of crash number `round`, each with its run(), which sends it. */
function plan(round) {
  const random = generator(round * 7919 + 1);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const kinds = Object.entries(MIX).flatMap(([kind, count]) => Array(count).fill(kind));
  for (let i = kinds.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [kinds[i], kinds[j]] = [kinds[j], kinds[i]];
  }
  const withdrawals = { keeper: 0, planner: 0 };
  return kinds.map((kind, i) => {
    const ref = `crash ${round} #${i}`;
    const member = pick(['keeper', 'planner']);
    switch (kind) {
    case 'allocation': {
      const chosen = items.filter(() => random() < 0.5);
      const ids = (chosen.length ? chosen : [pick(items)]).map((item) => item.item_id);
      // Now and then more than the stock holds: refused, and nothing of it may stay.
      const quantities = ids.map(() => (random() < 0.05 ? 2 * START_STOCK : 1 + Math.floor(random() * 5)));
      const op = { round, kind, ref, event: `Crash ${round} event ${i}`, amount: 100 + i, ids, quantities };
      op.run = () => rpc('planner', 'allocate', {
        p_event_name: op.event, p_amount: op.amount, p_date: '2027-03-01T10:00:00', p_item_ids: ids,
        p_quantities: quantities, p_now: null,
      });
      return op;
    }
    case 'quantity': {
      // Raised by an amount of its own: the edit's history entry is told by its item, before and after.
      const op = { round, kind, ref, item: pick(items).item_id, raise: round * 1000 + i + 1 };
      op.run = async () => {
        const [current] = await select('keeper', `inventory?item_id=eq.${op.item}&select=quantity_available`);
        op.before = current.quantity_available;
        op.after = op.before + op.raise;
        return rpc('keeper', 'set_item_quantity', {
          p_item_id: op.item, p_quantity: op.after, p_expected_before: op.before, p_edited_at: null,
        });
      };
      return op;
    }
    case 'addition': {
      const op = { round, kind, ref, amount: 1_000_000 + round * 1000 + i };
      op.run = () => rpc('admin', 'add_church_funds', { p_amount: op.amount });
      return op;
    }
    case 'stipend': {
      const op = { round, kind, ref, member, amount: 1 + round * 1000 + i };
      op.run = () => rpc('admin', 'add_stipend', { p_user_id: people[member].id, p_amount: op.amount });
      return op;
    }
    default: {
      const op = { round, kind, ref, member, amount: STEP * 2 ** withdrawals[member]++ };
      op.run = () => rpc('admin', 'withdraw_stipend', { p_user_id: people[member].id, p_amount: op.amount });
      return op;
    }
    }
  });
}

/** Sends `op` and records its answer: what it must be found as, and how it was answered. */
async function perform(op, answered = () => {}) {
  books.push(op);
  op.expect = 'either';
  let r;
  try {
    r = await op.run();
  } catch (error) {
    op.error = error.message;
    return op;
  }
  op.status = r.status;
  op.answer = r.text;
  op.answeredAt = Date.now();
  if (r.status >= 200 && r.status < 300) op.expect = 'present';
  else if (r.status < 500) op.expect = 'absent';
  answered();
  return op;
}

/** Where the data folder's PostgreSQL keeps its data. */
function pgdataOf(folder) {
  const location = path.join(folder, 'cluster-location');
  const cluster = existsSync(location) ? readFileSync(location, 'utf8').trim() : path.join(folder, 'postgres');
  return path.join(cluster, 'data');
}

/** The processes working in the cluster's folder: its postmaster and every child of it. */
function clusterProcesses(folder) {
  const pgdata = realpathSync(pgdataOf(folder));
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/cwd`) === pgdata;
    } catch {
      return false; // gone, or a zombie
    }
  });
}

/**
 * Holds the church's funds row in a psql session of the cluster's superuser until release().
 * Sending 200 requests keeps the test busy for a while, during which the server could answer
 * all of them before the test saw the 50th answer: with the funds held, the changes of the funds
 * wait for it, behind them the rest, and once released the server works through them while the
 * test watches.
 */
async function holdFunds(folder) {
  const socket = path.join(path.dirname(pgdataOf(folder)), 'socket');
  const psql = spawn('psql', ['-qAtX', '-v', 'ON_ERROR_STOP=1', `host=${socket} user=postgres dbname=postgres`],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let printed = '';
  psql.stdout.on('data', (chunk) => { printed += chunk; });
  psql.stderr.on('data', (chunk) => { printed += chunk; });
  psql.stdin.on('error', () => {}); // a session the crash has already ended
  const ended = new Promise((resolve) => psql.on('exit', resolve));
  psql.stdin.write("begin;\nselect 1 from public.funds where id = 1 for update;\nselect 'held';\n");
  const deadline = Date.now() + 60000;
  while (!/^held$/m.test(printed)) {
    assert.ok(Date.now() < deadline && psql.exitCode === null, `psql did not take the funds row: ${printed}`);
    await sleep(20);
  }
  return {
    async release() {
      psql.stdin.end(); // the transaction ends with the session
      await ended;
    },
  };
}

/** Starts `backup` of the data folder while the server runs: {file, startedAt, done (its exit code), output()}. */
function startBackup() {
  const file = path.join(root, 'under-load.vmbackup');
  const startedAt = Date.now();
  const child = spawn(bin, ['backup', '--data', dataDir, '--output', file], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const done = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  return { file, startedAt, done, output: () => output };
}

/** SIGKILLs the postmaster first (so that none of its children is started again), then the rest. */
function killCluster(folder) {
  const postmaster = Number(readFileSync(path.join(pgdataOf(folder), 'postmaster.pid'), 'utf8').split('\n')[0]);
  const everyone = clusterProcesses(folder);
  assert.ok(everyone.includes(postmaster), `the postmaster ${postmaster} is among ${everyone}`);
  for (const pid of [postmaster, ...everyone.filter((pid) => pid !== postmaster)]) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone already
    }
  }
  return everyone.length;
}

const sum = (list, f) => list.reduce((total, x) => total + f(x), 0);

/**
 * Reads the books from `to` and checks them against `books`, each change to be found as
 * `expectOf(op)` says ('present', 'absent' or 'either'), and the invariants. Resolves with the
 * funds and, for each change, whether it was found.
 */
async function checkBooks(to, expectOf = (op) => op.expect) {
  const [funds] = await select('admin', 'funds?select=total_funds', to);
  const ledger = await select('admin', 'church_funds_ledger?select=id,kind,amount,balance_after,reference&order=id.asc', to);
  const allocations = await select('planner', 'allocations?select=id,event_name,funds_allocated,items,quantities&order=id.asc', to);
  const stock = await select('keeper', 'inventory?select=item_id,item_name,quantity_available&order=item_id.asc', to);
  const history = await select('keeper',
    'inventory_history?select=id,item_id,quantity_available_before,quantity_available_after,ename&order=id.asc', to);
  const profiles = await select('admin', `profiles?select=id,stipends&id=in.(${people.keeper.id},${people.planner.id})`, to);
  const found = new Map(); // op -> present?

  // The funds ledger: each entry's balance follows from the one before, and the last is the funds.
  let balance = 0;
  for (const entry of ledger) {
    assert.equal(entry.balance_after, balance + entry.amount,
      `ledger entry ${entry.id} (${entry.kind} ${entry.amount}) follows from the balance ${balance} before it`);
    balance = entry.balance_after;
  }
  assert.equal(funds.total_funds, balance, 'the church\'s funds are the ledger\'s last balance');
  assert.equal(ledger.filter((entry) => entry.kind === 'set').length, fundsSets, 'one ledger entry per funds set');

  // Additions and stipend payments: one ledger entry each, told by their amounts.
  const byAmount = new Map();
  for (const entry of ledger.filter((e) => e.kind === 'addition' || e.kind === 'stipend')) {
    // A payment is out of the funds: its entry's amount is the payment's, negated.
    const key = entry.kind === 'addition' ? `addition::${entry.amount}` : `stipend:${entry.reference}:${-entry.amount}`;
    assert.ok(!byAmount.has(key), `ledger entry ${entry.id} (${key}) is the only one of its change`);
    byAmount.set(key, entry);
  }
  const ledgerKey = (op) => op.kind === 'addition' ? `addition::${op.amount}` : `stipend:${people[op.member].id}:${op.amount}`;
  for (const op of books.filter((o) => o.kind === 'addition' || o.kind === 'stipend')) {
    found.set(op, byAmount.delete(ledgerKey(op)));
  }
  assert.deepEqual([...byAmount.values()], [], 'ledger entries of no change the test made');

  // Allocations: the row as asked, one ledger entry for it, and its stock changes (below).
  const nameOf = new Map(stock.map((item) => [item.item_id, item.item_name]));
  const allocationEntries = new Map(ledger.filter((e) => e.kind === 'allocation').map((e) => [e.reference, e]));
  const byEvent = new Map();
  for (const row of allocations) {
    assert.ok(!byEvent.has(row.event_name), `one allocation for ${row.event_name}`);
    byEvent.set(row.event_name, row);
    const entry = allocationEntries.get(`allocation ${row.id}`);
    assert.ok(entry, `allocation ${row.id} (${row.event_name}) has its ledger entry`);
    assert.equal(entry.amount, -Number(row.funds_allocated), `the ledger entry of ${row.event_name} is its amount`);
    allocationEntries.delete(`allocation ${row.id}`);
  }
  assert.deepEqual([...allocationEntries.values()], [], 'allocation ledger entries without their allocation');
  for (const op of books.filter((o) => o.kind === 'allocation')) {
    const row = byEvent.get(op.event);
    found.set(op, byEvent.delete(op.event));
    if (!row) continue;
    assert.equal(Number(row.funds_allocated), op.amount, `${op.event}: amount`);
    assert.deepEqual(row.items, op.ids.map((id) => nameOf.get(id)), `${op.event}: items`);
    assert.deepEqual(row.quantities, op.quantities, `${op.event}: quantities`);
  }
  assert.deepEqual([...byEvent.keys()], [], 'allocations of no change the test made');

  // Each item: its history chains from nothing to its stock; the planner's entries are exactly the
  // allocations' takings of it, the keeper's (after the first) exactly the quantity edits found.
  const edits = new Map(books.filter((o) => o.kind === 'quantity' && o.before !== undefined)
    .map((op) => [`${op.item}:${op.before}:${op.after}`, op]));
  const editsFound = new Set();
  for (const item of stock) {
    const entries = history.filter((h) => h.item_id === item.item_id);
    assert.ok(entries.length > 0, `${item.item_name} has its history`);
    let quantity = 0;
    for (const [k, entry] of entries.entries()) {
      assert.equal(entry.quantity_available_before, quantity, `${item.item_name}: history entry ${entry.id} follows the one before`);
      quantity = entry.quantity_available_after;
      if (k === 0) continue;
      if (entry.ename === NAMES.keeper) {
        const key = `${item.item_id}:${entry.quantity_available_before}:${entry.quantity_available_after}`;
        assert.ok(edits.has(key) && !editsFound.has(key), `${item.item_name}: history entry ${entry.id} is one edit the test made`);
        editsFound.add(key);
      } else {
        assert.equal(entry.ename, NAMES.planner, `${item.item_name}: history entry ${entry.id} is by the keeper or the planner`);
        assert.ok(entry.quantity_available_after < entry.quantity_available_before, `${item.item_name}: entry ${entry.id} takes stock`);
      }
    }
    assert.equal(item.quantity_available, quantity, `${item.item_name}: the stock is its last history entry`);
    const taken = entries.slice(1).filter((e) => e.ename === NAMES.planner);
    const takings = allocations.flatMap((row) => row.items.map((name, k) => [name, row.quantities[k]]))
      .filter(([name]) => name === item.item_name);
    assert.equal(taken.length, takings.length, `${item.item_name}: one history entry per allocation of it`);
    assert.equal(sum(taken, (e) => e.quantity_available_before - e.quantity_available_after), sum(takings, ([, q]) => q),
      `${item.item_name}: the history takes what the allocations took`);
  }
  for (const op of books.filter((o) => o.kind === 'quantity')) {
    found.set(op, editsFound.has(`${op.item}:${op.before}:${op.after}`));
  }

  // Stipends: what was paid (the ledger) less the withdrawals answered; the rest of the difference
  // must be a sum of unanswered withdrawals, each a power of two of STEP.
  for (const member of ['keeper', 'planner']) {
    const { stipends } = profiles.find((p) => p.id === people[member].id);
    const paid = -sum(ledger.filter((e) => e.kind === 'stipend' && e.reference === people[member].id), (e) => e.amount);
    const withdrawals = books.filter((op) => op.kind === 'withdrawal' && op.member === member);
    const known = paid - sum(withdrawals.filter((op) => expectOf(op) === 'present'), (op) => op.amount);
    const missing = known - stipends;
    assert.ok(missing >= 0 && missing % STEP === 0,
      `the ${member}'s stipend ${stipends} is what was paid, ${paid}, less whole withdrawals (${missing} short of the answered ones)`);
    let bits = BigInt(missing / STEP);
    for (const op of withdrawals.filter((o) => expectOf(o) === 'either')) {
      const bit = BigInt(op.amount / STEP);
      found.set(op, (bits & bit) !== 0n);
      bits &= ~bit;
    }
    for (const op of withdrawals.filter((o) => expectOf(o) !== 'either')) found.set(op, expectOf(op) === 'present');
    assert.equal(bits, 0n, `the ${member}'s stipend lacks ${missing}, which no set of unanswered withdrawals makes`);
  }

  for (const op of books) {
    assert.ok(found.has(op), `${op.ref} (${op.kind}) was looked for`);
    const expected = expectOf(op);
    if (expected !== 'either') {
      assert.equal(found.get(op) ? 'present' : 'absent', expected,
        `${op.ref} (${op.kind}), answered ${op.status ?? 'never'} ${op.answer ?? op.error ?? ''}`);
    }
  }
  return { funds: funds.total_funds, found };
}

/** Checks the books of the server serving now; what was found of each change is what it must be found as from then on. */
async function checkAndSettle() {
  const checked = await checkBooks(server);
  for (const op of books) op.expect = checked.found.get(op) ? 'present' : 'absent';
  return checked;
}

describe('a crash in the middle of money and stock changes', { timeout: 560000 }, () => {
  before(async () => {
    await serve('crash');
    for (const who of ['admin', 'keeper', 'planner']) await signUp(who);
    adminCommand('user', 'make-admin', people.admin.email);
    adminCommand('user', 'grant-staff', people.keeper.email);
    adminCommand('user', 'grant-staff', people.planner.email);
    adminCommand('funds', 'set', String(START_FUNDS));
    fundsSets++;
    for (const name of ITEMS) {
      const r = await rpc('keeper', 'add_item', { p_item_name: name, p_quantity: START_STOCK, p_item_image: 'inventory/item.png', p_edited_at: null });
      assert.equal(r.status, 200, r.text);
      items.push({ item_id: r.body.item_id, item_name: r.body.item_name });
    }
    for (const member of ['keeper', 'planner']) {
      const op = { round: 0, kind: 'stipend', ref: `first stipend of the ${member}`, member, amount: START_STIPEND };
      op.run = () => rpc('admin', 'add_stipend', { p_user_id: people[member].id, p_amount: op.amount });
      await perform(op);
      assert.equal(op.status, 200, op.answer);
    }
    await checkAndSettle();
  });

  after(async () => {
    for (const backend of backends) await backend.stop();
    for (const folder of [dataDir, restoredDir]) {
      try {
        execFileSync(bin, ['destroy', '--data', folder], { stdio: 'ignore' });
      } catch {
        // never made
      }
    }
    rmSync(root, { recursive: true, force: true });
  });

  let backup;
  const crashes = [
    { name: 'the server alone, a backup under way', cluster: false, backup: true },
    { name: 'the server and its PostgreSQL', cluster: true },
  ];
  for (const [round, crash] of crashes.entries()) {
    test(`killing ${crash.name}: every answered change kept, each other one whole or not at all`, async (t) => {
      const killed = server;
      const ops = plan(round + 1);
      let answered = 0;
      let clusterKilled = 0;
      let failedToKill;
      const backUp = () => {
        if (crash.backup && !backup) backup = { round: round + 1, ...startBackup() };
      };
      let killedAlready = false;
      const killNow = () => {
        if (killedAlready) return;
        killedAlready = true;
        try {
          process.kill(killed.pid, 'SIGKILL');
          if (crash.cluster) clusterKilled = killCluster(dataDir);
        } catch (error) {
          failedToKill = error;
        }
      };
      const crashed = () => {
        if (++answered === BACKUP_AFTER) backUp();
        if (answered === KILL_AFTER) killNow();
      };
      const held = await holdFunds(dataDir);
      const settled = Promise.all(ops.map((op) => perform(op, crashed)));
      await sleep(HOLD_MS);
      // A slow machine answers fewer changes while the funds are held: the crash still comes before
      // the changes waiting on them can finish.
      backUp();
      killNow();
      await held.release();
      await settled;
      if (failedToKill) throw failedToKill;
      // Done before the next start, which stops the PostgreSQL the killed server left.
      if (crash.backup) assert.equal(await backup.done, 0, `the backup: ${backup.output()}`);
      assert.deepEqual(await killed.exited, { code: null, signal: 'SIGKILL' }, 'the server was killed');
      if (crash.cluster) {
        assert.ok(clusterKilled > 1, `the postmaster and its children were killed (${clusterKilled})`);
        assert.deepEqual(clusterProcesses(dataDir), [], 'nothing of the cluster runs');
      }
      const count = (expect) => ops.filter((op) => op.expect === expect).length;
      t.diagnostic(`answered 2xx: ${count('present')}, refused: ${count('absent')}, unanswered: ${count('either')}`);
      assert.ok(count('either') > 0, 'the crash came while changes were under way');
      assert.deepEqual(ops.filter((op) => op.status >= 500).map((op) => `${op.ref}: ${op.status} ${op.answer}`), [],
        'no change failed before the crash');

      const serverLog = path.join(path.dirname(pgdataOf(dataDir)), 'server.log');
      const logBefore = existsSync(serverLog) ? statSync(serverLog).size : 0;
      await serve(`crash-${round + 1}`);
      if (crash.cluster) {
        const written = readFileSync(serverLog).subarray(logBefore).toString('utf8');
        assert.match(written, /not properly shut down; automatic recovery in progress/, 'PostgreSQL recovered from its WAL');
      }
      const unanswered = ops.filter((op) => op.expect === 'either');
      const { found } = await checkAndSettle();
      t.diagnostic(`of the unanswered, made whole: ${unanswered.filter((op) => found.get(op)).length}, not at all: ${unanswered.filter((op) => !found.get(op)).length}`);
    });
  }

  test('the restarted server makes new changes, and keeps its books', async () => {
    const { funds } = await checkAndSettle();
    const ops = [
      { round: crashes.length + 1, kind: 'allocation', ref: 'after the crashes: allocation', event: 'Feast after the crashes', amount: 777, ids: [items[0].item_id, items[2].item_id], quantities: [2, 3] },
      { round: crashes.length + 1, kind: 'addition', ref: 'after the crashes: addition', amount: 5_000_000 },
    ];
    ops[0].run = () => rpc('planner', 'allocate', {
      p_event_name: ops[0].event, p_amount: 777, p_date: '2027-04-01T10:00:00', p_item_ids: ops[0].ids,
      p_quantities: ops[0].quantities, p_now: null,
    });
    ops[1].run = () => rpc('admin', 'add_church_funds', { p_amount: 5_000_000 });
    for (const op of ops) {
      await perform(op);
      assert.equal(op.status, 200, `${op.ref}: ${op.answer}`);
    }
    const after = await checkAndSettle();
    assert.equal(after.funds, funds - 777 + 5_000_000, 'the funds changed by exactly the new changes');
  });

  test('the backup taken under load, restored and served, holds what was answered before it began', async (t) => {
    assert.ok(backup, 'a backup was taken');
    const restored = spawnSync(bin, ['restore', '--data', restoredDir, '--input', backup.file, '--migrations', parishMigrations],
      { encoding: 'utf8' });
    assert.equal(restored.status, 0, `restore: ${restored.stdout}${restored.stderr}`);
    const copy = await startOwnBackend('restored', serveArgs, { dataDir: restoredDir, parishSchema: true, unsafeFast: false });
    backends.push(copy);
    // Every change answered before the backup began, none that the server itself does not hold
    // (its PostgreSQL outlived the kill, so nothing the backup saw was lost), none made later.
    const expectOf = (op) => {
      if (op.round < backup.round) return op.expect;
      if (op.round > backup.round || op.expect === 'absent') return 'absent';
      return op.answeredAt < backup.startedAt && op.status < 300 ? 'present' : 'either';
    };
    const { found } = await checkBooks(copy, expectOf);
    const undecided = books.filter((op) => expectOf(op) === 'either');
    t.diagnostic(`of the changes under way as the backup was taken, in it: ${undecided.filter((op) => found.get(op)).length}, not: ${undecided.filter((op) => !found.get(op)).length}`);
  });
});
