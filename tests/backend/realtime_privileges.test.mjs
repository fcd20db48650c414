// What a realtime subscriber may learn of a change: no more than its role may select. On a
// table with row-level security a delete carries only the key, and only a filter on the key
// matches it; a role that may select nothing of a table hears nothing of it, whichever token
// the channel holds at the time.
//
// Nothing here waits for a frame not to come: frames reach one socket in commit order, so once
// a later change has arrived on the socket's sentinel channel (the service role, which sees
// every change), every frame an earlier change could have caused has arrived too.

import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { loadBackend } from '../conformance/backend.mjs';
import { RawSocket, newUser, psql, serviceKey } from './realtime_wire.mjs';

const backend = loadBackend();
const SENTINEL = 'realtime:sentinel';
let marks = 0;

/** Runs `body` with a socket whose sentinel channel is subscribed; the socket is closed after, failed or not. */
async function withSocket(body) {
  const socket = new RawSocket();
  try {
    await socket.opened;
    await joined(socket, SENTINEL, { event: 'INSERT', schema: 'public', table: 'fixture_events' }, serviceKey());
    await body(socket);
  } finally {
    socket.close();
  }
}

/** Joins one binding; returns {joinRef, refusal}, the refusal's text when the join or the subscription fails. */
async function join(socket, topic, binding, token) {
  const { reply, joinRef } = await socket.join(topic, [binding], token);
  if (reply.payload.status !== 'ok') return { joinRef, refusal: JSON.stringify(reply.payload) };
  const system = await socket.system(topic, 10000);
  return { joinRef, refusal: system.payload.status === 'ok' ? null : system.payload.message };
}

async function joined(socket, topic, binding, token) {
  const { joinRef, refusal } = await join(socket, topic, binding, token);
  assert.equal(refusal, null, topic);
  return joinRef;
}

/** Resolves once every change committed so far has been delivered to `socket`. */
async function settled(socket) {
  const kind = `sentinel-${process.pid}-${++marks}`;
  psql(`insert into public.fixture_events (kind) values ('${kind}')`);
  await socket.next(
    (f) => f.topic === SENTINEL && f.event === 'postgres_changes' && f.payload.data.record?.kind === kind,
    10000,
    'the sentinel change',
  );
}

/** The id the table's next row gets, so that a filter can name it before the row exists. */
function nextId(table) {
  return Number(psql(`select nextval(pg_get_serial_sequence('public.${table}', 'id'))`).trim());
}

function insertRow(table, id, kind, secret) {
  psql(`insert into public.${table} (id, kind, secret) overriding system value values (${id}, '${kind}', ${secret})`);
}

/**
 * A channel's change frames, as [type, the new row's id] or, for a delete, [type, the old row];
 * with the errors after them where a frame has any.
 */
function received(socket, topic) {
  return socket.changes(topic).map(({ payload: { data } }) => [
    data.type,
    data.type === 'DELETE' ? data.old_record : data.record.id,
    ...(data.errors === null ? [] : [data.errors]),
  ]);
}

let member;
before(async () => {
  member = await newUser('rt-privileges');
});

describe('what a change tells a subscriber', () => {
  // Each table gets one row (kind k, secret 5), an update of its kind, then its delete; every
  // channel watches one table as one role. Members may select both tables, anon neither.
  const cases = [
    // name, table, role, filter (on the key, on another column, or none), what arrives
    ['row security: a member gets the delete with the key only', 'fixture_guarded', 'member', null, 'I U D:key'],
    ['row security: a filter on the key matches the delete', 'fixture_guarded', 'member', 'key', 'I U D:key'],
    ['row security: a filter on another column never matches a delete', 'fixture_guarded', 'member', 'secret=eq.5', 'I U'],
    ['row security: anon, who may not select the table, hears nothing', 'fixture_guarded', 'anon', null, ''],
    ['row security: anon joins with a filter and still hears nothing', 'fixture_guarded', 'anon', 'key', ''],
    ['no row security: a member gets the whole old row', 'fixture_open', 'member', null, 'I U D:row'],
    ['no row security: a filter on another column matches the old row', 'fixture_open', 'member', 'secret=eq.5', 'I U D:row'],
    ['no row security: a filter on the key matches', 'fixture_open', 'member', 'key', 'I U D:row'],
    ['no row security: anon, who may not select the table, hears nothing', 'fixture_open', 'anon', null, ''],
    ['no row security: anon with a filter on another column hears nothing', 'fixture_open', 'anon', 'secret=eq.5', ''],
  ];

  test('as the table, the role and the filter allow', async () => {
    await withSocket(async (socket) => {
      const ids = { fixture_guarded: nextId('fixture_guarded'), fixture_open: nextId('fixture_open') };
      const topic = (n) => `realtime:case-${n}`;
      const refusals = [];
      for (const [n, [, table, role, filter]] of cases.entries()) {
        const binding = { event: '*', schema: 'public', table };
        if (filter) binding.filter = filter === 'key' ? `id=eq.${ids[table]}` : filter;
        refusals[n] = (await join(socket, topic(n), binding, role === 'member' ? member.token : backend.anonKey)).refusal;
      }
      for (const table of Object.keys(ids)) {
        insertRow(table, ids[table], 'k', 5);
        psql(`update public.${table} set kind = 'k2' where id = ${ids[table]}`);
        // The row-level check reads the row after its commit: it must still be there.
        await settled(socket);
        psql(`delete from public.${table} where id = ${ids[table]}`);
      }
      await settled(socket);
      // Every case at once, so that a failure shows all that differ.
      const got = {};
      const wanted = {};
      for (const [n, [name, table, , , expected]] of cases.entries()) {
        const id = ids[table];
        const frames = {
          I: ['INSERT', id],
          U: ['UPDATE', id],
          'D:key': ['DELETE', { id }],
          'D:row': ['DELETE', { id, kind: 'k2', secret: 5 }],
        };
        got[name] = refusals[n] ? `refused: ${refusals[n]}` : received(socket, topic(n));
        wanted[name] = expected.split(' ').filter(Boolean).map((f) => frames[f]);
      }
      assert.deepEqual(got, wanted);
    });
  });
});

describe('a channel acts with the token it holds now', () => {
  test('joined as anon it hears nothing, signed in it hears its changes, signed out nothing again', async () => {
    await withSocket(async (socket) => {
      const kind = `later-${process.pid}`;
      const topic = 'realtime:later';
      // No access_token: the channel acts as the socket's API key, anon, as a client that has
      // not signed in yet does.
      const joinRef = await joined(socket, topic, { event: '*', schema: 'public', table: 'fixture_guarded' });
      const tokenNow = async (token) => {
        socket.push(topic, 'access_token', { access_token: token }, joinRef);
        // Frames are handled in order: once the heartbeat is answered the token is in force.
        await socket.reply(socket.push('phoenix', 'heartbeat'));
      };
      const row = (secret) => {
        const id = nextId('fixture_guarded');
        insertRow('fixture_guarded', id, kind, secret);
        return id;
      };

      row(1);
      await settled(socket);
      assert.deepEqual(received(socket, topic), [], 'anon hears nothing');

      await tokenNow(member.token);
      const seen = row(2);
      await settled(socket);
      assert.deepEqual(received(socket, topic), [['INSERT', seen]], 'the member hears the change');

      await tokenNow(backend.anonKey);
      row(3);
      await settled(socket);
      assert.deepEqual(received(socket, topic), [['INSERT', seen]], 'signed out, nothing more');
    });
  });
});
