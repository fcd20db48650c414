// Helpers for the realtime suites: a raw Phoenix socket, users, and row changes made
// through the REST service (or, where that answers no route, through psql as superuser).

import { createHash } from 'node:crypto';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import WebSocket from '../conformance/node_modules/ws/wrapper.mjs';
import { call, loadBackend, nowSeconds, signHs256, strongPassword, uniqueEmail } from '../conformance/backend.mjs';

export { WebSocket };

export function serviceKey() {
  const { jwtSecret } = loadBackend();
  return signHs256({ iss: 'supabase', role: 'service_role', iat: nowSeconds(), exp: nowSeconds() + 3600 }, jwtSecret);
}

/** Signs up a fresh user; returns {id, token}. */
export async function newUser(tag = 'rt') {
  const { anonKey } = loadBackend();
  const res = await call('POST', '/auth/v1/signup', {
    headers: { apikey: anonKey, Authorization: `Bearer ${anonKey}`, 'Content-Type': 'application/json' },
    body: { email: uniqueEmail(tag), password: strongPassword() },
  });
  if (res.status !== 200 || !res.body?.access_token) throw new Error(`sign-up failed: ${res.status} ${res.text}`);
  return { id: res.body.user.id, token: res.body.access_token };
}

/** The folder of the cluster's Unix socket, for clients that connect as superuser. */
export function socketDir() {
  return socketDirOf(loadBackend().dataDir);
}

/** The socket folder of the cluster serving `dataDir`. */
export function socketDirOf(dataDir) {
  const located = path.join(dataDir, 'cluster-location');
  const clusterDir = existsSync(located) ? readFileSync(located, 'utf8').trim() : path.join(path.resolve(dataDir), 'postgres');
  const inside = path.join(clusterDir, 'socket');
  if (path.join(inside, '.s.PGSQL.5432').length <= 107) return inside;
  return `/tmp/vellmoor-pg-${createHash('sha256').update(clusterDir).digest('hex').slice(0, 16)}`;
}

function sqlLiteral(value) {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return `'${text.replaceAll("'", "''")}'`;
}

function psqlArgs(statements, dir = socketDir()) {
  return ['-qAtX', '-v', 'ON_ERROR_STOP=1', `host=${dir} user=postgres dbname=postgres`, ...statements.flatMap((sql) => ['-c', sql])];
}

/** psql as superuser on the cluster of a backend of the test's own. */
export function psqlIn(dataDir, ...statements) {
  return execFileSync('psql', psqlArgs(statements, socketDirOf(dataDir)), { encoding: 'utf8' });
}

/** Runs each statement, one transaction each, as superuser; returns what psql printed. */
export function psql(...statements) {
  return execFileSync('psql', psqlArgs(statements), { encoding: 'utf8' });
}

/** psql without blocking: resolves with {stdout, stderr} once the session has ended. */
export function psqlAsync(...statements) {
  return new Promise((resolve, reject) => {
    execFile('psql', psqlArgs(statements), { encoding: 'utf8' }, (error, stdout, stderr) =>
      error ? reject(new Error(`${error.message}${stderr}`)) : resolve({ stdout, stderr }));
  });
}

function eqFilters(match) {
  return Object.entries(match).map(([k, v]) => `${k}=eq.${encodeURIComponent(v)}`).join('&');
}

/**
 * Changes rows as `token`'s user: through /rest/v1 when it exists, else as superuser.
 * insert returns the inserted rows.
 */
export async function rest(token, method, table, { row, match = {} } = {}) {
  const { anonKey } = loadBackend();
  const headers = { apikey: anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Prefer: 'return=representation' };
  const query = method === 'POST' ? '' : `?${eqFilters(match)}`;
  const res = await call(method, `/rest/v1/${table}${query}`, { headers, body: row });
  if (res.status === 404 && /no Route matched/.test(res.text)) return viaPsql(token, method, table, { row, match });
  if (res.status >= 300) throw new Error(`${method} ${table}: ${res.status} ${res.text}`);
  return res.body;
}

function viaPsql(token, method, table, { row, match }) {
  const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
  const where = Object.entries(match).map(([k, v]) => `"${k}" = ${sqlLiteral(v)}`).join(' and ') || 'true';
  let sql;
  if (method === 'POST') {
    const cols = Object.keys(row);
    if (table === 'fixture_notes' && !cols.includes('owner')) {
      cols.push('owner');
      row = { ...row, owner: claims.sub };
    }
    sql = `insert into public.${table} (${cols.map((c) => `"${c}"`).join(',')}) values (${cols.map((c) => sqlLiteral(row[c])).join(',')}) returning row_to_json(${table})`;
  } else if (method === 'PATCH') {
    sql = `update public.${table} set ${Object.entries(row).map(([k, v]) => `"${k}" = ${sqlLiteral(v)}`).join(',')} where ${where} returning row_to_json(${table})`;
  } else {
    sql = `delete from public.${table} where ${where} returning row_to_json(${table})`;
  }
  return psql(sql).trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

/**
 * A raw realtime socket that records every frame it receives, decoded to objects. `onText`, when
 * given, sees each frame's text first; a frame it returns true for is neither decoded nor kept,
 * which keeps hundreds of busy sockets in one process cheap.
 */
export class RawSocket {
  constructor({ vsn = '2.0.0', apikey, onText } = {}) {
    const { apiUrl, anonKey } = loadBackend();
    this.vsn = vsn;
    this.frames = [];
    this.waiters = [];
    this.ref = 0;
    this.ws = new WebSocket(`${apiUrl.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${apikey ?? anonKey}&vsn=${vsn}`);
    this.closed = new Promise((resolve) => this.ws.on('close', (code, reason) => resolve({ code, reason: String(reason) })));
    this.ws.on('message', (data) => {
      const text = String(data);
      if (onText?.(text)) return;
      const raw = JSON.parse(text);
      const frame = Array.isArray(raw)
        ? { join_ref: raw[0], ref: raw[1], topic: raw[2], event: raw[3], payload: raw[4] }
        : raw;
      this.frames.push(frame);
      for (const w of [...this.waiters]) if (w.match(frame)) { this.waiters.splice(this.waiters.indexOf(w), 1); w.resolve(frame); }
    });
    this.opened = new Promise((resolve, reject) => { this.ws.on('open', resolve); this.ws.on('error', reject); });
  }

  sendRaw(text) { this.ws.send(text); }

  /** Heartbeats as realtime-js sends them, so the server keeps a socket open past its silence limit. */
  heartbeat(intervalMs = 25000) {
    const timer = setInterval(() => this.push('phoenix', 'heartbeat'), intervalMs);
    timer.unref();
    this.ws.on('close', () => clearInterval(timer));
  }

  push(topic, event, payload = {}, joinRef = null) {
    const ref = String(++this.ref);
    const frame = this.vsn === '2.0.0'
      ? JSON.stringify([joinRef, ref, topic, event, payload])
      : JSON.stringify({ join_ref: joinRef, ref, topic, event, payload });
    this.ws.send(frame);
    return ref;
  }

  /** The first frame (already received or coming) that `match` accepts. */
  next(match, timeoutMs = 5000, what = 'frame') {
    const found = this.frames.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const index = this.waiters.indexOf(waiter);
        if (index >= 0) this.waiters.splice(index, 1);
        reject(new Error(`no ${what} within ${timeoutMs} ms`));
      }, timeoutMs);
      timer.unref();
      const waiter = { match, resolve: (frame) => { clearTimeout(timer); resolve(frame); } };
      this.waiters.push(waiter);
    });
  }

  reply(ref, timeoutMs) {
    return this.next((f) => f.event === 'phx_reply' && f.ref === ref, timeoutMs, `reply to ${ref}`);
  }

  /** Joins and waits for the reply; returns {reply, joinRef}. */
  async join(topic, postgresChanges, accessToken) {
    const joinRef = String(this.ref + 1);
    const payload = { config: { broadcast: { ack: false, self: false }, presence: { key: '', enabled: false }, postgres_changes: postgresChanges, private: false } };
    if (accessToken) payload.access_token = accessToken;
    const ref = this.push(topic, 'phx_join', payload, joinRef);
    return { reply: await this.reply(ref), joinRef };
  }

  system(topic, timeoutMs) {
    return this.next((f) => f.topic === topic && f.event === 'system', timeoutMs, `system message on ${topic}`);
  }

  changes(topic) { return this.frames.filter((f) => f.topic === topic && f.event === 'postgres_changes'); }

  close() { this.ws.close(); }
}
