// Start-up of the app, process start -> first painted start screen, against a bare Material
// window that paints once and quits; both timed by hyperfine in the same run with the same flags.
//
//   node bench/startup/startup.mjs [--runs N]
//
// Binaries: VELLMOOR_APP_BIN (build/app/vellmoor-app) and VELLMOOR_BARE_WINDOW_BIN
// (build/bench/startup/bare_window). The app signs in to nobody: a fresh data folder, so it
// opens at its start screen as on a first run.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repo, startBackend } from '../lib/backend.mjs';
import { option } from '../lib/args.mjs';
import { summary, ms } from '../lib/report.mjs';

const runs = Number(option('--runs', 30));
const appBin = process.env.VELLMOOR_APP_BIN ?? path.join(repo, 'build/app/vellmoor-app');
const bareBin = process.env.VELLMOOR_BARE_WINDOW_BIN ?? path.join(repo, 'build/bench/startup/bare_window');

const backend = await startBackend({ schema: 'parish' });
const scratch = mkdtempSync(path.join(tmpdir(), 'vellmoor-startup-'));
try {
  const info = JSON.parse(readFileSync(process.env.VELLMOOR_TEST_BACKEND_JSON, 'utf8'));
  const env = {
    ...process.env,
    QT_QPA_PLATFORM: process.env.QT_QPA_PLATFORM ?? 'offscreen',
    QT_QUICK_BACKEND: process.env.QT_QUICK_BACKEND ?? 'software',
    XDG_DATA_HOME: path.join(scratch, 'data'),
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    XDG_CONFIG_HOME: path.join(scratch, 'config'),
    VELLMOOR_SESSION_STORE: 'file',
    VELLMOOR_SUPABASE_URL: info.api_url,
    VELLMOOR_SUPABASE_ANON_KEY: info.anon_key,
    VELLMOOR_QUIT_AFTER_FIRST_SCREEN: '1',
  };
  const json = path.join(scratch, 'startup.json');
  execFileSync('hyperfine', ['--warmup', '3', '--runs', String(runs), '--export-json', json, '--style', 'basic',
    '-n', 'bare Material window', bareBin, '-n', 'Vellmoor app', appBin], { env, stdio: 'inherit' });
  const [bare, app] = JSON.parse(readFileSync(json, 'utf8')).results;
  const ratio = app.median / bare.median;
  console.log(`start-up to first painted screen (median of ${runs}): app ${ms(app.median * 1000)}, bare window ${ms(bare.median * 1000)}, ratio ${ratio.toFixed(2)}×`);
  summary('startup', 'app: start → first painted start screen (median)', ms(app.median * 1000), '≤ 1.5× bare', `bare Material window ${ms(bare.median * 1000)}`, `${ratio.toFixed(2)}×`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
  await backend.stop();
}
