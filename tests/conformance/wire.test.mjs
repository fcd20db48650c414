// The wire: supabase-qt must send what supabase-js sends for the same call, so that the app
// works on hosted Supabase as well as on our backend. No backend is involved: a recorder
// answers both clients with the same canned success, and their requests are compared
// call by call.
//
// The Qt side is tests/client/wire_probe, named by VELLMOOR_WIRE_PROBE (CTest sets it).

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { createClient } from '@supabase/supabase-js';
import { nowSeconds } from './backend.mjs';

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const fakeJwt = (claims) => `${b64url({ alg: 'HS256', typ: 'JWT' })}.${b64url(claims)}.${randomBytes(32).toString('base64url')}`;

const ANON_KEY = fakeJwt({ iss: 'supabase', ref: 'wire', role: 'anon', iat: nowSeconds(), exp: nowSeconds() + 86400 });
const USER_ID = '6c1f3a52-0d4e-4c1b-9a8e-2f1d0b7c5e11';
const EMAIL = 'wire-member@vellmoor.test';
const PASSWORD = 'correct horse 42';

/** One session per grant, so that each later request shows which token it carries. */
function session(tag) {
  const iat = nowSeconds();
  const exp = iat + 3600;
  return {
    access_token: fakeJwt({ sub: USER_ID, role: 'authenticated', aud: 'authenticated', session_id: tag, iat, exp }),
    token_type: 'bearer',
    expires_in: 3600,
    expires_at: exp,
    refresh_token: `refresh-${tag}`,
    user: { id: USER_ID, aud: 'authenticated', role: 'authenticated', email: EMAIL, app_metadata: {}, user_metadata: {} },
  };
}
const SESSIONS = { signup: session('signup'), password: session('password'), refresh_token: session('refresh') };
const ROW = { id: USER_ID, full_name: 'Ada Lovelace', avatar_url: null, created_at: '2026-03-01T09:30:00+00:00' };
const RPC_RESULT = { claimed: true, item_id: 7 };

const json = (status, body) => ({ status, type: 'application/json', body: JSON.stringify(body) });

/** The canned success of every route both clients use; anything else is a 404 that the comparison shows. */
function answer({ method, path, query, headers }) {
  if (method === 'POST' && path === '/auth/v1/signup') return json(200, SESSIONS.signup);
  if (method === 'POST' && path === '/auth/v1/token') {
    const grant = new URLSearchParams(query).get('grant_type');
    if (SESSIONS[grant]) return json(200, SESSIONS[grant]);
  }
  if (method === 'POST' && path === '/auth/v1/logout') return { status: 204 };
  if (method === 'POST' && path.startsWith('/rest/v1/rpc/')) return json(200, RPC_RESULT);
  if (method === 'GET' && path.startsWith('/rest/v1/')) {
    return json(200, (headers.accept ?? '').includes('vnd.pgrst.object') ? ROW : [ROW, { ...ROW, id: 'other' }]);
  }
  if (method === 'POST' && path.startsWith('/rest/v1/')) return { status: 201 };
  // Storage names objects by their decoded names, whatever escaping the client chose.
  const signing = /^\/storage\/v1\/object\/sign\/(.+)$/.exec(path);
  if (method === 'POST' && signing) {
    return json(200, { signedURL: `/object/sign/${decodePath(signing[1])}?token=signed.token.value` });
  }
  const object = /^\/storage\/v1\/object\/(.+)$/.exec(path);
  if (method === 'POST' && object) {
    return json(200, { Key: decodePath(object[1]), Id: '0b9a7c1e-4f7d-4a34-8a0f-5d3c2e1b0a99' });
  }
  return json(404, { message: `no canned answer for ${method} ${path}` });
}

const decodePath = (path) => path.split('/').map(decodeURIComponent).join('/');

/** An HTTP server that keeps every request and answers it from answer(). */
async function startRecorder() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const [path, query = ''] = req.url.split(/\?(.*)/s);
      // Repeated headers are one list to HTTP: "Prefer: a" + "Prefer: b" means "Prefer: a, b".
      const headers = {};
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        const name = req.rawHeaders[i].toLowerCase();
        headers[name] = name in headers ? `${headers[name]}, ${req.rawHeaders[i + 1]}` : req.rawHeaders[i + 1];
      }
      const request = { method: req.method, path, query, headers, body: Buffer.concat(chunks) };
      requests.push(request);
      const { status, type, body } = answer(request);
      res.writeHead(status, type ? { 'Content-Type': type } : {});
      res.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

/** wire_probe as a function: one command in, one answer out. */
function startProbe(url) {
  const program = process.env.VELLMOOR_WIRE_PROBE;
  assert.ok(program, 'VELLMOOR_WIRE_PROBE names no wire_probe program: run this test through CTest');
  const child = spawn(program, [url, ANON_KEY], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
  return {
    async call(command) {
      child.stdin.write(`${JSON.stringify(command)}\n`);
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`wire_probe gave no answer to ${command.op} in 15 s\n${stderr}`)), 15000);
      });
      const next = await Promise.race([lines.next(), timeout]).finally(() => clearTimeout(timer));
      if (next.done) throw new Error(`wire_probe ended (${await exited}) during ${command.op}\n${stderr}`);
      return JSON.parse(next.value);
    },
    async close() {
      child.stdin.end();
      return exited;
    },
  };
}

const jpeg = Buffer.concat([Buffer.from('ffd8ffe000104a464946', 'hex'), randomBytes(300)]);
const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), randomBytes(300)]);

// The app's calls, in the app's order. `js` is the supabase-js call, `qt` the command that makes
// wire_probe do the same with supabase-qt; `result` reads the comparable part of each client's
// answer. Object names are the app's: a timestamp (with ':'), then the picked file's extension.
const uploadCase = (bucket, name, bytes, contentType) => ({
  name: `upload ${bucket}/${name}`,
  js: (c) => c.storage.from(bucket).upload(name, bytes, { cacheControl: '3600', upsert: false, contentType }),
  qt: { op: 'upload', bucket, path: name, base64: bytes.toString('base64') },
  result: { js: (d) => d.fullPath, qt: (r) => r },
});

const CALLS = [
  {
    name: 'signUp with PKCE',
    js: (c) => c.auth.signUp({ email: EMAIL, password: PASSWORD }),
    qt: { op: 'signUp', email: EMAIL, password: PASSWORD },
    // The challenge is random on both sides: only its S256 shape can be compared.
    mask: { code_challenge: (v) => (/^[A-Za-z0-9_-]{43}$/.test(v) ? '<unpadded base64url SHA-256>' : v) },
    result: { js: (d) => d.user.id, qt: (r) => r.id },
  },
  {
    name: 'signInWithPassword',
    js: (c) => c.auth.signInWithPassword({ email: EMAIL, password: PASSWORD }),
    qt: { op: 'signInWithPassword', email: EMAIL, password: PASSWORD },
    result: { js: (d) => d.session.access_token, qt: (r) => r.access_token },
  },
  {
    name: 'refresh-token grant',
    js: (c) => c.auth.refreshSession(),
    qt: { op: 'refreshSession' },
    result: { js: (d) => d.session.refresh_token, qt: (r) => r.refresh_token },
  },
  {
    name: 'select * with eq and single',
    js: (c) => c.from('profiles').select('*').eq('id', USER_ID).single(),
    qt: { op: 'single', table: 'profiles', columns: '*', eq: ['id', USER_ID] },
    result: { js: (d) => d, qt: (r) => r },
  },
  {
    name: 'select columns with eq on a number and single',
    js: (c) => c.from('inventory').select('id, name,picture').eq('id', 42).single(),
    qt: { op: 'single', table: 'inventory', columns: 'id, name,picture', eq: ['id', 42] },
    result: { js: (d) => d, qt: (r) => r },
  },
  {
    name: 'select ordered newest first',
    js: (c) => c.from('posts').select('*').order('created_at', { ascending: false }),
    qt: { op: 'select', table: 'posts', columns: '*', order: ['created_at', false] },
    result: { js: (d) => d, qt: (r) => r },
  },
  {
    name: 'select filtered and ordered oldest first',
    js: (c) => c.from('posts').select('*').eq('author', USER_ID).order('created_at', { ascending: true }),
    qt: { op: 'select', table: 'posts', columns: '*', eq: ['author', USER_ID], order: ['created_at', true] },
    result: { js: (d) => d, qt: (r) => r },
  },
  {
    name: 'insert one row',
    js: (c) => c.from('posts').insert({ author: USER_ID, body: 'Harvest supper — Sunday 6 pm', picture: null }),
    qt: { op: 'insert', table: 'posts', rows: { author: USER_ID, body: 'Harvest supper — Sunday 6 pm', picture: null } },
  },
  {
    // Rows with different keys: PostgREST takes the columns from the first row unless told.
    name: 'insert rows with different keys',
    js: (c) => c.from('posts').insert([{ picture: null, body: 'first' }, { body: 'second', author: USER_ID }]),
    qt: { op: 'insert', table: 'posts', rows: [{ picture: null, body: 'first' }, { body: 'second', author: USER_ID }] },
  },
  {
    name: 'upsert one row',
    js: (c) => c.from('profiles').upsert({ id: USER_ID, full_name: 'Ada King', avatar_url: null }),
    qt: { op: 'upsert', table: 'profiles', rows: { id: USER_ID, full_name: 'Ada King', avatar_url: null } },
  },
  {
    name: 'rpc with arguments',
    js: (c) => c.rpc('claim_item', { item_id: 7, note: 'für die Tombola', tags: ['a', 'b'] }),
    qt: { op: 'rpc', function: 'claim_item', args: { item_id: 7, note: 'für die Tombola', tags: ['a', 'b'] } },
    result: { js: (d) => d, qt: (r) => r },
  },
  {
    name: 'rpc without arguments',
    js: (c) => c.rpc('my_role'),
    qt: { op: 'rpc', function: 'my_role' },
    result: { js: (d) => d, qt: (r) => r },
  },
  uploadCase('posts', '2026-03-01T09:30:00.123456.jpg', jpeg, 'image/jpeg'),
  uploadCase('avatars', '2026-03-01T09:31:00.000001.png', png, 'image/png'),
  uploadCase('inventory', '2026-03-01T09:32:00.5.JPEG', jpeg, 'image/jpeg'),
  uploadCase('posts', '2026-03-01T09:33:00.7.webp', png, 'image/webp'),
  uploadCase('posts', '2026-03-01T09:34:00.8.gif', png, 'image/gif'),
  {
    name: 'createSignedUrl',
    js: (c) => c.storage.from('posts').createSignedUrl('2026-03-01T09:30:00.123456.jpg', 3600),
    qt: { op: 'createSignedUrl', bucket: 'posts', path: '2026-03-01T09:30:00.123456.jpg', expiresIn: 3600 },
    result: { js: (d) => d.signedUrl, qt: (r) => r },
  },
  {
    name: 'signOut',
    js: (c) => c.auth.signOut(),
    qt: { op: 'signOut' },
  },
];

// Headers that differ between any two HTTP stacks and that no Supabase service reads: the
// transport's own (host, connection, lengths of bodies compared below, compression), the
// browser-style ones undici adds, and the client's name.
const TRANSPORT_HEADERS = new Set([
  'host', 'connection', 'content-length', 'transfer-encoding', 'accept-encoding', 'accept-language',
  'user-agent', 'sec-fetch-mode', 'x-client-info',
]);

/** The same JSON with every object's members in name order: their order means nothing. */
const canonical = (value) =>
  Array.isArray(value) ? value.map(canonical)
    : value && typeof value === 'object' ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]))
      : value;

/** What of a request a service acts on, in a form where equal means "the same to the server". */
function essentials(request, mask = {}) {
  const headers = {};
  for (const [name, value] of Object.entries(request.headers)) {
    if (!TRANSPORT_HEADERS.has(name)) headers[name] = value;
  }
  // undici says "accept: */*" when the caller names nothing; Qt sends no Accept then. The two mean
  // the same (RFC 9110 12.5.1), and PostgREST answers both with JSON.
  headers.accept ??= '*/*';
  // Services decode each path segment; a character escaped by one client only (storage-js keeps
  // ':' in object names, we escape all but the unreserved ones) names the same table or object.
  const segments = request.path.split('/').map(decodeURIComponent);
  let body = request.body.length ? request.body.toString('base64') : '';
  if (/json/.test(headers['content-type'] ?? '') && request.body.length) {
    body = canonical(JSON.parse(request.body.toString('utf8')));
    for (const [key, hide] of Object.entries(mask)) if (key in body) body[key] = hide(body[key]);
  }
  // A type describes a body; without one (sign-out) it says nothing. auth-js names one anyway,
  // we leave it out rather than describe nothing.
  if (!request.body.length) delete headers['content-type'];
  // The query goes as sent, since PostgREST reads its parameters in order (filters, order
  // tie-breakers), except the list of a bulk insert's columns, which it reads as a set: ours is
  // alphabetical (QJsonObject sorts keys), postgrest-js's in the order the rows name them.
  const query = request.query
    .split('&')
    .map((p) => (p.startsWith('columns=') ? `columns=${decodeURIComponent(p.slice(8)).split(',').sort()}` : p))
    .join('&');
  return { method: request.method, path: segments, query, headers, body };
}

function describeRequest(r) {
  return `${r.method} ${r.path}${r.query ? `?${r.query}` : ''}`;
}

/** A readable list of every field where the two requests differ. */
function differences(js, qt) {
  const out = [];
  const fields = (a, b, prefix) => {
    for (const key of new Set([...Object.keys(a ?? {}), ...Object.keys(b ?? {})])) {
      const [x, y] = [a?.[key], b?.[key]];
      if (JSON.stringify(x) !== JSON.stringify(y)) out.push(`  ${prefix}${key}:\n    supabase-js: ${JSON.stringify(x)}\n    supabase-qt: ${JSON.stringify(y)}`);
    }
  };
  fields({ method: js.method, path: js.path, query: js.query }, { method: qt.method, path: qt.path, query: qt.query }, '');
  fields(js.headers, qt.headers, 'header ');
  if (typeof js.body === 'object' && typeof qt.body === 'object' && js.body && qt.body && !Array.isArray(js.body)) {
    fields(js.body, qt.body, 'body.');
  } else if (JSON.stringify(js.body) !== JSON.stringify(qt.body)) {
    out.push(`  body:\n    supabase-js: ${JSON.stringify(js.body)}\n    supabase-qt: ${JSON.stringify(qt.body)}`);
  }
  return out;
}

const recorded = { js: new Map(), qt: new Map() };
let recorder;

before(async () => {
  recorder = await startRecorder();
  const client = createClient(recorder.url, ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, flowType: 'pkce' },
  });
  for (const call of CALLS) {
    const start = recorder.requests.length;
    const { data, error } = await call.js(client);
    recorded.js.set(call.name, { ok: !error, error: error?.message, data, requests: recorder.requests.slice(start) });
  }
  const probe = startProbe(recorder.url);
  try {
    for (const call of CALLS) {
      const start = recorder.requests.length;
      const reply = await probe.call(call.qt);
      recorded.qt.set(call.name, { ...reply, data: reply.result, requests: recorder.requests.slice(start) });
    }
  } finally {
    assert.equal(await probe.close(), 0, 'wire_probe exit status');
  }
});

after(() => recorder?.close());

describe('supabase-qt sends what supabase-js sends', () => {
  for (const call of CALLS) {
    test(call.name, () => {
      const js = recorded.js.get(call.name);
      const qt = recorded.qt.get(call.name);
      assert.ok(js.ok, `supabase-js failed: ${js.error}`);
      assert.ok(qt.ok, `supabase-qt failed: ${qt.error}`);

      const jsWire = js.requests.map((r) => essentials(r, call.mask));
      const qtWire = qt.requests.map((r) => essentials(r, call.mask));
      const problems = [];
      if (jsWire.length !== qtWire.length) {
        problems.push(`different requests:\n  supabase-js: ${js.requests.map(describeRequest).join(' | ')}` +
          `\n  supabase-qt: ${qt.requests.map(describeRequest).join(' | ')}`);
      }
      for (let i = 0; i < Math.min(jsWire.length, qtWire.length); ++i) {
        const found = differences(jsWire[i], qtWire[i]);
        if (found.length) problems.push(`request ${i + 1}, ${describeRequest(js.requests[i])}:\n${found.join('\n')}`);
      }
      if (problems.length) assert.fail(`${call.name}:\n${problems.join('\n')}`);

      if (call.result) assert.deepEqual(call.result.qt(qt.data), call.result.js(js.data), 'the answer as each client read it');
    });
  }
});
