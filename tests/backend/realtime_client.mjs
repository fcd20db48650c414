// Command-line client for realtime_restart.sh (the backend comes from the usual variables):
//   roundtrip        subscribe, insert a row, wait for its change
//   silent           open a socket, send nothing, report how it was closed
//   slow BYTES       subscribe, insert a row of BYTES, report how the socket was closed
//   writer           insert rows forever (until the backend goes away)
//   stay             subscribe and wait (the backend is stopped meanwhile)
import { RawSocket, rest, serviceKey } from './realtime_wire.mjs';

const mode = process.argv[2];
const fail = (message) => {
  console.error(message);
  process.exit(1);
};

async function subscribed(topic, filter) {
  const socket = new RawSocket();
  await socket.opened;
  // Kept alive by heartbeats well inside the server's timeout, so that a loaded machine's slow
  // subscribe or delivery never ends the socket for a reason other than the one a mode tests.
  socket.heartbeat(300);
  const binding = { event: '*', schema: 'public', table: 'fixture_events' };
  if (filter) binding.filter = filter;
  const { reply } = await socket.join(topic, [binding], serviceKey());
  if (reply.payload.status !== 'ok') fail(`join refused: ${JSON.stringify(reply.payload)}`);
  const system = await socket.system(topic, 10000);
  if (system.payload.status !== 'ok') fail(`not subscribed: ${system.payload.message}`);
  return socket;
}

const kind = `k${Date.now()}${Math.random().toString(36).slice(2, 6)}`;
if (mode === 'roundtrip') {
  const socket = await subscribed('realtime:roundtrip', `kind=eq.${kind}`);
  const [row] = await rest(serviceKey(), 'POST', 'fixture_events', { row: { kind } });
  await socket.next((f) => f.event === 'postgres_changes' && f.payload.data.record?.id === row.id, 10000, 'the change');
  console.log('ok');
  process.exit(0);
} else if (mode === 'silent') {
  const socket = new RawSocket();
  await socket.opened;
  const started = Date.now();
  const { code, reason } = await socket.closed;
  console.log(`${code} ${reason} ${Date.now() - started}`);
  process.exit(0);
} else if (mode === 'slow') {
  const socket = await subscribed('realtime:slow', `kind=eq.${kind}`);
  await rest(serviceKey(), 'POST', 'fixture_events', { row: { kind, body: 'x'.repeat(Number(process.argv[3])) } });
  const { code, reason } = await socket.closed;
  console.log(`${code} ${reason}`);
  process.exit(0);
} else if (mode === 'writer') {
  for (;;) {
    try {
      await rest(serviceKey(), 'POST', 'fixture_events', { row: { kind: 'writer' } });
    } catch {
      process.exit(0);
    }
  }
} else if (mode === 'stay') {
  const socket = await subscribed('realtime:stay');
  console.log('ready');
  const { code } = await socket.closed;
  console.log(`closed ${code}`);
  process.exit(0);
} else {
  fail(`unknown mode ${mode}`);
}
