'use strict';
// Shared by the stand-in tests: a private sandbox per test (HOME, state
// directory, service registry) and the processes it starts, all ended in an
// after hook.

const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { createRequire } = require('node:module');

const DEV = path.resolve(__dirname, '..');
const RELAY = path.join(DEV, 'components', 'relay', 'server.js');
const BRIDGE_DIR = path.join(DEV, 'components', 'tidewharf-bridge');
const BRIDGE = path.join(BRIDGE_DIR, 'bin', 'tidewharf.js');
const PHONE = path.join(DEV, 'phone', 'phone.js');
const LAUNCHCTL = path.join(DEV, 'bin', 'launchctl');
const LABEL = 'io.tidewharf.bridge';

const WebSocket = createRequire(path.join(DEV, 'components', 'relay', 'package.json'))('ws');
const service = require(path.join(BRIDGE_DIR, 'lib', 'service.js'));

// Only a guard against a hang; no test measures speed.
const HANG_GUARD_MS = 15000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, predicate, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(25);
  }
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

// Gone or a zombie: either way the program no longer runs.
function processRuns(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

// Runs a command to its end and collects its output. Without `input`, stdin
// is /dev/null, as the host gives the bridge.
function run(command, args, { env, cwd, input } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, cwd, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const guard = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(args[0] || command)} ${args.slice(1).join(' ')} did not finish`));
    }, HANG_GUARD_MS);
    child.on('error', reject);
    // 'close' comes only once the process has exited and its pipes are shut.
    child.on('close', (code, signal) => {
      clearTimeout(guard);
      resolve({ code, signal, stdout, stderr });
    });
    if (child.stdin) {
      child.stdin.on('error', () => {});
      child.stdin.end(input);
    }
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function sandbox(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tw-standin-'));
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith('TIDEWHARF_')) delete env[name];
  Object.assign(env, {
    HOME: path.join(root, 'home'),
    TIDEWHARF_DEVICE_STATE_DIR: path.join(root, 'state'),
    TIDEWHARF_LAUNCHD_DIR: path.join(root, 'launchd'),
  });
  fs.mkdirSync(env.HOME);
  const children = new Set();
  // Every daemon a test has seen registered, in case one outlived `stop`.
  const daemons = [];

  const box = {
    root,
    env,
    stateDir: env.TIDEWHARF_DEVICE_STATE_DIR,
    registryDir: env.TIDEWHARF_LAUNCHD_DIR,
    state: (name) => readJson(path.join(box.stateDir, name)),
    status: () => box.state('bridge-status.json'),
    record() {
      const record = service.readRecord(LABEL, box.env);
      if (record) daemons.push(record);
      return record;
    },

    track(child) {
      children.add(child);
      child.on('exit', () => children.delete(child));
      return child;
    },

    bridge(command, { relay, env: extra = {}, cwd = BRIDGE_DIR } = {}) {
      const childEnv = { ...box.env, ...extra };
      if (relay !== undefined) childEnv.TIDEWHARF_RELAY = relay;
      return run(process.execPath, command === undefined ? [BRIDGE] : [BRIDGE, command], { env: childEnv, cwd });
    },

    async launchctl(...args) {
      return run(LAUNCHCTL, args, { env: box.env });
    },

    // Starts a relay and resolves once it has printed its URL.
    async relay(args = []) {
      const child = box.track(spawn(process.execPath, [RELAY, ...args], { stdio: ['ignore', 'pipe', 'pipe'] }));
      let stderr = '';
      child.stderr.on('data', (d) => { stderr += d; });
      const lines = readline.createInterface({ input: child.stdout });
      const url = await new Promise((resolve, reject) => {
        lines.once('line', resolve);
        child.once('exit', (code) => reject(new Error(`relay exited with ${code}: ${stderr}`)));
      });
      const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
      return { url, child, exited, port: Number(new URL(url).port) };
    },

    // A phone with an open stdin pipe: it stays paired until that pipe ends.
    phone(args) {
      const child = box.track(spawn(process.execPath, [PHONE, ...args], { stdio: ['pipe', 'pipe', 'pipe'] }));
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (d) => { stdout += d; });
      child.stderr.on('data', (d) => { stderr += d; });
      const done = new Promise((resolve) => child.on('close', (code) => resolve({ code, stdout, stderr })));
      return {
        child,
        done,
        paired: () => waitFor('the phone to print "paired"', () => stdout.includes('paired\n')),
        output: () => ({ stdout, stderr }),
      };
    },
  };

  t.after(async () => {
    if (box.record()) await box.bridge('stop');
    // Whatever `stop` left running (it should leave nothing) is ended here.
    for (const record of daemons) if (service.isAlive(record)) process.kill(record.pid, 'SIGKILL');
    for (const child of children) child.kill('SIGKILL');
    fs.rmSync(root, { recursive: true, force: true });
  });
  return box;
}

// A WebSocket client that queues what it receives, for protocol-level tests.
function client(url) {
  const ws = new WebSocket(url);
  const queue = [];
  const waiters = [];
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    const waiter = waiters.shift();
    if (waiter) waiter(message);
    else queue.push(message);
  });
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  const opened = new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    ws,
    opened,
    closed,
    send: (message) => ws.send(typeof message === 'string' ? message : JSON.stringify(message)),
    next: () => (queue.length ? Promise.resolve(queue.shift())
      : Promise.race([
        new Promise((resolve) => waiters.push(resolve)),
        new Promise((_, reject) => setTimeout(() => reject(new Error('no message from the relay')), 5000).unref()),
      ])),
    pending: () => queue.length,
  };
}

module.exports = {
  DEV, RELAY, BRIDGE, BRIDGE_DIR, PHONE, LAUNCHCTL, LABEL, service,
  sleep, waitFor, readJson, processRuns, run, freePort, sandbox, client,
};
