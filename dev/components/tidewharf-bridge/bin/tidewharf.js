#!/usr/bin/env node
'use strict';
// `tidewharf start` launches the bridge as a detached background service and
// registers it as io.tidewharf.bridge; `tidewharf stop` ends it. The host
// shows stderr to the user when the exit status is not 0, so messages are
// one short sentence.

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const state = require('../lib/state');
const service = require('../lib/service');

const READY_TIMEOUT_MS = 5000;
// How long a daemon has to end after SIGTERM before it is killed; tests
// shorten it to see the kill.
const STOP_TIMEOUT_MS = positiveInt(process.env.TIDEWHARF_BRIDGE_STOP_TIMEOUT_MS) ?? 5000;
// Test-only: how long `start` waits before launching its daemon, so that a
// test can watch the host while a start is slow. Unset or invalid: no wait.
const START_DELAY_MS = positiveInt(process.env.TIDEWHARF_BRIDGE_START_DELAY_MS) ?? 0;
// Test-only: while the file this names exists, a daemon gives up as soon as
// it runs, as a bridge that keeps crashing would.
const FAIL_FILE = process.env.TIDEWHARF_BRIDGE_FAIL_FILE;
const POLL_MS = 50;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class UserError extends Error {}

function positiveInt(text) {
  const value = Number(text);
  return text && Number.isInteger(value) && value > 0 ? value : undefined;
}

async function waitUntil(predicate, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (predicate()) return true;
    if (Date.now() >= deadline) return false;
    await sleep(POLL_MS);
  }
}

function checkRelayUrl(url) {
  if (!url) throw new UserError('TIDEWHARF_RELAY is not set; it must name the relay (ws://… or wss://…).');
  if (!url.startsWith('ws://') && !url.startsWith('wss://')) {
    throw new UserError(`The relay URL must begin with ws:// or wss:// (got "${url}").`);
  }
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    throw new UserError(`The relay URL is not a valid URL: "${url}".`);
  }
  // The WebSocket client refuses these; better to say so here than to
  // have the daemon fail after `start` has returned.
  if (parsed.hash) throw new UserError(`The relay URL must not contain a fragment (#…): "${url}".`);
}

async function stopRunning() {
  const record = service.readRecord();
  if (service.isAlive(record)) {
    try {
      process.kill(record.pid, 'SIGTERM');
    } catch (err) {
      if (err.code !== 'ESRCH') throw new UserError(`Cannot stop the bridge (pid ${record.pid}): ${err.code}.`);
    }
    if (!await waitUntil(() => !service.isAlive(record), STOP_TIMEOUT_MS)) {
      try {
        process.kill(record.pid, 'SIGKILL');
      } catch (err) {
        if (err.code !== 'ESRCH') throw new UserError(`Cannot stop the bridge (pid ${record.pid}): ${err.code}.`);
      }
      if (!await waitUntil(() => !service.isAlive(record), 2000)) {
        throw new UserError(`The bridge (pid ${record.pid}) did not stop.`);
      }
      // Killed outright, the bridge could not say it is offline; say it here
      // so the host does not keep showing "connected".
      try {
        const dir = state.stateDir();
        state.writeJsonAtomic(path.join(dir, state.BRIDGE_STATUS),
          { connectionStatus: 'disconnected', phone_connected: false, updatedAt: Date.now() });
      } catch {
        // The state directory may be gone; the service is stopped either way.
      }
    }
  }
  service.unregister();
}

// The last "fatal:" line the daemon logged since `offset`, which is the
// reason it gave for giving up.
function fatalReason(logFile, offset) {
  let text = '';
  try {
    const fd = fs.openSync(logFile, 'r');
    try {
      const size = fs.fstatSync(fd).size;
      const buffer = Buffer.alloc(Math.max(0, size - offset));
      fs.readSync(fd, buffer, 0, buffer.length, offset);
      text = buffer.toString('utf8');
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return undefined;
  }
  const lines = text.split('\n').filter((line) => line.includes(' fatal: '));
  return lines.length ? lines[lines.length - 1].split(' fatal: ').slice(1).join(' fatal: ') : undefined;
}

async function start() {
  const relayUrl = process.env.TIDEWHARF_RELAY;
  checkRelayUrl(relayUrl);
  await stopRunning();
  await sleep(START_DELAY_MS);

  const dir = state.stateDir();
  const logFile = path.join(dir, state.LOG_FILE);
  let logFd;
  try {
    fs.mkdirSync(dir, { recursive: true });
    logFd = fs.openSync(logFile, 'a');
  } catch (err) {
    throw new UserError(`Cannot use the state directory ${path.resolve(dir)}: ${err.code || err.message}.`);
  }
  const logOffset = fs.fstatSync(logFd).size;

  // Detached, in its own session, with its output going to the log file and
  // not to our pipes: whoever waits for `start` to finish must not wait for
  // the daemon as well.
  const child = spawn(process.execPath, [__filename, 'daemon'], {
    detached: true,
    stdio: ['ignore', logFd, logFd],
  });
  fs.closeSync(logFd);
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });
  const spawnError = await new Promise((resolve) => {
    child.once('spawn', () => resolve(null));
    child.once('error', resolve);
  });
  if (spawnError) throw new UserError(`Cannot start the bridge: ${spawnError.message}`);
  child.unref();

  const record = service.register({ pid: child.pid, program: __filename });
  const configFile = path.join(dir, state.DAEMON_CONFIG);
  const statusFile = path.join(dir, state.BRIDGE_STATUS);
  const ready = () => {
    const config = state.readJson(configFile);
    return exited !== null || (config && config.pid === child.pid && fs.existsSync(statusFile));
  };
  const inTime = await waitUntil(ready, READY_TIMEOUT_MS);

  if (exited !== null) {
    service.unregister();
    const reason = fatalReason(logFile, logOffset);
    const how = exited.signal ? `was killed by ${exited.signal}` : `exited with status ${exited.code}`;
    throw new UserError(reason ? `The bridge could not start: ${reason}` : `The bridge ${how} before it was ready.`);
  }
  if (!inTime) {
    if (service.isAlive(record)) process.kill(child.pid, 'SIGKILL');
    service.unregister();
    throw new UserError(`The bridge was not ready within ${READY_TIMEOUT_MS / 1000} s; see ${path.resolve(logFile)}.`);
  }
}

function runDaemon() {
  // The log line `start` looks for when the daemon gives up.
  const fatal = (err) => {
    process.stderr.write(`${new Date().toISOString()} fatal: ${err && err.message ? err.message : err}\n`);
    process.exit(1);
  };
  process.on('uncaughtException', fatal);
  process.on('unhandledRejection', fatal);
  if (FAIL_FILE && fs.existsSync(FAIL_FILE)) fatal(`told to fail by ${FAIL_FILE}`);
  try {
    require('../lib/daemon').runDaemon();
  } catch (err) {
    fatal(err);
  }
}

async function main(command) {
  if (command === 'start') return start();
  if (command === 'stop') return stopRunning();
  throw new UserError(`usage: tidewharf start|stop (got ${command === undefined ? 'nothing' : `"${command}"`})`);
}

if (process.argv[2] === 'daemon') {
  runDaemon();
} else {
  main(process.argv[2]).then(
    () => process.exit(0),
    (err) => {
      process.stderr.write(`${err instanceof UserError ? err.message : `Unexpected error: ${err.message}`}\n`);
      process.exit(1);
    },
  );
}
