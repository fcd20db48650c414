// Members of every kind, signed in against the parish schema through the real API.
import { spawnSync } from 'node:child_process';
import { call, loadBackend, strongPassword, uniqueEmail } from '../conformance/backend.mjs';

export const backend = loadBackend();

// Runs the backend's admin command line on the fixture's data folder.
export function runAdmin(...args) {
  const binary = process.env.VELLMOOR_BACKEND_BIN;
  if (!binary) throw new Error('VELLMOOR_BACKEND_BIN is not set: run these tests through ctest');
  const { status, stdout, stderr } = spawnSync(binary, [...args, '--data', backend.dataDir], { encoding: 'utf8' });
  return { status, stdout, stderr };
}

function admin(...args) {
  const r = runAdmin(...args);
  if (r.status !== 0) throw new Error(`vellmoor-backend ${args.join(' ')} exited with ${r.status}: ${r.stderr}`);
  return r.stdout;
}

export function setFunds(amount) {
  admin('funds', 'set', String(amount));
}

function headersFor(token, extra = {}) {
  return {
    apikey: backend.anonKey,
    Authorization: `Bearer ${token ?? backend.anonKey}`,
    'Content-Type': 'application/json',
    ...extra,
  };
}

// A client for one caller; `token` null means anon.
export function clientFor(token, id = null, email = null) {
  return {
    id,
    email,
    token,
    rest: (method, path, body, extra) => call(method, `/rest/v1/${path}`, { headers: headersFor(token, extra), body }),
    rpc: (fn, args = {}) => call('POST', `/rest/v1/rpc/${fn}`, { headers: headersFor(token), body: args }),
    select: (path) =>
      call('GET', `/rest/v1/${path}`, { headers: headersFor(token) }).then((r) => {
        if (r.status !== 200) throw new Error(`GET ${path}: ${r.status} ${r.text}`);
        return r.body;
      }),
    upload: (bucket, name, bytes, type = 'image/png') =>
      call('POST', `/storage/v1/object/${bucket}/${name}`, {
        headers: { ...headersFor(token), 'Content-Type': type },
        body: bytes,
      }),
  };
}

export const anon = clientFor(null);

// A client signed in with a password, or null when the backend refuses the sign-in.
export async function signIn(email, password) {
  const r = await call('POST', '/auth/v1/token?grant_type=password', {
    headers: headersFor(null),
    body: { email, password },
  });
  return r.status === 200 ? clientFor(r.body.access_token, r.body.user.id, email) : null;
}

// kind: 'member' | 'staff' | 'admin' | 'staff+admin'
export async function newMember(kind = 'member', fullName = null) {
  const email = uniqueEmail(kind.replace('+', '-'));
  const password = strongPassword();
  const signUp = await call('POST', '/auth/v1/signup', {
    headers: headersFor(null),
    body: { email, password },
  });
  if (signUp.status !== 200) throw new Error(`sign-up failed: ${signUp.status} ${signUp.text}`);
  if (kind.includes('staff')) admin('user', 'grant-staff', email);
  if (kind.includes('admin')) admin('user', 'make-admin', email);
  const client = clientFor(signUp.body.access_token, signUp.body.user.id, email);
  if (fullName) {
    const saved = await client.rest('PATCH', `profiles?id=eq.${client.id}`, { full_name: fullName });
    if (saved.status !== 204) throw new Error(`profile save failed: ${saved.status} ${saved.text}`);
  }
  return client;
}

export const localNow = () => new Date().toISOString().slice(0, 23).replace('Z', '');

// The wall-clock time in `zone` at `at` (ms since the epoch), as the parish's rows hold it:
// ISO 8601 to the second, without an offset.
export function wallClock(zone, at = Date.now()) {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit',
  }).formatToParts(at);
  const part = Object.fromEntries(parts.map((p) => [p.type, p.value]));
  return `${part.year}-${part.month}-${part.day}T${part.hour}:${part.minute}:${part.second}`;
}

// The parish's time zone as the admin command sets it; the command's output.
export function setParishTimeZone(zone) {
  return admin('parish-time-zone', zone);
}
