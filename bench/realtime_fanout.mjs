// Commit -> frame latency of postgres_changes fanned out to many subscribers under row-level
// security: N sockets, each signed in as a different staff member, watch public.inventory
// (readable by staff only) while a writer commits changes at a fixed rate.
//
//   node bench/realtime_fanout.mjs [--subscribers 1,100,500] [--seconds 30] [--rate 64]
//
// The writer calls add_item through /rest/v1/rpc as a staff member, open loop: each call
// leaves on its schedule whether or not the previous one has answered, so the rate holds
// however slow the server gets, and no call depends on another. It runs on a worker thread,
// so the moment a commit's reply arrives is stamped without waiting behind the subscribers'
// frames on the main thread. The quantity written is the change's sequence number, which is
// how a frame is matched to its commit. Every socket lives in this one process; the CPU of
// client, backend, PostgreSQL and the whole machine is printed, so a run starved by other
// load or bound by its own client shows itself. Reports figures only; it never fails a build.

import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { restHeaders, startBackend } from './lib/backend.mjs';
import { option } from './lib/args.mjs';
import { percentile, summary, ms } from './lib/report.mjs';
import { backendProcesses, clusterSeconds, machineSeconds, processSeconds } from './lib/cpu.mjs';
import { call, loadBackend, sleep } from '../tests/conformance/backend.mjs';
import { RawSocket, newUser, psql } from '../tests/backend/realtime_wire.mjs';

const NAME = 'realtime_fanout';
const TOPIC = 'realtime:fanout';
// Shared by both threads: each has its own performance.timeOrigin.
const now = () => performance.timeOrigin + performance.now();

// The writer thread: answers each {first, count, rate} with the reply time of every commit.
function writer() {
  const { apiUrl } = loadBackend();
  const headers = restHeaders(workerData.token);
  const ready = (async () => {
    // fetch loads and compiles its machinery on first use: not on the first run's clock.
    for (let i = 0; i < 20; i++) await (await fetch(`${apiUrl}/rest/v1/inventory?select=item_id&limit=1`, { headers })).text();
  })();
  parentPort.on('message', async ({ first, count, rate }) => {
    await ready;
    const commits = new Float64Array(count).fill(NaN);
    const failures = [];
    const pending = [];
    let lateMax = 0;
    const start = now() + 20;
    for (let i = 0; i < count; i++) {
      const due = start + (i * 1000) / rate;
      if (due - now() > 1) await sleep(due - now());
      lateMax = Math.max(lateMax, now() - due);
      const seq = first + i;
      const body = JSON.stringify({ p_item_name: `Fanout ${seq}`, p_quantity: seq, p_item_image: 'fanout.png', p_edited_at: null });
      pending.push(fetch(`${apiUrl}/rest/v1/rpc/add_item`, { method: 'POST', headers, body }).then(async (res) => {
        const at = now();
        const text = await res.text();
        if (res.status === 200) commits[i] = at;
        else failures.push(`${res.status} ${text.slice(0, 200)}`);
      }, (error) => failures.push(error.message)));
    }
    await Promise.all(pending);
    parentPort.postMessage({ commits, failures, lateMax, sent: now() - start });
  });
}

async function inBatches(count, size, task) {
  const results = [];
  for (let at = 0; at < count; at += size) {
    const batch = Array.from({ length: Math.min(size, count - at) }, (_, k) => task(at + k));
    results.push(...(await Promise.all(batch)));
  }
  return results;
}

// Subscribers 0..n-1 of `users`, each joined on its own socket; frames are stamped into `arrivals`.
async function subscribe(users, n, run) {
  const changes = [{ event: 'INSERT', schema: 'public', table: 'inventory' }];
  return inBatches(n, 50, async (s) => {
    const socket = new RawSocket({
      onText: (text) => {
        if (!text.includes('"postgres_changes",{')) return false; // the event, not a join reply's list
        const at = text.indexOf('"quantity_available":');
        run.record(s, parseInt(text.slice(at + 21, at + 32), 10), now());
        return true;
      },
    });
    await socket.opened;
    socket.heartbeat();
    await socket.join(TOPIC, changes, users[s].token);
    const system = await socket.system(TOPIC, 15000);
    if (system.payload.status !== 'ok') throw new Error(`subscriber ${s} not subscribed: ${JSON.stringify(system.payload)}`);
    return socket;
  });
}

async function measure({ users, n, first, count, rate, writerThread, server }) {
  const arrivals = new Float64Array(n * count);
  let received = 0, duplicates = 0, strays = 0;
  const run = {
    record(s, seq, at) {
      const i = seq - first;
      if (!(i >= 0 && i < count)) return void strays++;
      if (arrivals[s * count + i]) return void duplicates++;
      arrivals[s * count + i] = at;
      received++;
    },
  };
  const sockets = await subscribe(users, n, run);
  const cpu = () => ({ client: process.cpuUsage(), loop: performance.eventLoopUtilization(), server: processSeconds(server.pid),
    pg: clusterSeconds(server.postmaster), machine: machineSeconds(), wall: now() / 1000 });
  const before = cpu();
  writerThread.postMessage({ first, count, rate });
  const writes = await new Promise((resolve) => writerThread.once('message', resolve));
  const committed = writes.commits.reduce((k, t) => k + (Number.isNaN(t) ? 0 : 1), 0);
  const expected = n * committed;
  // Late frames are waited for while they keep coming; lost ones, a few seconds.
  for (let seen = -1, quiet = now(); received < expected && now() - quiet < 5000; await sleep(20)) {
    if (received !== seen) [seen, quiet] = [received, now()];
  }
  const after = cpu(), wall = after.wall - before.wall;
  const usage = {
    client: (after.client.user - before.client.user + after.client.system - before.client.system) / 1e6 / wall,
    loop: performance.eventLoopUtilization(after.loop, before.loop).utilization,
    server: (after.server - before.server) / wall,
    pg: (after.pg - before.pg) / wall,
    machine: (after.machine.busy - before.machine.busy) / wall,
    cores: (after.machine.total - before.machine.total) / wall,
  };
  for (const socket of sockets) socket.close();
  await Promise.all(sockets.map((socket) => socket.closed));

  const samples = new Float64Array(received);
  let k = 0, early = 0;
  for (let s = 0; s < n; s++) {
    for (let i = 0; i < count; i++) {
      const at = arrivals[s * count + i];
      if (!at || Number.isNaN(writes.commits[i])) continue;
      const latency = at - writes.commits[i];
      if (latency < 0) early++;
      samples[k++] = Math.max(0, latency);
    }
  }
  const sorted = samples.subarray(0, k).sort();
  return {
    n, rate, committed, expected, delivered: k, duplicates, strays, early, sorted, writes, usage,
  };
}

function report(r) {
  const [p50, p95, p99] = [50, 95, 99].map((p) => percentile(r.sorted, p));
  const max = r.sorted.length ? r.sorted[r.sorted.length - 1] : NaN;
  const label = `${r.n} subscriber${r.n === 1 ? '' : 's'}, ${r.rate} changes/s`;
  console.log(`${label}: delivered ${r.delivered}/${r.expected} frames (${r.duplicates} duplicate, ${r.strays} stray), ` +
    `commit→frame p50 ${ms(p50)}, p95 ${ms(p95)}, p99 ${ms(p99)}, max ${ms(max)}`);
  console.log(`  writer: ${r.committed} of ${r.writes.commits.length} changes committed in ${(r.writes.sent / 1000).toFixed(1)} s, ` +
    `${r.writes.failures.length} failed${r.writes.failures.length ? ` (${r.writes.failures[0]})` : ''}, latest send ${ms(r.writes.lateMax)} behind schedule; ` +
    `${r.early} frames arrived before their commit's reply`);
  const u = r.usage, pct = (x) => `${(100 * x).toFixed(0)}%`;
  console.log(`  CPU in cores over the run: backend ${pct(u.server)}, PostgreSQL ${pct(u.pg)}, this client ${pct(u.client)} ` +
    `(main thread busy ${pct(u.loop)}); the whole machine ${pct(u.machine)} of ${u.cores.toFixed(0)} cores`);
  const reference = r.n === 500 && r.rate === 64;
  summary(NAME, `${label}: p95 commit→frame`, ms(p95), '≤ 50 ms',
    reference ? '238 ms (hosted Supabase, 500 clients)' : '', reference ? `${(p95 / 238).toFixed(2)}×` : '');
  summary(NAME, `${label}: frames delivered`, `${r.delivered}/${r.expected}`, 'all', '', '');
}

async function main() {
  const sizes = option('--subscribers', '1,100,500').split(',').map(Number);
  const seconds = Number(option('--seconds', 30));
  const rate = Number(option('--rate', 64));
  const backend = await startBackend({ schema: 'parish' });
  let writerThread;
  try {
    const { server: pid, postmaster } = backendProcesses(backend);
    const server = { pid, postmaster };
    console.log(`backend pid ${server.pid}, PostgreSQL pid ${server.postmaster}; ${Math.max(...sizes)} staff subscribers, ${rate} changes/s for ${seconds} s per run`);
    const users = await inBatches(Math.max(...sizes) + 1, 8, () => newUser('fanout'));
    const author = users.pop();
    // Analysed at once, as a long-lived profiles table would be: until autovacuum gets to it,
    // the policy's lookup runs on a plan made without statistics, ten times slower per check.
    psql(`update public.profiles set permission = 'granted' where id = any('{${[...users, author].map((u) => u.id).join(',')}}'::uuid[])`,
      'analyze public.profiles');
    // Staff-ness lives in profiles, not in the token: sign-up tokens must already act as staff.
    const added = await call('POST', '/rest/v1/rpc/add_item', { headers: restHeaders(author.token),
      body: { p_item_name: 'Fanout 0', p_quantity: 0, p_item_image: 'fanout.png', p_edited_at: null } });
    const seen = await call('GET', `/rest/v1/inventory?select=item_id&item_id=eq.${added.body?.item_id}`, { headers: restHeaders(users[0].token) });
    if (added.status !== 200 || seen.body?.length !== 1) throw new Error(`sign-up tokens do not act as staff: ${added.text} ${seen.text}`);

    writerThread = new Worker(new URL(import.meta.url), { workerData: { token: author.token } });
    let first = 1;
    for (const n of sizes) {
      const count = Math.round(seconds * rate);
      report(await measure({ users, n, first, count, rate, writerThread, server }));
      first += count;
    }
  } catch (error) {
    console.log(`measurement failed: ${error.stack ?? error.message}`);
  } finally {
    await writerThread?.terminate();
    await backend.stop();
  }
}

if (isMainThread) {
  await main();
  process.exit(0);
} else {
  writer();
}
