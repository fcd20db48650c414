// Hostile and broken input against vellmoor-backend's HTTP layer. Every case
// expects a clear error answer or a closed connection, and afterwards the
// server must still answer an ordinary request.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import {
  API_VERSION,
  authHeaders,
  call,
  forgedTokens,
  loadBackend,
  sleep,
  strongPassword,
  uniqueEmail,
  userClaims,
} from '../conformance/backend.mjs';

const backend = loadBackend();

const KIB = 1024;
const MIB = 1024 * KIB;

// ---------------------------------------------------------------------------
// Raw HTTP/1.1 over node:net

/** Request head (request line + headers + blank line) carrying the API key. */
function head(method, target, extra = {}) {
  const headers = {
    Host: `${backend.host}:${backend.port}`,
    apikey: backend.anonKey,
    'X-Supabase-Api-Version': API_VERSION,
    ...extra,
  };
  const lines = [`${method} ${target} HTTP/1.1`];
  for (const [name, value] of Object.entries(headers)) {
    for (const v of Array.isArray(value) ? value : [value]) lines.push(`${name}: ${v}`);
  }
  return `${lines.join('\r\n')}\r\n\r\n`;
}

function jsonRequest(method, target, body, extra = {}) {
  const payload = JSON.stringify(body);
  return (
    head(method, target, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(payload),
      ...extra,
    }) + payload
  );
}

const wrongSignIn = () =>
  jsonRequest('POST', '/auth/v1/token?grant_type=password', {
    email: uniqueEmail('nobody'),
    password: 'not-the-password',
  });

/** One client connection that records what the server sends and when it hangs up. */
class RawConnection {
  static async open() {
    const socket = net.connect({ host: backend.host, port: backend.port });
    socket.setNoDelay(true);
    const conn = new RawConnection(socket);
    await once(socket, 'connect'); // rejects with the socket error, e.g. ECONNREFUSED
    return conn;
  }

  constructor(socket) {
    this.socket = socket;
    this.openedAt = Date.now();
    this.received = Buffer.alloc(0);
    this.closed = false;
    this.closedAfterMs = undefined;
    this.error = undefined;
    this.waiters = new Set();
    socket.on('data', (chunk) => {
      this.received = Buffer.concat([this.received, chunk]);
      this.wake();
    });
    // ECONNRESET / EPIPE are expected when the server hangs up on a request it refused.
    socket.on('error', (err) => {
      this.error = err;
    });
    socket.on('close', () => {
      this.closed = true;
      this.closedAfterMs = Date.now() - this.openedAt;
      this.wake();
    });
  }

  wake() {
    for (const w of this.waiters) w();
  }

  /** Waits until `predicate()` holds or the connection closes or `timeoutMs` passes. */
  async until(predicate, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (!predicate() && !this.closed && Date.now() < deadline) {
      await new Promise((resolve) => {
        const timer = setTimeout(done, Math.max(1, deadline - Date.now()));
        const waiters = this.waiters;
        function done() {
          clearTimeout(timer);
          waiters.delete(done);
          resolve();
        }
        waiters.add(done);
      });
    }
    return predicate();
  }

  waitForClose(timeoutMs) {
    return this.until(() => this.closed, timeoutMs);
  }

  responses() {
    return parseResponses(this.received, this.closed);
  }

  /** Writes `data` unless the server already hung up; resolves once it is handed to the kernel. */
  async write(data) {
    if (this.closed || this.socket.destroyed) return false;
    try {
      if (!this.socket.write(data)) {
        await Promise.race([once(this.socket, 'drain'), once(this.socket, 'close')]);
      }
    } catch {
      return false; // EPIPE / ECONNRESET: the server stopped reading
    }
    return !this.closed;
  }

  destroy() {
    this.socket.destroy();
  }
}

/** Parses as many complete HTTP responses as `buf` holds. */
function parseResponses(buf, connectionClosed) {
  const out = [];
  let pos = 0;
  while (pos < buf.length) {
    const headEnd = buf.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) break;
    const [statusLine, ...headerLines] = buf.subarray(pos, headEnd).toString('latin1').split('\r\n');
    const match = /^HTTP\/1\.[01] (\d{3})/.exec(statusLine);
    if (!match) throw new Error(`not an HTTP response: ${JSON.stringify(statusLine)}`);
    const headers = {};
    for (const line of headerLines) {
      const i = line.indexOf(':');
      headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
    }
    let bodyStart = headEnd + 4;
    let body;
    if (/chunked/i.test(headers['transfer-encoding'] ?? '')) {
      const parts = [];
      let p = bodyStart;
      for (;;) {
        const lineEnd = buf.indexOf('\r\n', p);
        if (lineEnd < 0) return out;
        const size = parseInt(buf.subarray(p, lineEnd).toString('latin1'), 16);
        if (size === 0) {
          const trailerEnd = buf.indexOf('\r\n\r\n', lineEnd);
          if (trailerEnd < 0) return out;
          pos = trailerEnd + 4;
          break;
        }
        if (buf.length < lineEnd + 2 + size + 2) return out;
        parts.push(buf.subarray(lineEnd + 2, lineEnd + 2 + size));
        p = lineEnd + 2 + size + 2;
      }
      body = Buffer.concat(parts);
    } else if (headers['content-length'] !== undefined) {
      const length = Number(headers['content-length']);
      if (buf.length < bodyStart + length) break;
      body = buf.subarray(bodyStart, bodyStart + length);
      pos = bodyStart + length;
    } else {
      const status = Number(match[1]);
      if (status === 204 || status === 304 || (status >= 100 && status < 200)) {
        body = Buffer.alloc(0);
        pos = bodyStart;
      } else {
        if (!connectionClosed) break; // body runs until the server closes
        body = buf.subarray(bodyStart);
        pos = buf.length;
      }
    }
    let json;
    try {
      json = JSON.parse(body.toString('utf8'));
    } catch {
      json = undefined;
    }
    out.push({ status: Number(match[1]), headers, text: body.toString('utf8'), json });
  }
  return out;
}

/** Sends `data` on a fresh connection and waits for the server to close it. */
async function sendAndAwaitClose(data, timeoutMs = 5000) {
  const conn = await RawConnection.open();
  await conn.write(data);
  await conn.waitForClose(timeoutMs);
  const result = { responses: conn.responses(), closed: conn.closed, raw: conn.received.toString('latin1', 0, 300) };
  conn.destroy();
  return result;
}

function assertAnsweredAndClosed(result, statuses) {
  assert.ok(result.responses.length >= 1, `no HTTP response; got ${JSON.stringify(result.raw)}`);
  assert.ok(
    statuses.includes(result.responses[0].status),
    `status ${result.responses[0].status}, expected one of ${statuses.join('/')}`,
  );
  assert.ok(result.closed, 'the server should close the connection');
}

/**
 * Streams a large body in pieces and stops as soon as the server answers, so
 * the answer is not lost in a reset caused by bytes the server never reads.
 */
async function streamBody(requestHead, pieces) {
  const conn = await RawConnection.open();
  await conn.write(requestHead);
  await sleep(50); // a server that decides on the headers alone answers now
  for (const piece of pieces) {
    if (conn.received.length > 0) break;
    if (!(await conn.write(piece))) break;
    // Let the event loop reach its I/O phase before the next write: a write
    // that fails with EPIPE destroys the socket before an answer that is
    // already waiting in the kernel gets read.
    await sleep(1);
    await new Promise((resolve) => setImmediate(resolve));
  }
  await conn.until(() => conn.responses().length > 0, 5000);
  const responses = conn.responses();
  conn.destroy();
  if (!responses.length) {
    assert.fail(
      `no HTTP response (${conn.received.length} bytes received, ` +
        `connection ${conn.closed ? `closed: ${conn.error?.code ?? 'FIN'}` : 'still open'})`,
    );
  }
  return responses;
}

function* fixedPieces(total, size, wrap = (b) => b) {
  for (let sent = 0; sent < total; sent += size) yield wrap(Buffer.alloc(Math.min(size, total - sent), 0x61));
}

// ---------------------------------------------------------------------------

async function assertStillServing() {
  const res = await call('POST', '/auth/v1/token?grant_type=password', {
    headers: authHeaders({ json: true }),
    body: { email: uniqueEmail('probe'), password: 'not-the-password', gotrue_meta_security: {} },
  });
  assert.equal(res.status, 400, `follow-up request: ${res.status} ${res.text}`);
  assert.equal(res.body?.code, 'invalid_credentials');
}

const getUserWith = (authorization) => {
  const headers = authHeaders();
  headers.Authorization = authorization;
  return call('GET', '/auth/v1/user', { headers });
};

describe('bad input', { timeout: 120000 }, () => {
  const account = { email: uniqueEmail('badinput'), password: strongPassword() };
  before(async () => {
    const res = await call('POST', '/auth/v1/signup', {
      headers: authHeaders({ json: true }),
      body: { ...account, data: {}, gotrue_meta_security: {} },
    });
    assert.equal(res.status, 200, `setting up a user failed: ${res.text}`);
  });

  const forged = () => forgedTokens({ claims: userClaims(), secret: backend.jwtSecret });

  const cases = [
    ...[
      { name: 'truncated JSON', body: '{"email":"a@vellmoor.test","password":', code: 'bad_json' },
      { name: 'not JSON at all', body: 'email=a@vellmoor.test&password=x', code: 'bad_json' },
      { name: 'JSON array instead of an object', body: '[{"email":"a@vellmoor.test"}]' },
      { name: 'JSON string instead of an object', body: '"a@vellmoor.test"' },
    ].map((c) => ({
      name: `sign-up body: ${c.name} -> 400`,
      async run() {
        const res = await call('POST', '/auth/v1/signup', { headers: authHeaders({ json: true }), body: c.body });
        assert.equal(res.status, 400, res.text);
        assert.equal(typeof res.body?.code, 'string', `expected a JSON error body, got ${res.text}`);
        if (c.code) assert.equal(res.body.code, c.code);
        assert.equal(typeof res.body.message, 'string');
      },
    })),

    {
      name: 'Content-Length of 2 GiB is refused with 413 before any body is sent',
      async run() {
        const conn = await RawConnection.open();
        await conn.write(
          head('POST', '/auth/v1/signup', { 'Content-Type': 'application/json', 'Content-Length': '2147483648' }),
        );
        const answered = await conn.until(() => conn.responses().length > 0, 1500);
        assert.ok(answered, `no answer within 1.5 s of the headers (got ${JSON.stringify(conn.received.toString())})`);
        assert.equal(conn.responses()[0].status, 413);
        assert.ok(await conn.waitForClose(3000), 'the connection should be closed after the 413');
        conn.destroy();
      },
    },
    {
      name: '2 MiB body with Content-Length -> 413',
      async run() {
        const requestHead = head('POST', '/auth/v1/signup', {
          'Content-Type': 'application/json',
          'Content-Length': String(2 * MIB),
        });
        const responses = await streamBody(requestHead, fixedPieces(2 * MIB, 64 * KIB));
        assert.equal(responses[0].status, 413);
      },
    },
    {
      name: 'chunked body past 1 MiB -> 413',
      async run() {
        const requestHead = head('POST', '/auth/v1/signup', {
          'Content-Type': 'application/json',
          'Transfer-Encoding': 'chunked',
        });
        const chunk = (b) => Buffer.concat([Buffer.from(`${b.length.toString(16)}\r\n`), b, Buffer.from('\r\n')]);
        const pieces = [...fixedPieces(MIB + 512 * KIB, 32 * KIB, chunk), Buffer.from('0\r\n\r\n')];
        const responses = await streamBody(requestHead, pieces);
        assert.equal(responses[0].status, 413);
      },
    },

    ...[
      { name: 'one 20 KiB header', extra: { 'X-Filler': 'a'.repeat(20 * KIB) } },
      { name: '400 headers of 60 bytes', extra: { 'X-Many': Array.from({ length: 400 }, () => 'b'.repeat(60)) } },
    ].map((c) => ({
      name: `header section over 16 KiB (${c.name}) -> 431/400 and closed`,
      async run() {
        assertAnsweredAndClosed(await sendAndAwaitClose(head('GET', '/auth/v1/user', c.extra)), [431, 400]);
      },
    })),

    ...[
      { name: 'garbage request line', data: 'HELLO\r\n\r\n' },
      { name: 'non-numeric Content-Length', data: `${head('POST', '/auth/v1/signup', { 'Content-Length': 'abc' })}{}` },
      { name: 'negative Content-Length', data: `${head('POST', '/auth/v1/signup', { 'Content-Length': '-1' })}{}` },
      {
        name: 'two different Content-Length values',
        data: `${head('POST', '/auth/v1/signup', { 'Content-Length': ['2', '3'] })}{} `,
      },
    ].map((c) => ({
      name: `${c.name} -> 400 and closed`,
      async run() {
        assertAnsweredAndClosed(await sendAndAwaitClose(c.data), [400]);
      },
    })),

    {
      name: 'headers sent one byte per 500 ms are cut off by the header timeout',
      async run() {
        // The header timeout (2 s) bounds the whole header section, so a client
        // that keeps trickling bytes must not keep the connection forever.
        const conn = await RawConnection.open();
        const bytes = Buffer.from(wrongSignIn());
        for (let i = 0; i < bytes.length && !conn.closed && Date.now() - conn.openedAt < 12000; i++) {
          await conn.write(bytes.subarray(i, i + 1));
          await conn.until(() => false, 500);
        }
        conn.destroy();
        assert.ok(conn.closedAfterMs !== undefined, 'still open');
        assert.ok(conn.closedAfterMs < 8000, `closed only after ${conn.closedAfterMs} ms`);
        assert.ok(conn.closedAfterMs > 1000, `closed after ${conn.closedAfterMs} ms, before the 2 s timeout`);
        const responses = conn.responses();
        if (responses.length) assert.ok([400, 408].includes(responses[0].status), `answered ${responses[0].status}`);
      },
    },

    {
      name: '200 clients that hang up right after sending a sign-in',
      async run() {
        const request = jsonRequest('POST', '/auth/v1/token?grant_type=password', {
          ...account,
          gotrue_meta_security: {},
        });
        const hangUp = async (i) => {
          const conn = await RawConnection.open();
          conn.socket.write(request);
          if (i % 2 === 0) {
            conn.socket.end();
            await conn.waitForClose(5000);
          } else if (typeof conn.socket.resetAndDestroy === 'function') {
            conn.socket.resetAndDestroy();
          } else {
            conn.socket.destroy();
          }
          conn.destroy();
        };
        for (let batch = 0; batch < 4; batch++) {
          await Promise.all(Array.from({ length: 50 }, (_, i) => hangUp(batch * 50 + i)));
        }
        const res = await call('POST', '/auth/v1/token?grant_type=password', {
          headers: authHeaders({ json: true }),
          body: { ...account, gotrue_meta_security: {} },
          timeoutMs: 30000,
        });
        assert.equal(res.status, 200, `a real sign-in after the storm: ${res.text}`);
      },
    },

    ...['alg none', 'signed with a wrong secret', 'correctly signed but expired', 'malformed base64', 'three garbage parts'].map(
      (kind) => ({
        name: `bearer token ${kind} -> 403 bad_jwt`,
        async run() {
          const res = await getUserWith(`Bearer ${forged()[kind]}`);
          assert.equal(res.status, 403, res.text);
          assert.equal(res.body?.code, 'bad_jwt');
        },
      }),
    ),
    {
      name: 'Authorization "Bearer" without a token -> 401 no_authorization',
      async run() {
        const res = await getUserWith('Bearer');
        assert.equal(res.status, 401, res.text);
        assert.equal(res.body?.code, 'no_authorization');
      },
    },

    ...['/auth/v1/no-such-endpoint', '/no-such-service/v1/anything'].map((path) => ({
      name: `unknown path ${path} -> 404`,
      async run() {
        const res = await call('GET', path, { headers: authHeaders() });
        assert.equal(res.status, 404, res.text);
      },
    })),

    {
      name: 'a header value that is not UTF-8 (Latin-1 bytes) on a table read -> 200',
      async run() {
        const conn = await RawConnection.open();
        await conn.write(Buffer.from(head('GET', '/rest/v1/fixture_canary?select=id', { 'X-Parish': 'Caf\xe9 Saint-J\xf3zef' }), 'latin1'));
        await conn.until(() => conn.responses().length >= 1, 5000);
        const [res] = conn.responses();
        conn.destroy();
        assert.equal(res?.status, 200, res?.text);
      },
    },

    {
      name: 'two pipelined requests in one write are answered in order',
      async run() {
        const conn = await RawConnection.open();
        // The first carries a body, so the server has to frame it correctly to find the second.
        await conn.write(wrongSignIn() + head('GET', '/auth/v1/user'));
        await conn.until(() => conn.responses().length >= 2, 5000);
        const responses = conn.responses();
        conn.destroy();
        assert.equal(responses.length, 2, `got ${responses.length} response(s)`);
        assert.equal(responses[0].status, 400);
        assert.equal(responses[0].json?.code, 'invalid_credentials');
        assert.equal(responses[1].status, 401);
        assert.equal(responses[1].json?.code, 'no_authorization');
      },
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      await c.run();
      await assertStillServing();
    });
  }
});
