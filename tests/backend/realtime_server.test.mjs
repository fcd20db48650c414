// The realtime websocket at the frame level: what a Phoenix client may send wrongly,
// the exact shape of what it receives, and that channels leave nothing behind.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { call, forgedTokens, loadBackend, nowSeconds, signHs256, sleep, userClaims } from '../conformance/backend.mjs';
import { RawSocket, newUser, psql, psqlAsync, rest, serviceKey } from './realtime_wire.mjs';

const backend = loadBackend();
const EVENTS = { event: '*', schema: 'public', table: 'fixture_events' };

async function stats() {
  const res = await call('GET', '/realtime/v1/api/stats', {
    headers: { apikey: backend.anonKey, Authorization: `Bearer ${serviceKey()}` },
  });
  assert.equal(res.status, 200, res.text);
  return res.body;
}

let user;
before(async () => {
  user = await newUser('rt-server');
});

describe('frames the server cannot read end the socket', () => {
  const cases = [
    ['not JSON', '2.0.0', 'hello'],
    ['an array of four', '2.0.0', JSON.stringify([null, '1', 'phoenix', 'heartbeat'])],
    ['a payload that is not an object', '2.0.0', JSON.stringify([null, '1', 'phoenix', 'heartbeat', 'x'])],
    ['a numeric topic', '2.0.0', JSON.stringify([null, '1', 7, 'heartbeat', {}])],
    ['an object frame on a 2.0.0 socket', '2.0.0', JSON.stringify({ ref: '1', topic: 'phoenix', event: 'heartbeat', payload: {} })],
    ['an array frame on a 1.0.0 socket', '1.0.0', JSON.stringify([null, '1', 'phoenix', 'heartbeat', {}])],
    ['an object ref', '1.0.0', JSON.stringify({ ref: { a: 1 }, topic: 'phoenix', event: 'heartbeat', payload: {} })],
  ];
  for (const [name, vsn, text] of cases) {
    test(name, async () => {
      const socket = new RawSocket({ vsn });
      await socket.opened;
      socket.sendRaw(text);
      const { code } = await socket.closed;
      assert.equal(code, 1007);
    });
  }

  test('the server still serves afterwards', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const reply = await socket.reply(socket.push('phoenix', 'heartbeat'));
    assert.deepEqual(reply.payload, { status: 'ok', response: {} });
    socket.close();
  });
});

describe('heartbeat', () => {
  for (const vsn of ['2.0.0', '1.0.0']) {
    test(`is answered on a ${vsn} socket with the same ref`, async () => {
      const socket = new RawSocket({ vsn });
      await socket.opened;
      const ref = socket.push('phoenix', 'heartbeat');
      const reply = await socket.reply(ref);
      assert.equal(reply.topic, 'phoenix');
      assert.equal(reply.join_ref, null);
      assert.deepEqual(reply.payload, { status: 'ok', response: {} });
      socket.close();
    });
  }
});

describe('unknown topics', () => {
  test('a push to a channel that was never joined is refused', async () => {
    const socket = new RawSocket();
    await socket.opened;
    for (const event of ['broadcast', 'phx_leave', 'access_token', 'whatever']) {
      const reply = await socket.reply(socket.push('realtime:never-joined', event, {}));
      assert.deepEqual(reply.payload, { status: 'error', response: { reason: 'unmatched topic' } }, event);
    }
    socket.close();
  });

  test('a join outside realtime: is refused', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const { reply } = await socket.join('room', [EVENTS], user.token);
    assert.deepEqual(reply.payload, { status: 'error', response: { reason: 'unmatched topic' } });
    socket.close();
  });
});

describe('a join without a valid token is refused', () => {
  test('forged, expired and foreign tokens', async () => {
    const tokens = {
      ...forgedTokens({ claims: userClaims({ sub: user.id }), secret: backend.jwtSecret, genuine: user.token }),
      'a role that is not an API role': signHs256(userClaims({ sub: user.id, role: 'postgres' }), backend.jwtSecret),
      'no role at all': signHs256({ sub: user.id, exp: nowSeconds() + 60 }, backend.jwtSecret),
    };
    const socket = new RawSocket();
    await socket.opened;
    for (const [name, token] of Object.entries(tokens)) {
      const { reply } = await socket.join(`realtime:forged-${name}`, [EVENTS], token);
      assert.equal(reply.payload.status, 'error', name);
      assert.match(reply.payload.response.reason, /^InvalidJWTToken: /, name);
      if (name.includes('expired')) assert.match(reply.payload.response.reason, /Token has expired \d+ seconds ago/);
    }
    socket.close();
  });

  test('an API key that is not the project key is refused before the upgrade', async () => {
    const socket = new RawSocket({ apikey: signHs256({ role: 'anon' }, 'another-secret') });
    await assert.rejects(socket.opened);
  });
});

describe('postgres_changes on the wire', () => {
  test('join reply, system message and change frames (vsn 2.0.0)', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const bindings = [
      { event: 'INSERT', schema: 'public', table: 'fixture_events', filter: 'kind=eq.wire' },
      { event: '*', schema: 'public', table: 'fixture_events' },
    ];
    const { reply, joinRef } = await socket.join('realtime:wire', bindings, user.token);
    assert.equal(reply.join_ref, joinRef);
    assert.equal(reply.payload.status, 'ok');
    const echoed = reply.payload.response.postgres_changes;
    assert.equal(echoed.length, 2);
    echoed.forEach((entry, i) => {
      const { id, ...rest } = entry;
      assert.ok(Number.isInteger(id), 'ids are integers');
      assert.deepEqual(rest, bindings[i], 'bindings are echoed unchanged and in order');
    });
    assert.notEqual(echoed[0].id, echoed[1].id);
    const system = await socket.system('realtime:wire');
    assert.deepEqual(system, {
      join_ref: null,
      ref: null,
      topic: 'realtime:wire',
      event: 'system',
      payload: { channel: 'wire', extension: 'postgres_changes', message: 'Subscribed to PostgreSQL', status: 'ok' },
    });

    const [row] = await rest(user.token, 'POST', 'fixture_events', { row: { kind: 'wire', room: 3, tags: ['a', 'b c'], details: { n: 1.5 } } });
    const frame = await socket.next((f) => f.event === 'postgres_changes' && f.payload.data.record?.id === row.id);
    assert.equal(frame.join_ref, null);
    assert.equal(frame.ref, null);
    assert.deepEqual(frame.payload.ids.sort(), [echoed[0].id, echoed[1].id].sort(), 'both matching bindings are named');
    const { commit_timestamp: ts, ...data } = frame.payload.data;
    assert.match(ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(data, {
      schema: 'public',
      table: 'fixture_events',
      type: 'INSERT',
      columns: [
        { name: 'id', type: 'int8' },
        { name: 'kind', type: 'text' },
        { name: 'room', type: 'int4' },
        { name: 'body', type: 'text' },
        { name: 'tags', type: '_text' },
        { name: 'details', type: 'jsonb' },
        { name: 'happened_at', type: 'timestamptz' },
      ],
      record: { id: row.id, kind: 'wire', room: 3, body: null, tags: ['a', 'b c'], details: { n: 1.5 }, happened_at: data.record.happened_at },
      errors: null,
    });
    assert.match(data.record.happened_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);

    await rest(user.token, 'PATCH', 'fixture_events', { row: { room: 4 }, match: { id: row.id } });
    const update = await socket.next((f) => f.event === 'postgres_changes' && f.payload.data.type === 'UPDATE' && f.payload.data.record.id === row.id);
    assert.deepEqual(update.payload.ids, [echoed[1].id], 'the INSERT binding is not named for an update');
    assert.equal(update.payload.data.old_record.room, 3, 'replica identity full: the whole old row');
    socket.close();
  });

  test('object frames (vsn 1.0.0) carry the same messages', async () => {
    const socket = new RawSocket({ vsn: '1.0.0' });
    await socket.opened;
    const { reply } = await socket.join('realtime:v1', [EVENTS], user.token);
    assert.equal(reply.payload.status, 'ok');
    await socket.system('realtime:v1');
    const [row] = await rest(user.token, 'POST', 'fixture_events', { row: { kind: 'v1' } });
    const frame = await socket.next((f) => f.event === 'postgres_changes' && f.payload.data.record?.id === row.id);
    assert.deepEqual(Object.keys(frame).sort(), ['event', 'join_ref', 'payload', 'ref', 'topic']);
    socket.close();
  });

  test('a binding the server cannot subscribe gets the system error, not data', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const cases = [
      ['unpublished', { event: '*', schema: 'public', table: 'fixture_unpublished' }],
      ['missing', { event: '*', schema: 'public', table: 'no_such_table' }],
      ['bad-event', { event: 'TRUNCATE', schema: 'public', table: 'fixture_events' }],
      ['bad-operator', { event: '*', schema: 'public', table: 'fixture_events', filter: 'kind=like.x%' }],
      ['bad-column', { event: '*', schema: 'public', table: 'fixture_events', filter: 'nope=eq.1' }],
      ['bad-value', { event: '*', schema: 'public', table: 'fixture_events', filter: 'room=eq.seven' }],
    ];
    for (const [name, binding] of cases) {
      const { reply } = await socket.join(`realtime:${name}`, [binding], user.token);
      assert.equal(reply.payload.status, 'ok', name);
      const system = await socket.system(`realtime:${name}`);
      assert.equal(system.payload.status, 'error', name);
      assert.equal(system.payload.extension, 'postgres_changes', name);
      assert.match(system.payload.message, /^Unable to subscribe to changes with given parameters/, name);
    }
    socket.close();
  });
});

describe('row security is checked on tables of any shape', () => {
  // Published here and dropped afterwards; each row belongs to the subscriber, so only a
  // check that actually ran lets it through.
  const cases = [
    // name, columns (the owner last), a row's values before its owner
    ['a key of two columns', 'a bigint, b text, owner uuid, primary key (a, b)', "1, 'x'"],
    ["columns named like the check function's own variables", 'i bigint primary key, k1 text, r_claim int, owner uuid', "1, 'x', 2"],
  ];
  cases.forEach(([name, columns, values], n) => {
    test(name, async () => {
      const table = `rls_shape_${n}_${Date.now()}`;
      psql(
        `create table public.${table} (${columns})`,
        `alter table public.${table} enable row level security`,
        `create policy "own rows" on public.${table} for select to authenticated using (owner = (select auth.uid()))`,
        `grant select on public.${table} to authenticated`,
        `alter publication supabase_realtime add table public.${table}`,
      );
      try {
        const socket = new RawSocket();
        await socket.opened;
        await socket.join('realtime:shape', [{ event: 'INSERT', schema: 'public', table }], user.token);
        assert.equal((await socket.system('realtime:shape', 10000)).payload.status, 'ok');
        psql(`insert into public.${table} values (${values}, '${user.id}')`);
        const frame = await socket.next((f) => f.event === 'postgres_changes', 10000, 'the change');
        assert.equal(frame.payload.data.errors, null);
        assert.equal(frame.payload.data.record.owner, user.id);
        socket.close();
      } finally {
        psql(`drop table public.${table}`);
      }
    });
  });
});

describe('a change decoded before its commit is visible', () => {
  // A commit's WAL is flushed, and so decoded, before the committing session is done and its rows
  // are visible to others. A synchronous standby that never answers holds a commit in exactly that
  // state for as long as the test likes (this session only: the fixture commits asynchronously).
  test('still reaches a subscriber whose row security must see the row', async () => {
    const kind = `held-${Date.now()}`;
    const socket = new RawSocket();
    await socket.opened;
    await socket.join('realtime:held', [{ event: 'INSERT', schema: 'public', table: 'fixture_events', filter: `kind=eq.${kind}` }], user.token);
    assert.equal((await socket.system('realtime:held', 10000)).payload.status, 'ok');

    psql("alter system set synchronous_standby_names = 'vellmoor_absent_standby'", 'select pg_reload_conf()');
    try {
      for (let i = 0; psql('show synchronous_standby_names').trim() !== 'vellmoor_absent_standby'; i++) {
        assert.ok(i < 200, 'the setting never took effect');
        await sleep(50);
      }
      const insert = psqlAsync(
        "set application_name = 'vellmoor_held_commit'",
        'set synchronous_commit = on',
        `insert into public.fixture_events (kind, room) values ('${kind}', 7)`,
      );
      const waiting = "select pid from pg_stat_activity where application_name = 'vellmoor_held_commit' and wait_event = 'SyncRep'";
      for (let i = 0; psql(waiting).trim() === ''; i++) {
        assert.ok(i < 200, 'the insert never waited for the standby');
        await sleep(50);
      }
      // Far longer than a decoded commit normally stays invisible.
      await sleep(1000);
      psql(`select pg_cancel_backend(pid) from (${waiting}) as held`);
      await insert;
    } finally {
      psql('alter system reset synchronous_standby_names', 'select pg_reload_conf()');
    }
    const frame = await socket.next((f) => f.event === 'postgres_changes' && f.payload.data.record?.kind === kind, 10000, 'the held change');
    assert.equal(frame.payload.data.record.room, 7);
    assert.equal(frame.payload.data.errors, null);
    socket.close();
  });
});

describe('channel lifetime', () => {
  test('leave answers ok, then phx_close with the join ref', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const { joinRef } = await socket.join('realtime:leaving', [EVENTS], user.token);
    await socket.system('realtime:leaving');
    const reply = await socket.reply(socket.push('realtime:leaving', 'phx_leave', {}, joinRef));
    assert.equal(reply.payload.status, 'ok');
    const close = await socket.next((f) => f.event === 'phx_close' && f.topic === 'realtime:leaving');
    assert.equal(close.ref, joinRef);
    socket.close();
  });

  test('1,000 joins and leaves leave no subscription behind', async () => {
    const before = await stats();
    const socket = new RawSocket();
    await socket.opened;
    const keep = await socket.join('realtime:kept', [EVENTS], user.token);
    await socket.system('realtime:kept');
    const replies = [];
    for (let i = 0; i < 1000; i++) {
      const topic = `realtime:churn-${i}`;
      const joinRef = String(socket.ref + 1);
      socket.push(topic, 'phx_join', { config: { postgres_changes: [EVENTS, { ...EVENTS, event: 'INSERT' }] }, access_token: user.token }, joinRef);
      replies.push(socket.reply(socket.push(topic, 'phx_leave', {}, joinRef), 20000));
    }
    for (const r of await Promise.all(replies)) assert.equal(r.payload.status, 'ok');
    await sleep(300); // subscriptions answered after their leave must not come back
    const during = await stats();
    assert.equal(during.subscriptions, before.subscriptions + 1, 'only the kept channel is subscribed');

    const [row] = await rest(user.token, 'POST', 'fixture_events', { row: { kind: 'after-churn' } });
    await socket.next((f) => f.event === 'postgres_changes' && f.payload.data.record?.id === row.id && f.topic === 'realtime:kept');
    await sleep(200);
    const strays = socket.frames.filter((f) => f.event === 'postgres_changes' && f.topic.startsWith('realtime:churn-'));
    assert.deepEqual(strays, [], 'left channels receive nothing');
    assert.ok(keep.reply.payload.status === 'ok');

    socket.close();
    await socket.closed;
    await sleep(200);
    const afterClose = await stats();
    assert.equal(afterClose.subscriptions, before.subscriptions, 'a closed socket takes its subscriptions along');
    assert.equal(afterClose.channels, before.channels);
  });

  test('a token that expires while joined ends the channel', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const claims = userClaims({ sub: user.id, exp: nowSeconds() + 2 });
    const { joinRef } = await socket.join('realtime:expiring', [EVENTS], signHs256(claims, backend.jwtSecret));
    await socket.system('realtime:expiring');
    const error = await socket.next((f) => f.event === 'system' && f.payload.status === 'error' && f.topic === 'realtime:expiring', 6000);
    assert.equal(error.payload.extension, 'system');
    assert.match(error.payload.message, /^Token has expired \d+ seconds ago$/);
    const close = await socket.next((f) => f.event === 'phx_close' && f.topic === 'realtime:expiring');
    assert.equal(close.ref, joinRef);
    socket.close();
  });

  test('a refreshed token must be valid, or the channel ends', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const { joinRef } = await socket.join('realtime:refresh', [EVENTS], user.token);
    await socket.system('realtime:refresh');
    socket.push('realtime:refresh', 'access_token', { access_token: user.token }, joinRef); // unchanged: ignored
    socket.push('realtime:refresh', 'access_token', { access_token: signHs256(userClaims({ sub: user.id }), 'wrong') }, joinRef);
    const error = await socket.next((f) => f.event === 'system' && f.payload.status === 'error');
    assert.equal(error.payload.extension, 'system');
    await socket.next((f) => f.event === 'phx_close' && f.topic === 'realtime:refresh');
    const reply = await socket.reply(socket.push('realtime:refresh', 'broadcast', {}));
    assert.deepEqual(reply.payload.response, { reason: 'unmatched topic' }, 'the channel is gone');
    socket.close();
  });
});

describe('what one socket may ask for', () => {
  test('the 101st channel is refused as hosted Realtime refuses it', async () => {
    const socket = new RawSocket();
    await socket.opened;
    const joins = [];
    for (let i = 0; i < 100; i++) joins.push(socket.join(`realtime:many-${i}`, [], user.token));
    for (const { reply } of await Promise.all(joins)) assert.equal(reply.payload.status, 'ok');
    const tooMany = { status: 'error', response: { reason: 'ChannelRateLimitReached: Too many channels' } };
    assert.deepEqual((await socket.join('realtime:many-100', [], user.token)).reply.payload, tooMany);
    // Joining a topic again replaces its channel: no new one.
    assert.equal((await socket.join('realtime:many-7', [], user.token)).reply.payload.status, 'ok');
    const { joinRef } = await socket.join('realtime:many-8', [], user.token);
    await socket.reply(socket.push('realtime:many-8', 'phx_leave', {}, joinRef));
    assert.equal((await socket.join('realtime:many-100', [], user.token)).reply.payload.status, 'ok');
    assert.deepEqual((await socket.join('realtime:many-101', [], user.token)).reply.payload, tooMany);
    socket.close();
  });

  test('a channel takes at most 100 postgres_changes bindings', async () => {
    const socket = new RawSocket();
    await socket.opened;
    for (const [count, status] of [[100, 'ok'], [101, 'error']]) {
      const topic = `realtime:bindings-${count}`;
      const { reply } = await socket.join(topic, Array.from({ length: count }, () => EVENTS), user.token);
      assert.equal(reply.payload.status, status, `${count} bindings`);
      if (status === 'ok') {
        assert.equal(reply.payload.response.postgres_changes.length, count);
        assert.equal((await socket.system(topic, 10000)).payload.status, 'ok');
      } else {
        assert.deepEqual(reply.payload.response,
          { reason: 'TooManyPostgresChanges: a channel takes at most 100 postgres_changes bindings' });
      }
    }
    socket.close();
  });

  test('joins naming thousands of unknown tables cost the stream a few looks at the publication', async () => {
    const kind = `unknown-tables-${Date.now()}`;
    const subscriber = new RawSocket();
    await subscriber.opened;
    await subscriber.join('realtime:bystander', [{ ...EVENTS, filter: `kind=eq.${kind}` }], user.token);
    assert.equal((await subscriber.system('realtime:bystander', 10000)).payload.status, 'ok');

    const before = (await stats()).publication_reads;
    const socket = new RawSocket();
    await socket.opened;
    const JOINS = 40;
    for (let j = 0; j < JOINS; j++) {
      const bindings = Array.from({ length: 100 }, (_, i) => ({ event: '*', schema: 'public', table: `no_such_table_${j}_${i}` }));
      socket.push(`realtime:unknown-${j}`, 'phx_join', { config: { postgres_changes: bindings }, access_token: user.token }, String(j));
    }
    const [row] = await rest(user.token, 'POST', 'fixture_events', { row: { kind } });
    for (let j = 0; j < JOINS; j++) {
      const system = await socket.system(`realtime:unknown-${j}`, 30000);
      assert.equal(system.payload.status, 'error');
      assert.match(system.payload.message, /^Unable to subscribe to changes with given parameters/);
    }
    const reads = (await stats()).publication_reads - before;
    // Once per unknown table would be 4,000.
    assert.ok(reads < (JOINS * 100) / 10, `the stream read the publication ${reads} times for ${JOINS * 100} unknown tables`);
    await subscriber.next((f) => f.event === 'postgres_changes' && f.payload.data.record?.id === row.id, 10000, 'the change');
    socket.close();
    subscriber.close();
  });
});

describe('the stats endpoint', () => {
  test('needs the service key', async () => {
    for (const token of [backend.anonKey, 'garbage']) {
      const res = await call('GET', '/realtime/v1/api/stats', { headers: { apikey: backend.anonKey, Authorization: `Bearer ${token}` } });
      assert.equal(res.status, 401);
    }
  });
});

after(() => sleep(50));
