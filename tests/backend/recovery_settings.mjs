// Password recovery's settings, on backends of this test's own (the parish's schema):
//   - without --smtp-url the parish settings say so and every address gets one and the same
//     refusal;
//   - credentials in the URL (given through VELLMOOR_SMTP_URL) go to no server that does not
//     offer STARTTLS, and the password shows in no log line and no process list;
//   - --smtp-max-frequency: the wait between two mails to an address, after which a new code
//     replaces the one before; new codes do not give more than ten wrong tries a day;
//   - settings that cannot work stop `serve` before it starts, without quoting the password.
//
// Not a *.test.mjs: it serves data folders of its own rather than the shared fixture's.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { mailTo, nthMail } from '../fixture/mail.mjs';
import { sleep, startOwnBackend } from './own_backend.mjs';
import { psqlIn } from './realtime_wire.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sinkScript = path.join(here, '..', 'fixture', 'smtp-sink.mjs');
const FROM = 'Vellmoor Parish <office@vellmoor.test>';
const PASSWORD = 'pa55-w0rd-of-the-mail-account';

/** A mail sink of the test's own: {port, folder, stop()}. */
async function startSink() {
  const folder = mkdtempSync(path.join(tmpdir(), 'vellmoor-sink.'));
  const sink = spawn(process.execPath, [sinkScript, folder], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    sink.stdout.once('data', (chunk) => resolve(Number(String(chunk).trim())));
    sink.once('exit', () => reject(new Error('the mail sink stopped')));
  });
  return {
    port,
    folder,
    stop() {
      sink.kill();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

function client(backend) {
  const request = async (method, route, body) => {
    const res = await fetch(`${backend.apiUrl}${route}`, {
      method,
      headers: { apikey: backend.anonKey, Authorization: `Bearer ${backend.anonKey}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, body: text ? JSON.parse(text) : undefined, text };
  };
  return {
    request,
    recover: (email) => request('POST', '/auth/v1/recover', { email }),
    verify: (email, token) => request('POST', '/auth/v1/verify', { type: 'recovery', email, token }),
    async member(email) {
      const res = await request('POST', '/auth/v1/signup', { email, password: 'a-long-password' });
      assert.equal(res.status, 200, res.text);
    },
    async emailRecovery() {
      const res = await request('GET', '/rest/v1/parish_settings?select=email_recovery');
      assert.equal(res.status, 200, res.text);
      return res.body[0].email_recovery;
    },
  };
}

async function until(what, check) {
  for (const deadline = Date.now() + 15000; Date.now() < deadline; await sleep(50)) {
    const value = check();
    if (value) return value;
  }
  assert.fail(`${what} within 15 s`);
}

describe('without --smtp-url', { timeout: 180000 }, () => {
  let backend;
  before(async () => {
    backend = await startOwnBackend('recovery-off', [], { parishSchema: true });
  });
  after(async () => backend?.stop());

  test('the parish settings say recovery by e-mail is off', async () => {
    assert.equal(await client(backend).emailRecovery(), false);
    assert.match(backend.log(), /no --smtp-url: members cannot recover a forgotten password by e-mail/);
  });

  test('a member\'s address and anyone else\'s get the same refusal', async () => {
    const api = client(backend);
    await api.member('member@vellmoor.test');
    const answers = [await api.recover('member@vellmoor.test'), await api.recover('nobody@vellmoor.test')];
    for (const res of answers) {
      assert.deepEqual({ status: res.status, body: res.body },
        { status: 500, body: { code: 500, error_code: 'unexpected_failure', msg: 'Error sending recovery email' } });
    }
  });
});

describe('credentials in the SMTP URL', { timeout: 180000 }, () => {
  let sink;
  let backend;
  before(async () => {
    sink = await startSink();
    // From the environment, so that the password is in no process's arguments.
    process.env.VELLMOOR_SMTP_URL = `smtp://parish:${PASSWORD}@127.0.0.1:${sink.port}`;
    try {
      backend = await startOwnBackend('recovery-credentials', ['--smtp-from', FROM], { parishSchema: true });
    } finally {
      delete process.env.VELLMOOR_SMTP_URL;
    }
  });
  after(async () => {
    await backend?.stop();
    sink?.stop();
  });

  test('go to no server without STARTTLS, and the password is shown nowhere', async () => {
    const api = client(backend);
    assert.equal(await api.emailRecovery(), true);
    await api.member('member@vellmoor.test');
    assert.equal((await api.recover('member@vellmoor.test')).status, 200);
    const line = await until('the failed mail logged',
      () => backend.log().split('\n').find((entry) => entry.includes('could not send')));
    assert.match(line, /STARTTLS/);
    assert.match(line, new RegExp(`smtp://parish:\\*\\*\\*@127\\.0\\.0\\.1:${sink.port}`));
    assert.match(backend.log(), new RegExp(`mailed through smtp://parish:\\*\\*\\*@127\\.0\\.0\\.1:${sink.port} from office@vellmoor\\.test`));
    assert.deepEqual(mailTo(undefined, sink.folder), []);
    // The conversation ended after the greeting: no AUTH in clear, no message begun.
    const verbs = readFileSync(path.join(sink.folder, 'commands.log'), 'utf8').trim().split('\n');
    assert.ok(verbs.includes('EHLO'), verbs.join(' '));
    assert.deepEqual(verbs.filter((verb) => ['AUTH', 'MAIL', 'RCPT', 'DATA'].includes(verb)), []);
    assert.ok(!backend.log().includes(PASSWORD), 'the password is in the log');
    assert.ok(!readFileSync(`/proc/${backend.pid}/cmdline`, 'utf8').includes(PASSWORD));
  });
});

describe('--smtp-max-frequency', { timeout: 180000 }, () => {
  let sink;
  let backend;
  before(async () => {
    sink = await startSink();
    backend = await startOwnBackend('recovery-frequency',
      ['--smtp-url', `smtp://127.0.0.1:${sink.port}`, '--smtp-from', FROM, '--smtp-max-frequency', '1'],
      { parishSchema: true });
  });
  after(async () => {
    await backend?.stop();
    sink?.stop();
  });

  test('an address waits that long; then a new code replaces the one before', async () => {
    const api = client(backend);
    const email = 'twice@vellmoor.test';
    await api.member(email);
    const codes = [];
    for (let round = 1; round <= 2; ++round) {
      assert.equal((await api.recover(email)).status, 200);
      const early = await api.recover(email);
      assert.equal(early.status, 429, early.text);
      assert.equal(early.body.msg, 'For security purposes, you can only request this after 1 seconds.');
      codes.push((await nthMail(email, round, sink.folder)).code);
      await sleep(1100);
    }
    assert.equal(mailTo(email, sink.folder).length, 2);
    assert.equal((await api.verify(email, codes[0])).status, codes[0] === codes[1] ? 200 : 403);
    if (codes[0] !== codes[1]) assert.equal((await api.verify(email, codes[1])).status, 200);
  });

  test('new codes give no more than ten wrong tries a day: then even the right code waits', async () => {
    const api = client(backend);
    const email = 'guessed@vellmoor.test';
    await api.member(email);
    const wrongFor = (code) => String((Number(code) + 1) % 1000000).padStart(6, '0');
    let code;
    for (let round = 1; round <= 3; ++round) {
      await sleep(1100);
      assert.equal((await api.recover(email)).status, 200);
      code = (await nthMail(email, round, sink.folder)).code;
      // Two codes' five tries each spend the day's ten; the third code gets none.
      for (let guess = 0; guess < (round < 3 ? 5 : 1); ++guess)
        assert.equal((await api.verify(email, wrongFor(code))).status, 403);
    }
    const refused = await api.verify(email, code);
    assert.equal(refused.status, 403, refused.text);
    assert.equal(refused.body.error_code, 'otp_expired');

    // A day on, the code (still unused, within its hour) works, and the count starts again.
    psqlIn(backend.dataDir, `update auth.recovery_wrong_codes set since = now() - interval '25 hours'
                              where user_id = (select id from auth.users where email = '${email}')`);
    assert.equal((await api.verify(email, code)).status, 200);
    assert.equal(psqlIn(backend.dataDir, `select count(*) from auth.recovery_wrong_codes`).trim(), '0');
  });
});

describe('settings that cannot work stop serve before it starts', () => {
  const table = [
    [['--smtp-url', 'smtp://127.0.0.1:2525'], /--smtp-url needs --smtp-from/],
    [['--smtp-from', FROM], /--smtp-from needs --smtp-url/],
    [['--smtp-url', `smtp://parish:${PASSWORD}@127.0.0.1:99999`, '--smtp-from', FROM], /port is not from 1 to 65535/],
    [['--smtp-url', `http://parish:${PASSWORD}@127.0.0.1`, '--smtp-from', FROM], /smtp:\/\/ or smtps:\/\//],
    [['--smtp-url', 'smtp://127.0.0.1', '--smtp-from', 'office@vellmoor.test\r\nBcc: everyone@vellmoor.test'], /--smtp-from needs one address/],
    [['--smtp-url', 'smtp://127.0.0.1', '--smtp-from', 'Vellmoor Parish'], /--smtp-from needs one address/],
  ];
  for (const [args, message] of table) {
    test(args.join(' ').replaceAll(/\r\n/g, '\\r\\n'), () => {
      const dataDir = path.join(tmpdir(), `vellmoor-never-${process.pid}`);
      const run = spawnSync(process.env.VELLMOOR_BACKEND_BIN, ['serve', '--data', dataDir, '--port', '0', ...args],
        { encoding: 'utf8', env: { ...process.env, VELLMOOR_SMTP_URL: '' } });
      assert.notEqual(run.status, 0);
      assert.match(run.stderr, message);
      assert.ok(!run.stderr.includes(PASSWORD) && !run.stdout.includes(PASSWORD));
    });
  }
});
