// Runs one command against a throwaway backend on the parish schema:
//   node bench/lib/with_backend.mjs COMMAND [ARGS...]
// The command finds the backend through VELLMOOR_TEST_BACKEND_JSON, VELLMOOR_TEST_DATA_DIR and
// VELLMOOR_BACKEND_BIN; its exit status is passed on.

import { spawn } from 'node:child_process';
import { startBackend } from './backend.mjs';

const [command, ...args] = process.argv.slice(2);
const backend = await startBackend({ schema: 'parish' });
const status = await new Promise((resolve) => {
  const child = spawn(command, args, { stdio: 'inherit' });
  child.on('error', (error) => {
    console.error(`${command}: ${error.message}`);
    resolve(127);
  });
  child.on('exit', (code, signal) => resolve(code ?? (signal ? 128 : 1)));
});
await backend.stop();
process.exit(status);
