// How many connections the backend holds, each part on a backend of its own:
// - the caps: a backend serving at most 6 connections, 3 of them from one client address. The
//   loopback network has many addresses (127.0.0.2, 127.0.0.3, ...), so one machine plays several
//   clients. A connection over a cap is answered 503 and closed at once; the others are served.
// - the descriptors: a backend under a low file descriptor limit, given more idle connections
//   than it has descriptors for. It must wait for descriptors rather than spin on the connections
//   it cannot take, and serve again once they close.
//
// Not a *.test.mjs: it serves data folders of its own rather than the shared fixture's.
// Run as `VELLMOOR_BACKEND_BIN=build/backend/vellmoor-backend node --test tests/backend/connection_limits.mjs`.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { readdirSync } from 'node:fs';
import WebSocket from '../conformance/node_modules/ws/wrapper.mjs';
import { cpuSeconds, sleep, startOwnBackend } from './own_backend.mjs';

/** Waits for `predicate` to hold, checking every 50 ms; fails after `timeoutMs`. */
async function eventually(predicate, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await sleep(50);
  }
}

/** The status of the complete response at the start of `text`, or undefined while it is incomplete. */
function responseStatus(text) {
  const end = text.indexOf('\r\n\r\n');
  if (end < 0) return undefined;
  const length = Number(/\r\ncontent-length: *(\d+)/i.exec(text.slice(0, end))?.[1] ?? 0);
  if (text.length < end + 4 + length) return undefined;
  return Number(/^HTTP\/1\.1 (\d{3}) /.exec(text)?.[1]);
}

/** A raw HTTP connection from a loopback address of the test's choosing. */
class Client {
  static async open(backend, from = '127.0.0.1') {
    const client = new Client(net.connect({ host: backend.host, port: backend.port, localAddress: from }));
    await client.connected;
    return client;
  }

  constructor(socket) {
    this.socket = socket;
    this.received = '';
    this.closed = false;
    this.connected = new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    });
    socket.on('data', (chunk) => { this.received += chunk.toString('latin1'); });
    socket.on('error', () => {}); // a reset is a close like any other here
    socket.on('close', () => { this.closed = true; });
  }

  /** Asks for a path no route serves: the gateway's 404 shows the connection was served. */
  async status() {
    const from = this.received.length;
    this.socket.write('GET /no-such-route HTTP/1.1\r\nHost: test\r\n\r\n');
    return eventually(() => responseStatus(this.received.slice(from)) ?? (this.closed ? -1 : undefined), 'an answer');
  }

  /** The status the server answered before closing a connection that asked nothing. */
  async refusal() {
    await eventually(() => this.closed, 'the server to close the connection');
    return responseStatus(this.received) ?? -1;
  }

  close() {
    this.socket.destroy();
  }
}

describe('connection caps', { timeout: 240000 }, () => {
  let backend;
  const open = [];
  const served = async (from) => {
    const client = await Client.open(backend, from);
    open.push(client);
    assert.equal(await client.status(), 404, `a connection from ${from} is served`);
    return client;
  };
  const refused = async (from) => {
    const client = await Client.open(backend, from);
    assert.equal(await client.refusal(), 503, `a connection from ${from} over the cap`);
  };
  /** Opens connections from `from` until one is served: the server notices a close on its own time. */
  const servedOnceFree = (from) => eventually(async () => {
    const client = await Client.open(backend, from);
    if ((await client.status()) === 404) return open.push(client);
    client.close();
    return false;
  }, `a connection from ${from} after a slot was freed`);

  before(async () => {
    // No client here sends a whole request before it is checked; none must time out meanwhile.
    backend = await startOwnBackend('caps',
      ['--max-connections', '6', '--max-connections-per-address', '3', '--header-timeout', '600']);
  });

  after(async () => {
    for (const client of open) client.close();
    await backend?.stop();
  });

  test('one address holds at most its share', async () => {
    for (let i = 0; i < 3; i++) await served('127.0.0.1');
    await refused('127.0.0.1');
  });

  let socket;
  test('other addresses are served up to the cap over all, websockets counted', async () => {
    await served('127.0.0.2');
    await served('127.0.0.2');
    socket = new WebSocket(`ws://${backend.host}:${backend.port}/realtime/v1/websocket?apikey=${backend.anonKey}&vsn=2.0.0`,
      { localAddress: '127.0.0.2' });
    await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
    await refused('127.0.0.3');
    await refused('127.0.0.2');
    // Those already in are still served.
    assert.equal(await open[0].status(), 404);
    assert.equal(await open[4].status(), 404);
  });

  test('a closed connection frees its slot', async () => {
    open.shift().close();
    await servedOnceFree('127.0.0.1');
    socket.close();
    await servedOnceFree('127.0.0.3');
    await refused('127.0.0.4');
  });
});

describe('running out of file descriptors', { timeout: 240000 }, () => {
  // As many descriptors as one address may hold connections by default, so that they run out
  // before the cap refuses anyone; enough for PostgreSQL, which runs under the same limit.
  const LIMIT = 128;
  let backend;
  const clients = [];
  const openDescriptors = () => readdirSync(`/proc/${backend.pid}/fd`).length;

  before(async () => {
    backend = await startOwnBackend('descriptors', ['--header-timeout', '600'], { nofile: LIMIT });
  });

  after(async () => {
    for (const client of clients) client.close();
    await backend?.stop();
  });

  test('the server waits for descriptors instead of spinning, and serves again once they are free', async () => {
    assert.ok(openDescriptors() < LIMIT - 20, `the backend uses ${openDescriptors()} of ${LIMIT} descriptors idle`);
    // The kernel completes the handshakes the server cannot take: they wait in its listen queue.
    for (let i = 0; i < LIMIT + 40; i++) clients.push(await Client.open(backend));
    await eventually(() => openDescriptors() >= LIMIT, 'the server to use every descriptor it may');

    // A connection it cannot take stays ready on the listening socket: a server that simply
    // tries again at once spins for as long as that lasts. Waiting, it uses next to nothing.
    const startedAt = Date.now();
    const before = cpuSeconds(backend.pid);
    await sleep(3000);
    const used = cpuSeconds(backend.pid) - before;
    const wall = (Date.now() - startedAt) / 1000;
    assert.ok(used < wall / 5, `the server used ${used.toFixed(2)} s of CPU in ${wall.toFixed(2)} s while it could not accept`);

    for (const client of clients.splice(0)) client.close();
    // The server takes the connections of the clients that left from its queue and drops them.
    // Until it has, one more from this address is over the per-address cap and refused: a slow
    // build (the sanitizers') may still be at it when the next client comes.
    await eventually(() => openDescriptors() < LIMIT - 20, 'the server to let go of the clients that left');
    const client = await Client.open(backend);
    clients.push(client);
    const status = await client.status();
    assert.equal(status, 404, `an answer once the clients have gone; the backend's log ends:\n${backend.log().slice(-4000)}`);
  });
});
