'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const {
  sandbox, service, waitFor, processRuns, freePort, readJson, BRIDGE, BRIDGE_DIR, LABEL,
} = require('./helpers');

function oneLine(text) {
  const trimmed = text.trim();
  assert.ok(trimmed.length > 0, 'a message on stderr');
  assert.ok(!trimmed.includes('\n'), `one line, not:\n${trimmed}`);
  assert.ok(!/\n\s+at /.test(text), 'no stack trace');
  return trimmed;
}

// Each test has its own sandbox and relay, so they run side by side.
describe('bridge start and stop', { concurrency: true }, () => {
  test('start without TIDEWHARF_RELAY fails with a message and starts nothing', async (t) => {
    const box = sandbox(t);
    const { code, stdout, stderr } = await box.bridge('start');
    assert.equal(code, 1);
    assert.equal(stdout, '');
    assert.match(oneLine(stderr), /TIDEWHARF_RELAY is not set/);
    assert.equal(fs.existsSync(box.registryDir), false, 'nothing registered');
    assert.equal(fs.existsSync(box.stateDir), false, 'no state written');
  });

  test('start with a relay URL that is not ws:// or wss:// fails with a message', async (t) => {
    const box = sandbox(t);
    for (const relay of ['http://127.0.0.1:1', ' ws://127.0.0.1:1', 'WS://127.0.0.1:1', '']) {
      const { code, stderr } = await box.bridge('start', { relay });
      assert.equal(code, 1, JSON.stringify(relay));
      assert.match(oneLine(stderr), relay ? /must begin with ws:\/\/ or wss:\/\// : /not set/);
    }
    const malformed = await box.bridge('start', { relay: 'ws://' });
    assert.equal(malformed.code, 1);
    assert.match(oneLine(malformed.stderr), /not a valid URL/);
    const fragment = await box.bridge('start', { relay: 'ws://127.0.0.1:1/#x' });
    assert.equal(fragment.code, 1);
    assert.match(oneLine(fragment.stderr), /must not contain a fragment/);
    assert.equal(fs.existsSync(box.registryDir), false, 'nothing registered');
  });

  test('start returns while the daemon runs on, holding none of its pipes', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    const start = spawn(process.execPath, [BRIDGE, 'start'], {
      cwd: BRIDGE_DIR,
      env: { ...box.env, TIDEWHARF_RELAY: relay.url },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    start.stdout.on('data', (d) => { output += d; });
    start.stderr.on('data', (d) => { output += d; });
    // 'close' fires only when the process has exited and both pipes have shut,
    // which a daemon still holding them would prevent.
    const closed = await Promise.race([
      new Promise((resolve) => start.on('close', (code) => resolve({ code }))),
      new Promise((resolve) => setTimeout(resolve, 10000, null).unref()),
    ]);
    if (!closed) start.kill('SIGKILL');
    assert.ok(closed, 'start exited and its stdout and stderr closed');
    assert.equal(closed.code, 0, output);
    assert.equal(output, '');

    const record = box.record();
    assert.equal(record.label, LABEL);
    assert.notEqual(record.pid, start.pid);
    assert.ok(processRuns(record.pid), 'the daemon still runs');
    const cmdline = fs.readFileSync(`/proc/${record.pid}/cmdline`, 'utf8').split('\0');
    assert.ok(cmdline.includes(BRIDGE), cmdline.join(' '));
    // Its output goes to the log in the state directory.
    const log = path.resolve(box.stateDir, 'bridge.log');
    assert.equal(fs.readlinkSync(`/proc/${record.pid}/fd/1`), log);
    assert.equal(fs.readlinkSync(`/proc/${record.pid}/fd/2`), log);
    assert.equal(fs.readlinkSync(`/proc/${record.pid}/fd/0`), '/dev/null');
  });

  test('start succeeds while the relay is unreachable and the status says "connecting"', async (t) => {
    const box = sandbox(t);
    const relayUrl = `ws://127.0.0.1:${await freePort()}`;
    const { code, stderr } = await box.bridge('start', { relay: relayUrl });
    assert.equal(code, 0, stderr);
    assert.equal(box.state('daemon-config.json').relayUrl, relayUrl);
    const status = box.status();
    assert.equal(status.connectionStatus, 'connecting');
    assert.equal(status.phone_connected, false);
    assert.ok(processRuns(box.record().pid));
  });

  test('start again replaces the running daemon', async (t) => {
    const box = sandbox(t);
    const first = await box.relay();
    const second = await box.relay();
    assert.equal((await box.bridge('start', { relay: first.url })).code, 0);
    const oldPid = box.record().pid;
    await waitFor('a connection to the first relay', () => box.status()?.connectionStatus === 'connected');

    const again = await box.bridge('start', { relay: second.url });
    assert.equal(again.code, 0, again.stderr);
    const newPid = box.record().pid;
    assert.notEqual(newPid, oldPid);
    assert.equal(processRuns(oldPid), false, 'the old daemon is gone');
    assert.ok(processRuns(newPid), 'the new daemon runs');
    assert.equal(box.state('daemon-config.json').relayUrl, second.url);
    assert.equal(box.state('pairing-session.json').pairingPayload.relayUrl, second.url);
    assert.deepEqual(fs.readdirSync(box.registryDir), [`${LABEL}.json`]);

    const listed = (await box.launchctl('list')).stdout.trim().split('\n').slice(1);
    assert.deepEqual(listed, [`${newPid}\t0\t${LABEL}`]);
    await waitFor('a connection to the second relay', () => box.status()?.connectionStatus === 'connected');
  });

  test('TIDEWHARF_BRIDGE_START_DELAY_MS holds the daemon back at least that long', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    const delayMs = 1200;
    const spawned = Date.now();
    const { code, stderr } = await box.bridge('start', {
      relay: relay.url, env: { TIDEWHARF_BRIDGE_START_DELAY_MS: String(delayMs) },
    });
    assert.equal(code, 0, stderr);
    // The daemon's own record of when it began, against when start was run.
    const daemonStarted = box.state('daemon-config.json').startedAt;
    assert.ok(daemonStarted - spawned >= delayMs, `daemon began ${daemonStarted - spawned} ms after start`);
    assert.ok(processRuns(box.record().pid));
  });

  test('TIDEWHARF_BRIDGE_FAIL_FILE makes the daemon exit at once while the file exists', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    const failFile = path.join(box.root, 'fail');
    const env = { TIDEWHARF_BRIDGE_FAIL_FILE: failFile };
    fs.writeFileSync(failFile, '');
    const failed = await box.bridge('start', { relay: relay.url, env });
    assert.equal(failed.code, 1);
    assert.equal(oneLine(failed.stderr), `The bridge could not start: told to fail by ${failFile}`);
    assert.equal(box.record(), undefined, 'unregistered');

    fs.rmSync(failFile);
    const started = await box.bridge('start', { relay: relay.url, env });
    assert.equal(started.code, 0, started.stderr);
    assert.ok(processRuns(box.record().pid));
  });

  test('stop with nothing running, or only a stale registration, succeeds', async (t) => {
    const box = sandbox(t);
    const nothing = await box.bridge('stop');
    assert.equal(nothing.code, 0);
    assert.equal(nothing.stderr, '');

    const gone = spawn('true');
    await new Promise((resolve) => gone.on('exit', resolve));
    service.register({ pid: gone.pid, program: BRIDGE }, box.env);
    const stale = await box.bridge('stop');
    assert.equal(stale.code, 0, stale.stderr);
    assert.equal(box.record(), undefined, 'the stale registration is removed');
  });

  test('stop kills a daemon that ignores SIGTERM and marks the bridge disconnected', async (t) => {
    const box = sandbox(t);
    const stubborn = box.track(spawn(process.execPath,
      ['-e', "process.on('SIGTERM', () => {}); setInterval(() => {}, 1000); process.stdout.write('ready')"],
      { stdio: ['ignore', 'pipe', 'ignore'] }));
    await new Promise((resolve) => stubborn.stdout.once('data', resolve));
    service.register({ pid: stubborn.pid, program: BRIDGE }, box.env);
    fs.mkdirSync(box.stateDir);
    fs.writeFileSync(path.join(box.stateDir, 'bridge-status.json'),
      JSON.stringify({ connectionStatus: 'connected', phone_connected: true, updatedAt: 1 }));
    const exited = new Promise((resolve) => stubborn.on('exit', (code, signal) => resolve(signal)));

    const { code, stderr } = await box.bridge('stop', { env: { TIDEWHARF_BRIDGE_STOP_TIMEOUT_MS: '300' } });
    assert.equal(code, 0, stderr);
    assert.equal(await exited, 'SIGKILL');
    assert.equal(box.record(), undefined);
    const status = box.status();
    assert.equal(status.connectionStatus, 'disconnected');
    assert.equal(status.phone_connected, false);
  });

  test('a daemon that cannot write its state makes start fail with its reason', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    // A directory where the configuration file belongs makes the rename fail.
    fs.mkdirSync(path.join(box.stateDir, 'daemon-config.json', 'blocker'), { recursive: true });
    const { code, stderr } = await box.bridge('start', { relay: relay.url });
    assert.equal(code, 1);
    assert.match(oneLine(stderr), /^The bridge could not start: .*daemon-config\.json/);
    assert.equal(box.record(), undefined, 'unregistered');
    const listed = (await box.launchctl('list')).stdout;
    assert.equal(listed, 'PID\tStatus\tLabel\n');
  });

  test('an unusable state directory makes start fail before launching anything', async (t) => {
    const box = sandbox(t);
    const file = path.join(box.root, 'a-file');
    fs.writeFileSync(file, '');
    const { code, stderr } = await box.bridge('start',
      { relay: 'ws://127.0.0.1:1', env: { TIDEWHARF_DEVICE_STATE_DIR: path.join(file, 'state') } });
    assert.equal(code, 1);
    assert.match(oneLine(stderr), /^Cannot use the state directory .*a-file\/state: ENOTDIR\.$/);
    assert.equal(box.record(), undefined, 'nothing registered');
  });

  test('a relative TIDEWHARF_DEVICE_STATE_DIR is taken from the working directory', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    const cwd = path.join(box.root, 'work');
    fs.mkdirSync(cwd);
    const { code, stderr } = await box.bridge('start',
      { relay: relay.url, cwd, env: { TIDEWHARF_DEVICE_STATE_DIR: 'rel-state' } });
    assert.equal(code, 0, stderr);
    const config = readJson(path.join(cwd, 'rel-state', 'daemon-config.json'));
    assert.equal(config.relayUrl, relay.url);
    assert.equal(config.pid, box.record().pid);
    assert.equal(fs.existsSync(box.stateDir), false);
    const stopped = await box.bridge('stop', { cwd, env: { TIDEWHARF_DEVICE_STATE_DIR: 'rel-state' } });
    assert.equal(stopped.code, 0);
    assert.equal(readJson(path.join(cwd, 'rel-state', 'bridge-status.json')).connectionStatus, 'disconnected');
  });

  test('without TIDEWHARF_DEVICE_STATE_DIR the state is in ~/.tidewharf', async (t) => {
    const box = sandbox(t);
    delete box.env.TIDEWHARF_DEVICE_STATE_DIR;
    const relay = await box.relay();
    const { code, stderr } = await box.bridge('start', { relay: relay.url });
    assert.equal(code, 0, stderr);
    const dir = path.join(box.env.HOME, '.tidewharf');
    assert.equal(readJson(path.join(dir, 'daemon-config.json')).relayUrl, relay.url);
    assert.match(readJson(path.join(dir, 'pairing-session.json')).pairingCode, /^\d{6}$/);
  });

  test('an unknown command fails with a usage line', async (t) => {
    const box = sandbox(t);
    for (const args of [['restart'], []]) {
      const { code, stderr } = await box.bridge(...args);
      assert.equal(code, 1);
      assert.match(oneLine(stderr), /^usage: tidewharf start\|stop/);
    }
  });
});
