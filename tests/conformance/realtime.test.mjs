// Realtime conformance: supabase-js channels with postgres_changes against vellmoor-backend.
// Rows are changed through supabase-js's own REST calls as the signed-in users.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { createClient } from '@supabase/supabase-js';
import { loadBackend, sleep, strongPassword, uniqueEmail } from './backend.mjs';

const backend = loadBackend();
const ISO_MS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const clients = [];

async function signedInClient(tag) {
  const client = createClient(backend.apiUrl, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket },
  });
  clients.push(client);
  const { data, error } = await client.auth.signUp({ email: uniqueEmail(tag), password: strongPassword() });
  assert.equal(error, null, error?.message);
  // The socket must carry the user's token before the first join.
  await client.realtime.setAuth(data.session.access_token);
  return { client, user: data.user };
}

/**
 * Subscribes a channel with the given bindings; resolves once the server reports
 * "Subscribed to PostgreSQL". Returns {channel, received} where received collects payloads.
 */
async function subscribe(client, name, bindings) {
  const received = [];
  const channel = client.channel(name);
  for (const binding of bindings) channel.on('postgres_changes', binding, (payload) => received.push({ binding, payload }));
  const system = new Promise((resolve) => channel.on('system', {}, resolve));
  const status = await new Promise((resolve) => channel.subscribe((s, err) => s !== 'CLOSED' && resolve({ s, err })));
  assert.equal(status.s, 'SUBSCRIBED', `${name}: ${status.err?.message}`);
  const message = await system;
  assert.equal(message.status, 'ok', `${name}: ${message.message}`);
  return { channel, received, message };
}

async function until(predicate, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

async function insert(client, table, row) {
  const { data, error } = await client.from(table).insert(row).select().single();
  assert.equal(error, null, `insert into ${table}: ${error?.message}`);
  return data;
}

let alice;
let bob;
before(async () => {
  alice = await signedInClient('rt-alice');
  bob = await signedInClient('rt-bob');
});

after(async () => {
  for (const client of clients) await client.removeAllChannels();
});

describe('postgres_changes through supabase-js', () => {
  test('insert, update and delete arrive with the hosted payload shape', async () => {
    const { received } = await subscribe(alice.client, 'events-all', [{ event: '*', schema: 'public', table: 'fixture_events' }]);
    const ofRow = () => received.filter((r) => (r.payload.new.id ?? r.payload.old.id) === row.id);
    // Each change is awaited before the next: the row-level security check reads the row as
    // it is when the change is sent, so a row already deleted again would not be visible.
    const row = await insert(alice.client, 'fixture_events', { kind: 'shape', room: 1, tags: ['x', 'y z'], details: { a: [1, 2] } });
    await until(() => ofRow().length === 1, 'the insert');
    assert.equal((await alice.client.from('fixture_events').update({ room: 2 }).eq('id', row.id)).error, null);
    await until(() => ofRow().length === 2, 'the update');
    assert.equal((await alice.client.from('fixture_events').delete().eq('id', row.id)).error, null);
    await until(() => ofRow().length === 3, 'the delete');
    const [ins, upd, del] = ofRow().map((r) => r.payload);

    for (const p of [ins, upd, del]) {
      assert.deepEqual(Object.keys(p).sort(), ['commit_timestamp', 'errors', 'eventType', 'new', 'old', 'schema', 'table']);
      assert.equal(p.schema, 'public');
      assert.equal(p.table, 'fixture_events');
      assert.match(p.commit_timestamp, ISO_MS);
      assert.equal(p.errors, null);
    }
    assert.deepEqual([ins.eventType, upd.eventType, del.eventType], ['INSERT', 'UPDATE', 'DELETE']);
    assert.deepEqual(ins.new, row, 'the inserted row, typed as the REST service returns it');
    assert.deepEqual(ins.old, {});
    assert.deepEqual(upd.new, { ...row, room: 2 });
    assert.deepEqual(upd.old, row, 'replica identity full gives the old row');
    assert.deepEqual(del.new, {});
    assert.deepEqual(del.old, { id: row.id }, 'with row-level security a delete carries only the key');
  });

  test('filters: only matching rows, for eq and in', async () => {
    const { received } = await subscribe(alice.client, 'events-filtered', [
      { event: 'INSERT', schema: 'public', table: 'fixture_events', filter: 'room=eq.77' },
      { event: 'INSERT', schema: 'public', table: 'fixture_events', filter: 'kind=in.(red,"blue, dark")' },
    ]);
    const rows = [];
    for (const row of [
      { kind: 'plain', room: 77 },
      { kind: 'plain', room: 78 },
      { kind: 'red', room: 1 },
      { kind: 'blue, dark', room: 2 },
      { kind: 'blue', room: 3 },
    ])
      rows.push(await insert(alice.client, 'fixture_events', row));
    await until(() => received.length >= 3, 'three matching inserts');
    await sleep(200);
    const byBinding = (filter) => received.filter((r) => r.binding.filter === filter).map((r) => r.payload.new.id);
    assert.deepEqual(byBinding('room=eq.77'), [rows[0].id]);
    assert.deepEqual(byBinding('kind=in.(red,"blue, dark")'), [rows[2].id, rows[3].id]);
  });

  test('a subscriber who may not select a row does not receive it', async () => {
    const mine = await subscribe(alice.client, 'notes-alice', [{ event: '*', schema: 'public', table: 'fixture_notes' }]);
    const theirs = await subscribe(bob.client, 'notes-bob', [{ event: '*', schema: 'public', table: 'fixture_notes' }]);
    const note = await insert(alice.client, 'fixture_notes', { body: 'for my eyes only' });
    await alice.client.from('fixture_notes').update({ body: 'still mine' }).eq('id', note.id);
    const bobsNote = await insert(bob.client, 'fixture_notes', { body: 'bob was here' });
    await until(() => mine.received.length >= 2 && theirs.received.length >= 1, 'own notes');
    await sleep(300);
    assert.deepEqual(mine.received.map((r) => [r.payload.eventType, r.payload.new.id]), [['INSERT', note.id], ['UPDATE', note.id]]);
    assert.equal(mine.received[0].payload.new.owner, alice.user.id);
    assert.deepEqual(theirs.received.map((r) => [r.payload.eventType, r.payload.new.id]), [['INSERT', bobsNote.id]]);
  });

  test('a table outside the publication gets the system error, not data', async () => {
    const channel = alice.client.channel('unpublished');
    const received = [];
    channel.on('postgres_changes', { event: '*', schema: 'public', table: 'fixture_unpublished' }, (p) => received.push(p));
    const system = new Promise((resolve) => channel.on('system', {}, resolve));
    channel.subscribe();
    const message = await system;
    assert.equal(message.status, 'error');
    assert.equal(message.extension, 'postgres_changes');
    assert.match(message.message, /^Unable to subscribe to changes with given parameters/);
    await insert(alice.client, 'fixture_unpublished', { body: 'nobody listens' });
    await sleep(300);
    assert.deepEqual(received, []);
  });

  test('a 500 KiB row arrives whole', async () => {
    const { received } = await subscribe(alice.client, 'events-big', [{ event: 'INSERT', schema: 'public', table: 'fixture_events', filter: 'kind=eq.big' }]);
    // Random-ish text does not compress, so PostgreSQL keeps it out of line (TOAST).
    let body = '';
    while (body.length < 500 * 1024) body += Math.random().toString(36).slice(2);
    body = body.slice(0, 500 * 1024);
    const row = await insert(alice.client, 'fixture_events', { kind: 'big', body });
    await until(() => received.length === 1, 'the big row', 10000);
    assert.equal(received[0].payload.new.id, row.id);
    assert.equal(received[0].payload.new.body.length, body.length);
    assert.equal(received[0].payload.new.body, body);
  });

  test("two tables' changes arrive in commit order", async () => {
    const order = [];
    const channel = alice.client.channel('two-tables');
    channel.on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'fixture_events', filter: 'kind=eq.order' }, (p) => order.push(['event', p.new.id]));
    channel.on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'fixture_notes' }, (p) => order.push(['note', p.new.id]));
    const system = new Promise((resolve) => channel.on('system', {}, resolve));
    channel.subscribe();
    assert.equal((await system).status, 'ok');
    const expected = [];
    // Both clients write at once; each write is its own commit, each awaited before the next
    // of the same kind, so the commit order is the order the writes return in.
    for (let i = 0; i < 10; i++) {
      if (i % 2 === 0) expected.push(['event', (await insert(alice.client, 'fixture_events', { kind: 'order', room: i })).id]);
      else expected.push(['note', (await insert(alice.client, 'fixture_notes', { body: `n${i}` })).id]);
    }
    await until(() => order.length === expected.length, 'ten changes');
    assert.deepEqual(order, expected);
  });

  test('unsubscribe ends delivery', async () => {
    const { channel, received } = await subscribe(alice.client, 'events-leave', [{ event: 'INSERT', schema: 'public', table: 'fixture_events', filter: 'kind=eq.leave' }]);
    assert.equal(await channel.unsubscribe(), 'ok');
    await insert(alice.client, 'fixture_events', { kind: 'leave' });
    await sleep(300);
    assert.deepEqual(received, []);
  });
});
