// Single-row reads through /rest/v1 against PostgreSQL driven directly, on the same cluster
// in the same run:
//   rest       GET /rest/v1/inventory?item_id=eq.<random>&select=* as a staff member, row-level
//              security on (the policy calls app_private.is_staff()), keep-alive, driven by wrk;
//   pgbench-S  pgbench -S (simple protocol) as superuser, in a database of its own;
//   pipelined  pgbench running, as the API login role, the very statements the backend sends
//              for such a request, pipelined and prepared: the most this design can give.
//
//   node bench/rest_throughput.mjs [--seconds 10] [--rounds 2] [--threads N] [--unsafe-fast]
//                                  [--concurrency 1,8,32] [--sources rest,pgbench-S,pipelined]
//
// Sources take turns at each concurrency (1, 8, 32); each further round reverses their
// order, so a drifting machine affects all alike. Also reported: CPU per request of the
// server, PostgreSQL and the load generator. Reports figures only; it never fails a build.

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend } from './lib/backend.mjs';
import { flag, option } from './lib/args.mjs';
import { backendProcesses, clusterSeconds, machineSeconds, processSeconds, runMeasured } from './lib/cpu.mjs';
import { summary } from './lib/report.mjs';
import { newUser, psql, socketDir } from '../tests/backend/realtime_wire.mjs';
import { call, loadBackend } from '../tests/conformance/backend.mjs';

const seconds = Number(option('--seconds', 10));
const rounds = Number(option('--rounds', 2));
const ROWS = 10000;
const CONCURRENCY = option('--concurrency', '1,8,32').split(',').map(Number);
// wrk and pgbench get the same number of threads: one for a single connection, else two,
// one per core (on two shared cores, -t1 and -t2 measured the same within the noise).
const threadsFor = (c) => Number(option('--threads', c < 8 ? 1 : 2));

const backend = await startBackend({ schema: 'parish', unsafeFast: flag('--unsafe-fast') });
const work = mkdtempSync(path.join(tmpdir(), 'vellmoor-rest-bench-'));
try {
  await main();
} finally {
  rmSync(work, { recursive: true, force: true });
  await backend.stop();
}

async function main() {
  const { apiUrl, anonKey } = loadBackend();
  const host = new URL(apiUrl).host;
  const socket = ['-h', socketDir(), '-p', '5432'];

  psql(`insert into public.inventory (item_name, quantity_available, item_image, ename, edited_at)
        select 'Bench item ' || g, 100, 'bench/item.png', 'Bench', localtimestamp
          from generate_series(1, ${ROWS} - (select count(*) from public.inventory)) g`);
  psql('vacuum analyze public.inventory'); // as pgbench -i does for its tables: hint bits set, statistics known
  const [lo, hi] = psql('select min(item_id), max(item_id) from public.inventory').trim().split('|').map(Number);
  const staff = await newUser('bench-staff');
  psql(`update public.profiles set permission = 'granted' where id = '${staff.id}'`);
  const headers = { apikey: anonKey, authorization: `Bearer ${staff.token}`, host };
  const probe = await call('GET', `/rest/v1/inventory?item_id=eq.${lo}&select=*`, { headers });
  if (probe.status !== 200 || probe.body?.length !== 1) throw new Error(`staff read failed: ${probe.status} ${probe.text}`);

  // The statement the backend built for that read, as its session last ran it.
  const read = psql(`select query from pg_stat_activity where usename = 'authenticator' and query like 'with pgrst_source%inventory%' limit 1`).trim();
  if (!read.includes('$1')) throw new Error(`the backend's read statement was not found: ${read}`);

  psql('set client_min_messages = warning', 'drop database if exists bench_pgbench', 'create database bench_pgbench');
  const init = await runMeasured('pgbench', ['-i', '-q', '-s', '1', ...socket, '-U', 'postgres', 'bench_pgbench']);
  if (init.code !== 0) throw new Error(`pgbench -i failed: ${init.stderr}`);

  writeFileSync(path.join(work, 'rest.lua'), `
wrk.headers["apikey"] = ${JSON.stringify(headers.apikey)}
wrk.headers["Authorization"] = ${JSON.stringify(headers.authorization)}
wrk.headers["Host"] = ${JSON.stringify(host)}
function init(args) math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16)) end
function request()
  return wrk.format("GET", "/rest/v1/inventory?item_id=eq." .. math.random(${lo}, ${hi}) .. "&select=*")
end
`);
  // What RestService::run sends for that read, in one pipeline (one implicit transaction);
  // the values are those the backend derives from the request above.
  const claims = Buffer.from(staff.token.split('.')[1], 'base64url').toString();
  const variables = { role: 'authenticated', claims, method: 'GET', path: '/rest/v1/inventory', headers: JSON.stringify(headers), timeout: '8s' };
  const statements = [
    `select set_config('search_path', '"public", "extensions"', true), set_config('role', :role, true), set_config('request.jwt.claims', :claims, true), set_config('request.method', :method, true), set_config('request.path', :path, true), set_config('request.headers', :headers, true), set_config('request.cookies', '{}', true), set_config('statement_timeout', :timeout, true)`,
    `select set_config('transaction_read_only', 'on', true)`,
    read.replace(/\$1\b/, ':id'),
  ];
  writeFileSync(path.join(work, 'pipelined.sql'), [`\\set id random(${lo}, ${hi})`, '\\startpipeline', ...statements.map((s) => `${s};`), '\\endpipeline', ''].join('\n'));
  // The same statements once through psql, as one transaction: they must find the row.
  const literal = (v) => `'${String(v).replaceAll("'", "''")}'`;
  const once = statements.join('; ').replace(/(?<!:):(\w+)/g, (m, name) => (name === 'id' ? String(lo) : name in variables ? literal(variables[name]) : m));
  const found = psql(once).trim().split('\n').at(-1);
  if (!found.startsWith('1|')) throw new Error(`the pipelined statements do not read the row as the backend does: ${found}`);

  const all = {
    rest: (c) => ['wrk', ['-t', String(threadsFor(c)), '-c', String(c), '-d', `${seconds}s`, '--latency', '-s', path.join(work, 'rest.lua'), apiUrl]],
    'pgbench-S': (c) => ['pgbench', ['-n', '-S', '-c', String(c), '-j', String(threadsFor(c)), '-T', String(seconds), ...socket, '-U', 'postgres', 'bench_pgbench']],
    pipelined: (c) => ['pgbench', ['-n', '-M', 'prepared', '-f', path.join(work, 'pipelined.sql'), '-c', String(c), '-j', String(threadsFor(c)), '-T', String(seconds),
      ...Object.entries(variables).flatMap(([k, v]) => ['-D', `${k}=${v}`]), ...socket, '-U', 'authenticator', 'postgres']],
  };
  const sources = Object.fromEntries(option('--sources', Object.keys(all).join(',')).split(',').map((name) => [name, all[name]]));
  const { server: serverPid, postmaster } = backendProcesses(backend);

  console.log(`rest_throughput: ${ROWS} rows, ids ${lo}..${hi}; ${seconds} s per run, ${rounds} round(s); load threads ${CONCURRENCY.map((c) => `c=${c}:${threadsFor(c)}`).join(' ')}`);
  console.log(`machine: ${cpus().length} cores; load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const results = {}; // results[c][source] = [rate per round]
  for (let round = 0; round < rounds; round++) {
    for (const c of CONCURRENCY) {
      const order = round % 2 === 0 ? Object.keys(sources) : Object.keys(sources).reverse();
      for (const name of order) {
        const [command, commandArgs] = sources[name](c);
        const before = { server: serverPid ? processSeconds(serverPid) : NaN, pg: clusterSeconds(postmaster), machine: machineSeconds() };
        const run = await runMeasured(command, commandArgs);
        await new Promise((r) => setTimeout(r, 200)); // the postmaster reaps the sessions that ended
        if (run.code !== 0) throw new Error(`${name} c=${c} failed: ${run.stderr}${run.stdout}`);
        const m = machineSeconds();
        const cpu = { server: (serverPid ? processSeconds(serverPid) : NaN) - before.server, pg: clusterSeconds(postmaster) - before.pg, client: run.seconds, busy: m.busy - before.machine.busy, total: m.total - before.machine.total };
        const figures = name === 'rest' ? wrkFigures(run.stdout) : pgbenchFigures(run.stdout);
        const done = figures.rate * seconds;
        const us = (s) => ((s / done) * 1e6).toFixed(0);
        const other = cpu.busy - cpu.pg - cpu.client - (name === 'rest' ? cpu.server : 0);
        console.log(`round ${round + 1} c=${String(c).padEnd(2)} ${name.padEnd(9)} ${figures.rate.toFixed(0).padStart(6)}/s  p99 ${figures.p99}  ` +
          `CPU us/req: ${name === 'rest' ? `server ${us(cpu.server)}, ` : ''}postgres ${us(cpu.pg)}, ${command} ${us(cpu.client)}, other ${us(other)}; ` +
          `machine busy ${((cpu.busy / cpu.total) * 100).toFixed(0)}%${figures.errors ? `  ERRORS ${figures.errors}` : ''}`);
        ((results[c] ??= {})[name] ??= []).push(figures.rate);
      }
    }
  }

  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  for (const c of CONCURRENCY) {
    const [rest, plain, pipelined] = ['rest', 'pgbench-S', 'pipelined'].map((s) => mean(results[c][s] ?? [NaN]));
    const share = (x) => `${((rest / x) * 100).toFixed(0)}%`;
    console.log(`c=${c}: REST ${rest.toFixed(0)} req/s; pgbench -S ${plain.toFixed(0)} tps (REST ${share(plain)}); pipelined ${pipelined.toFixed(0)} tps (REST ${share(pipelined)})`);
    summary('rest_throughput', `REST req/s vs pgbench -S, c=${c}`, rest.toFixed(0), c === 8 ? '≥ 75% of pgbench -S' : '', `${plain.toFixed(0)} tps`, share(plain));
    summary('rest_throughput', `REST req/s vs same SQL pipelined, c=${c}`, rest.toFixed(0), '', `${pipelined.toFixed(0)} tps`, share(pipelined));
  }
}

function wrkFigures(text) {
  const rate = Number(/Requests\/sec:\s+([\d.]+)/.exec(text)?.[1]);
  const max = /Latency\s+\S+\s+\S+\s+(\S+)/.exec(text)?.[1] ?? '?';
  const p99 = `${/^\s+99%\s+(\S+)/m.exec(text)?.[1] ?? '?'} (max ${max})`;
  const errors = [/Non-2xx or 3xx responses: (\d+)/, /Socket errors: (.*)/].map((re) => re.exec(text)?.[1]).filter(Boolean).join('; ');
  if (!rate) throw new Error(`unreadable wrk output:\n${text}`);
  return { rate, p99, errors };
}

function pgbenchFigures(text) {
  const rate = Number(/tps = ([\d.]+) \(without initial connection time\)/.exec(text)?.[1]);
  const latency = /latency average = ([\d.]+ ms)/.exec(text)?.[1] ?? '?';
  const failed = Number(/number of failed transactions: (\d+)/.exec(text)?.[1] ?? 0);
  if (!rate) throw new Error(`unreadable pgbench output:\n${text}`);
  return { rate, p99: `(avg ${latency})`, errors: failed ? `${failed} failed` : '' };
}
