// Shared helpers for the Node suites that talk to a throwaway vellmoor-backend.
//
// The test fixture starts the backend and tells us where it is through two
// environment variables:
//   VELLMOOR_TEST_BACKEND_JSON  path of {"api_url": "...", "anon_key": "..."}
//   VELLMOOR_TEST_DATA_DIR      the backend's data folder (holds secrets.json)
//
// This module only uses Node built-ins so that suites without node_modules
// (tests/backend) can import it too.

import { createHmac, randomBytes, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';

export const API_VERSION = '2024-01-01';

function fail(message) {
  const err = new Error(
    `${message}\n` +
      'These tests need a running vellmoor-backend. Run them through CTest (which starts one with the test fixture), ' +
      'or start the backend yourself and set VELLMOOR_TEST_BACKEND_JSON=<data>/backend.json and VELLMOOR_TEST_DATA_DIR=<data>.',
  );
  err.code = 'VELLMOOR_TEST_ENV';
  return err;
}

function readJson(file, what) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (e) {
    throw fail(`Cannot read ${what} at ${file}: ${e.message}`);
  }
  try {
    return JSON.parse(text);
  } catch (e) {
    throw fail(`${what} at ${file} is not valid JSON: ${e.message}`);
  }
}

let cached;

/**
 * Loads the backend coordinates and the JWT secret. Throws an Error with an
 * explanatory message when the fixture environment is missing or incomplete.
 * @returns {{apiUrl: string, anonKey: string, jwtSecret: string, host: string, port: number, dataDir: string}}
 */
export function loadBackend() {
  if (cached) return cached;
  const jsonPath = process.env.VELLMOOR_TEST_BACKEND_JSON;
  const dataDir = process.env.VELLMOOR_TEST_DATA_DIR;
  const missing = [];
  if (!jsonPath) missing.push('VELLMOOR_TEST_BACKEND_JSON');
  if (!dataDir) missing.push('VELLMOOR_TEST_DATA_DIR');
  if (missing.length) throw fail(`Missing environment variable(s): ${missing.join(', ')}.`);

  const info = readJson(jsonPath, 'backend description');
  if (typeof info.api_url !== 'string' || !info.api_url.startsWith('http')) {
    throw fail(`${jsonPath} has no usable "api_url" (got ${JSON.stringify(info.api_url)}).`);
  }
  if (typeof info.anon_key !== 'string' || info.anon_key.split('.').length !== 3) {
    throw fail(`${jsonPath} has no usable "anon_key".`);
  }
  const secrets = readJson(path.join(dataDir, 'secrets.json'), 'backend secrets');
  if (typeof secrets.jwt_secret !== 'string' || secrets.jwt_secret.length === 0) {
    throw fail(`${path.join(dataDir, 'secrets.json')} has no "jwt_secret".`);
  }

  const apiUrl = info.api_url.replace(/\/+$/, '');
  const url = new URL(apiUrl);
  cached = {
    apiUrl,
    anonKey: info.anon_key,
    jwtSecret: secrets.jwt_secret,
    host: url.hostname,
    port: Number(url.port || (url.protocol === 'https:' ? 443 : 80)),
    dataDir,
  };
  return cached;
}

/** A fresh address for every call, so reruns against the same database never collide. */
export function uniqueEmail(tag = 'user') {
  return `${tag}-${Date.now().toString(36)}-${randomBytes(6).toString('hex')}@vellmoor.test`;
}

/** A password that passes the default strength rules (length >= 6). */
export function strongPassword() {
  return `Pw-${randomBytes(9).toString('base64url')}`;
}

const b64url = (value) =>
  Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');

/** Signs `payload` as an HS256 JWT with `secret` (used as the raw UTF-8 bytes of the string). */
export function signHs256(payload, secret, header = { alg: 'HS256', typ: 'JWT' }) {
  const signingInput = `${b64url(header)}.${b64url(payload)}`;
  const signature = createHmac('sha256', Buffer.from(secret, 'utf8')).update(signingInput).digest('base64url');
  return `${signingInput}.${signature}`;
}

/** Decodes the payload of a JWT without verifying it. */
export function decodeJwt(token) {
  const parts = String(token).split('.');
  if (parts.length !== 3) throw new Error(`not a JWT: ${token}`);
  return JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

/** Claims shaped like a user access token, for tokens that never came from the server. */
export function userClaims(overrides = {}) {
  const iat = nowSeconds();
  return {
    aud: 'authenticated',
    exp: iat + 3600,
    iat,
    iss: 'vellmoor-test',
    sub: randomUUID(),
    email: uniqueEmail('forged'),
    phone: '',
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: {},
    role: 'authenticated',
    aal: 'aal1',
    amr: [{ method: 'password', timestamp: iat }],
    session_id: randomUUID(),
    is_anonymous: false,
    ...overrides,
  };
}

/**
 * Tokens that must never be accepted, keyed by what is wrong with them.
 * `claims` should be a real user's claims where possible, so that only the
 * forged part stands between the token and a successful request.
 * `genuine` (optional) is a token the server signed; it is tampered with.
 */
export function forgedTokens({ claims, secret, genuine }) {
  const now = nowSeconds();
  const tokens = {
    'alg none': `${b64url({ alg: 'none', typ: 'JWT' })}.${b64url(claims)}.`,
    'signed with a wrong secret': signHs256(claims, `${secret}-but-not-quite`),
    'correctly signed but expired': signHs256({ ...claims, iat: now - 7200, exp: now - 3600 }, secret),
    'malformed base64': 'eyJhbGciOiJIUzI1NiJ9.%%%not*base64%%%.@@@',
    'three garbage parts': 'abc.def.ghi',
  };
  if (genuine) {
    const [h, , s] = genuine.split('.');
    const widened = { ...decodeJwt(genuine), role: 'service_role', exp: now + 86400 };
    tokens['payload tampered after signing'] = `${h}.${b64url(widened)}.${s}`;
  }
  return tokens;
}

/** Headers for a raw auth request the way auth-js sends them. */
export function authHeaders({ token, apiVersion = true, json = false } = {}) {
  const { anonKey } = loadBackend();
  const headers = { apikey: anonKey, Authorization: `Bearer ${token ?? anonKey}` };
  if (apiVersion) headers['X-Supabase-Api-Version'] = API_VERSION;
  if (json) headers['Content-Type'] = 'application/json;charset=UTF-8';
  return headers;
}

/** fetch() against the backend; returns {status, headers, body, text} with body parsed as JSON when possible. */
export async function call(method, pathAndQuery, { headers = {}, body, timeoutMs = 10000 } = {}) {
  const { apiUrl } = loadBackend();
  const res = await fetch(`${apiUrl}${pathAndQuery}`, {
    method,
    headers,
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let parsed;
  try {
    parsed = text.length ? JSON.parse(text) : undefined;
  } catch {
    parsed = undefined;
  }
  return { status: res.status, headers: res.headers, body: parsed, text };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
