'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { sandbox, client, freePort, run, RELAY } = require('./helpers');

// Opens a client and closes it when the test ends.
async function open(t, url) {
  const c = client(url);
  t.after(() => c.ws.terminate());
  await c.opened;
  return c;
}

async function bridge(t, url, code, bridgeId = 'b1') {
  const c = await open(t, url);
  c.send({ type: 'register', bridgeId, code });
  assert.deepEqual(await c.next(), { type: 'registered', code });
  return c;
}

// Each test has its own sandbox and relay, so they run side by side.
describe('relay', { concurrency: true }, () => {
  test('the relay prints its URL as the only line and honours --port', async (t) => {
    const box = sandbox(t);
    const port = await freePort();
    const relay = await box.relay(['--port', String(port), '--host', '127.0.0.1']);
    assert.equal(relay.url, `ws://127.0.0.1:${port}`);
    const c = await open(t, relay.url);
    assert.equal(c.ws.readyState, c.ws.OPEN);
    let more = '';
    relay.child.stdout.on('data', (d) => { more += d; });

    relay.child.kill('SIGINT');
    assert.deepEqual(await relay.exited, { code: 0, signal: null });
    assert.equal(more, '', 'nothing after the URL line');
    assert.equal(await c.closed, 1006, 'clients are dropped at exit');
  });

  test('the relay rejects bad arguments and a port in use', async (t) => {
    const box = sandbox(t);
    for (const args of [['--port', 'x'], ['--port', '70000'], ['--verbose'], ['--host']]) {
      const result = await run(process.execPath, [RELAY, ...args], { env: box.env });
      assert.equal(result.code, 1, args.join(' '));
      assert.equal(result.stdout, '');
      assert.match(result.stderr, /^usage: server\.js/);
    }
    const relay = await box.relay();
    const busy = await run(process.execPath, [RELAY, '--port', String(relay.port)], { env: box.env });
    assert.equal(busy.code, 1);
    assert.match(busy.stderr, /cannot listen on 127\.0\.0\.1:\d+: .*EADDRINUSE/);
  });

  test('pairing tells both sides, and the bridge hears when the phone leaves', async (t) => {
    const box = sandbox(t);
    const { url } = await box.relay();
    const b = await bridge(t, url, '123456', 'bridge-one');
    const phone = await open(t, url);
    phone.send({ type: 'join', code: '123456' });
    assert.deepEqual(await phone.next(), { type: 'paired', bridgeId: 'bridge-one' });
    assert.deepEqual(await b.next(), { type: 'phone', connected: true });

    phone.ws.close();
    assert.deepEqual(await b.next(), { type: 'phone', connected: false });
    // The code is still the bridge's: another phone may join.
    const next = await open(t, url);
    next.send({ type: 'join', code: '123456' });
    assert.equal((await next.next()).type, 'paired');
  });

  test('a wrong code, a second phone and a bad message are refused and closed', async (t) => {
    const box = sandbox(t);
    const { url } = await box.relay();
    const b = await bridge(t, url, '222222');

    const wrong = await open(t, url);
    wrong.send({ type: 'join', code: '222223' });
    const refusal = await wrong.next();
    assert.equal(refusal.type, 'error');
    assert.equal(refusal.error, 'unknown_code');
    assert.equal(typeof refusal.message, 'string');
    assert.equal(await wrong.closed, 1008);

    const first = await open(t, url);
    first.send({ type: 'join', code: '222222' });
    assert.equal((await first.next()).type, 'paired');
    assert.deepEqual(await b.next(), { type: 'phone', connected: true });
    const second = await open(t, url);
    second.send({ type: 'join', code: '222222' });
    assert.equal((await second.next()).error, 'already_paired');
    assert.equal(await second.closed, 1008);

    const garbage = await open(t, url);
    garbage.send('not json');
    assert.equal((await garbage.next()).error, 'bad_message');
    assert.equal(await garbage.closed, 1008);

    // None of that disturbed the pair.
    assert.equal(first.ws.readyState, first.ws.OPEN);
    assert.equal(b.pending(), 0, 'the bridge heard nothing more');
  });

  test('a code held by one bridge is refused to another without closing it', async (t) => {
    const box = sandbox(t);
    const { url } = await box.relay();
    await bridge(t, url, '333333', 'first');
    const other = await open(t, url);
    other.send({ type: 'register', bridgeId: 'second', code: '333333' });
    assert.equal((await other.next()).error, 'code_in_use');
    other.send({ type: 'register', bridgeId: 'second', code: '444444' });
    assert.deepEqual(await other.next(), { type: 'registered', code: '444444' });

    const phone = await open(t, url);
    phone.send({ type: 'join', code: '333333' });
    assert.deepEqual(await phone.next(), { type: 'paired', bridgeId: 'first' });
  });

  test('a bridge that registers a new code gives up the old one and keeps its phone', async (t) => {
    const box = sandbox(t);
    const { url } = await box.relay();
    const b = await bridge(t, url, '555555');
    const phone = await open(t, url);
    phone.send({ type: 'join', code: '555555' });
    assert.equal((await phone.next()).type, 'paired');
    assert.deepEqual(await b.next(), { type: 'phone', connected: true });

    b.send({ type: 'register', bridgeId: 'b1', code: '666666' });
    assert.deepEqual(await b.next(), { type: 'registered', code: '666666' });
    const late = await open(t, url);
    late.send({ type: 'join', code: '555555' });
    assert.equal((await late.next()).error, 'unknown_code');
    assert.equal(phone.ws.readyState, phone.ws.OPEN, 'the paired phone stays');
  });

  test('the phone is told and closed when its bridge goes', async (t) => {
    const box = sandbox(t);
    const { url } = await box.relay();
    const b = await bridge(t, url, '777777');
    const phone = await open(t, url);
    phone.send({ type: 'join', code: '777777' });
    assert.equal((await phone.next()).type, 'paired');

    b.ws.close();
    assert.equal((await phone.next()).error, 'bridge_gone');
    assert.equal(await phone.closed, 1008);
    const late = await open(t, url);
    late.send({ type: 'join', code: '777777' });
    assert.equal((await late.next()).error, 'unknown_code', 'the code left with the bridge');
  });
});
