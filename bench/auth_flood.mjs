// REST latency while a flood of wrong-password sign-ins runs: a member's single-row read, one at
// a time, first on a quiet backend and then while 200 clients keep sending wrong passwords
// (bcrypt, cost 10, each). The rate limits are raised, so every sign-in reaches the hash.
//
//   node bench/auth_flood.mjs [--seconds 10] [--clients 200]
//
// With VELLMOOR_BENCH_DATA set, a running backend is measured instead (e.g. another build).
// Reports figures only; it never fails a build.

import http from 'node:http';
import { startBackend, restHeaders } from './lib/backend.mjs';
import { option } from './lib/args.mjs';
import { ms, percentile, summary } from './lib/report.mjs';
import { newUser } from '../tests/backend/realtime_wire.mjs';
import { loadBackend } from '../tests/conformance/backend.mjs';

const seconds = Number(option('--seconds', 10));
const clients = Number(option('--clients', 200));
const NAME = 'auth_flood';

const backend = await startBackend({ schema: 'parish' });
try {
  await main();
} finally {
  await backend.stop();
}

/** One request on `agent`; resolves with the status once the body is read. */
function request(agent, method, url, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, agent, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Latencies in ms of reads sent one after another until `until()` is true. */
async function readLatencies(url, headers, until) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const latencies = [];
  const statuses = new Map();
  while (!until()) {
    const started = process.hrtime.bigint();
    const status = await request(agent, 'GET', url, headers);
    latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
    statuses.set(status, (statuses.get(status) ?? 0) + 1);
  }
  agent.destroy();
  return { latencies: latencies.sort((a, b) => a - b), statuses };
}

function report(label, { latencies, statuses }) {
  summary(NAME, `${label}: REST read p50`, ms(percentile(latencies, 50)));
  summary(NAME, `${label}: REST read p95`, ms(percentile(latencies, 95)));
  summary(NAME, `${label}: REST read max`, ms(latencies[latencies.length - 1]));
  summary(NAME, `${label}: REST reads (status: count)`, [...statuses].map(([s, n]) => `${s}: ${n}`).join(', '));
}

async function main() {
  const { apiUrl, anonKey } = loadBackend();
  const member = await newUser('flood');
  const readUrl = `${apiUrl}/rest/v1/profiles?id=eq.${member.id}&select=*`;
  const readHeaders = restHeaders(member.token);

  const quietUntil = Date.now() + 3000;
  report('quiet', await readLatencies(readUrl, readHeaders, () => Date.now() > quietUntil));

  let stop = false;
  const signIns = new Map();
  const body = JSON.stringify({ email: 'flood@vellmoor.test', password: 'not-the-password' });
  const signInHeaders = { apikey: anonKey, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) };
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  const flood = Array.from({ length: clients }, async () => {
    while (!stop) {
      let status;
      try {
        status = await request(agent, 'POST', `${apiUrl}/auth/v1/token?grant_type=password`, signInHeaders, body);
      } catch (error) {
        status = error.code;
      }
      signIns.set(status, (signIns.get(status) ?? 0) + 1);
    }
  });
  await new Promise((resolve) => setTimeout(resolve, 1000)); // every client's first sign-in is queued
  const floodUntil = Date.now() + seconds * 1000;
  const during = await readLatencies(readUrl, readHeaders, () => Date.now() > floodUntil);
  stop = true;
  await Promise.all(flood);
  agent.destroy();
  report(`${clients} sign-ins running`, during);
  const answered = [...signIns.values()].reduce((a, b) => a + b, 0);
  summary(NAME, `${clients} sign-ins running: sign-in answers (status: count)`,
    [...signIns].map(([s, n]) => `${s}: ${n}`).join(', '));
  summary(NAME, `${clients} sign-ins running: sign-ins/s`, (answered / (seconds + 1)).toFixed(1));
}
