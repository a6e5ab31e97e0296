'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { sandbox, client, waitFor, processRuns, run, PHONE, LABEL } = require('./helpers');

const TEN_MINUTES = 10 * 60 * 1000;

// Each test has its own sandbox and relay, so they run side by side.
describe('relay, bridge and phone together', { concurrency: true }, () => {
  test('relay, bridge start, phone pairs and leaves, bridge stop', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    assert.match(relay.url, /^ws:\/\/127\.0\.0\.1:\d+$/);

    const before = Date.now();
    const started = await box.bridge('start', { relay: relay.url });
    assert.equal(started.code, 0, started.stderr);
    assert.equal(started.stdout + started.stderr, '');

    const config = box.state('daemon-config.json');
    assert.equal(config.relayUrl, relay.url);
    const pid = box.record().pid;
    assert.equal(config.pid, pid);
    const listed = (await box.launchctl('list')).stdout.trim().split('\n');
    assert.deepEqual(listed, ['PID\tStatus\tLabel', `${pid}\t0\t${LABEL}`]);

    const session = box.state('pairing-session.json');
    const code = session.pairingCode;
    assert.match(code, /^\d{6}$/);
    const payload = session.pairingPayload;
    assert.equal(payload.v, 1);
    assert.equal(payload.relayUrl, relay.url);
    assert.equal(payload.pairingCode, code);
    assert.equal(typeof payload.bridgeId, 'string');
    assert.ok(payload.bridgeId.length > 0);
    assert.ok(Number.isInteger(payload.expiresAt));
    assert.ok(payload.expiresAt >= before + TEN_MINUTES && payload.expiresAt <= Date.now() + TEN_MINUTES,
      `expiresAt ${payload.expiresAt} is ten minutes after the start`);

    await waitFor('the bridge to connect', () => box.status()?.connectionStatus === 'connected');
    const connected = box.status();
    assert.equal(connected.phone_connected, false);
    assert.ok(Number.isInteger(connected.updatedAt) && connected.updatedAt >= before);

    const phone = box.phone([relay.url, code]);
    await phone.paired();
    await waitFor('phone_connected true', () => box.status()?.phone_connected === true);
    assert.equal(box.status().connectionStatus, 'connected');

    // Ending the phone's stdin makes it leave.
    phone.child.stdin.end();
    const left = await phone.done;
    assert.equal(left.code, 0, left.stderr);
    assert.equal(left.stdout, 'paired\n');
    await waitFor('phone_connected false', () => box.status()?.phone_connected === false);
    assert.equal(box.status().connectionStatus, 'connected');

    const stopped = await box.bridge('stop');
    assert.equal(stopped.code, 0, stopped.stderr);
    assert.equal(processRuns(pid), false, 'the daemon is gone');
    const after = (await box.launchctl('list')).stdout;
    assert.equal(after, 'PID\tStatus\tLabel\n');
    const status = box.status();
    assert.equal(status.connectionStatus, 'disconnected');
    assert.equal(status.phone_connected, false);
  });

  test('a phone with the wrong code is refused and the bridge sees no phone', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    assert.equal((await box.bridge('start', { relay: relay.url })).code, 0);
    await waitFor('the bridge to connect', () => box.status()?.connectionStatus === 'connected');
    const code = box.state('pairing-session.json').pairingCode;
    const wrong = String((Number(code) + 1) % 1000000).padStart(6, '0');

    const phone = box.phone([relay.url, wrong]);
    const result = await phone.done;
    assert.equal(result.code, 1);
    assert.equal(result.stdout, '');
    assert.match(result.stderr.trim(), /^The relay refused: no bridge has this pairing code\.$/);

    // The right code still pairs afterwards, so the refusal left the bridge as it was.
    assert.equal(box.status().phone_connected, false);
    const right = box.phone([relay.url, code]);
    await right.paired();
    await waitFor('phone_connected true', () => box.status()?.phone_connected === true);
  });

  test('a phone cannot reach a relay that is not there', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    relay.child.kill('SIGTERM');
    await relay.exited;
    const result = await run(process.execPath, [PHONE, relay.url, '123456'], { env: box.env });
    assert.equal(result.code, 1);
    assert.match(result.stderr.trim(), /^Cannot reach the relay at ws:\/\/127\.0\.0\.1:\d+: ECONNREFUSED\.$/);
  });

  test('the phone takes the code and relay from --state-dir', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    assert.equal((await box.bridge('start', { relay: relay.url })).code, 0);
    const phone = box.phone(['--state-dir', box.stateDir]);
    await phone.paired();
    await waitFor('phone_connected true', () => box.status()?.phone_connected === true);

    const empty = await run(process.execPath, [PHONE, '--state-dir', box.root], { env: box.env });
    assert.equal(empty.code, 1);
    assert.match(empty.stderr, /No pairing session in/);
  });

  test('the paired phone is told when the bridge stops', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    assert.equal((await box.bridge('start', { relay: relay.url })).code, 0);
    const phone = box.phone([relay.url, box.state('pairing-session.json').pairingCode]);
    await phone.paired();
    assert.equal((await box.bridge('stop')).code, 0);
    const result = await phone.done;
    assert.equal(result.code, 1);
    assert.match(result.stderr, /the bridge disconnected/);
  });

  test('the bridge reconnects after the relay restarts and keeps its code', async (t) => {
    const box = sandbox(t);
    const relay = await box.relay();
    assert.equal((await box.bridge('start', { relay: relay.url })).code, 0);
    await waitFor('the bridge to connect', () => box.status()?.connectionStatus === 'connected');
    const code = box.state('pairing-session.json').pairingCode;
    const first = box.phone([relay.url, code]);
    await first.paired();
    await waitFor('phone_connected true', () => box.status()?.phone_connected === true);

    relay.child.kill('SIGTERM');
    assert.deepEqual(await relay.exited, { code: 0, signal: null });
    await waitFor('status "connecting" without a phone', () => {
      const status = box.status();
      return status?.connectionStatus === 'connecting' && status.phone_connected === false;
    });

    const again = await box.relay(['--port', String(relay.port)]);
    assert.equal(again.url, relay.url);
    await waitFor('the bridge to reconnect', () => box.status()?.connectionStatus === 'connected');
    assert.equal(box.state('pairing-session.json').pairingCode, code);
    const phone = box.phone([relay.url, code]);
    await phone.paired();
    await waitFor('phone_connected true', () => box.status()?.phone_connected === true);
  });

  test('a new pairing code replaces the old one before it expires', async (t) => {
    const box = sandbox(t);
    const ttl = 1500;
    const relay = await box.relay();
    const started = await box.bridge('start',
      { relay: relay.url, env: { TIDEWHARF_BRIDGE_PAIRING_TTL_MS: String(ttl) } });
    assert.equal(started.code, 0, started.stderr);
    await waitFor('the bridge to connect', () => box.status()?.connectionStatus === 'connected');
    const old = box.state('pairing-session.json');

    const fresh = await waitFor('a new pairing session', () => {
      const session = box.state('pairing-session.json');
      return session && session.pairingPayload.expiresAt !== old.pairingPayload.expiresAt && session;
    });
    assert.notEqual(fresh.pairingCode, old.pairingCode);
    assert.equal(fresh.pairingPayload.pairingCode, fresh.pairingCode);
    assert.equal(fresh.pairingPayload.bridgeId, old.pairingPayload.bridgeId);
    // The new session was made (its expiry less its lifetime) while the old
    // one was still valid.
    assert.ok(fresh.pairingPayload.expiresAt - ttl < old.pairingPayload.expiresAt);

    // The relay was told: the new code pairs and the old one is refused.
    const joined = client(relay.url);
    t.after(() => joined.ws.terminate());
    await joined.opened;
    joined.send({ type: 'join', code: fresh.pairingCode });
    assert.equal((await joined.next()).type, 'paired');
    const refused = client(relay.url);
    t.after(() => refused.ws.terminate());
    await refused.opened;
    refused.send({ type: 'join', code: old.pairingCode });
    assert.equal((await refused.next()).error, 'unknown_code');
  });
});
