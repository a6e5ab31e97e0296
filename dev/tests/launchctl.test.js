'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { sandbox, service, waitFor, LABEL } = require('./helpers');

const HEADER = 'PID\tStatus\tLabel';

// A process that runs until the test ends it.
function sleeper(box) {
  const child = box.track(spawn('sleep', ['30'], { stdio: 'ignore' }));
  return child;
}

function rows(stdout) {
  const lines = stdout.split('\n');
  assert.equal(lines.pop(), '', 'output ends with a newline');
  assert.equal(lines.shift(), HEADER);
  return lines.map((line) => line.split('\t'));
}

// Each test has its own sandbox and relay, so they run side by side.
describe('launchctl list stand-in', { concurrency: true }, () => {
  test('an empty or missing registry lists the header only', async (t) => {
    const box = sandbox(t);
    const missing = await box.launchctl('list');
    assert.equal(missing.code, 0);
    assert.equal(missing.stdout, `${HEADER}\n`);
    assert.equal(missing.stderr, '');

    fs.mkdirSync(box.registryDir);
    const empty = await box.launchctl('list');
    assert.equal(empty.stdout, `${HEADER}\n`);
  });

  test('a registered live process is listed with its pid, each label on its own line', async (t) => {
    const box = sandbox(t);
    const a = sleeper(box);
    const b = sleeper(box);
    service.register({ pid: a.pid, program: 'a' }, box.env);
    service.register({ label: 'io.example.other', pid: b.pid, program: 'b' }, box.env);

    const { code, stdout } = await box.launchctl('list');
    assert.equal(code, 0);
    const listed = rows(stdout).sort((x, y) => x[2].localeCompare(y[2]));
    assert.deepEqual(listed, [
      [String(b.pid), '0', 'io.example.other'],
      [String(a.pid), '0', LABEL],
    ]);
  });

  test('a registered process that has ended shows "-"', async (t) => {
    const box = sandbox(t);
    const child = sleeper(box);
    service.register({ pid: child.pid, program: 'x' }, box.env);
    const before = rows((await box.launchctl('list')).stdout);
    assert.deepEqual(before, [[String(child.pid), '0', LABEL]]);

    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    await exited;
    const after = rows((await box.launchctl('list')).stdout);
    assert.deepEqual(after, [['-', '0', LABEL]]);
    assert.equal(service.isAlive(box.record()), false);
  });

  test('a zombie counts as ended', async (t) => {
    const box = sandbox(t);
    // sh starts a short child and becomes `sleep`, which never reaps it.
    const parent = box.track(spawn('sh', ['-c', 'sleep 0 & echo $!; exec sleep 30'],
      { stdio: ['ignore', 'pipe', 'ignore'] }));
    const pid = Number(await new Promise((resolve) => parent.stdout.once('data', (d) => resolve(String(d).trim()))));
    await waitFor('the child to become a zombie', () => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z ');
      } catch {
        return false;
      }
    });
    service.register({ pid, program: 'x' }, box.env);
    assert.equal(typeof box.record().startTime, 'number', 'the start time of a zombie is still readable');

    assert.deepEqual(rows((await box.launchctl('list')).stdout), [['-', '0', LABEL]]);
    assert.equal(service.isAlive(box.record()), false);
  });

  test('a live pid with another start time is not taken for the service', async (t) => {
    const box = sandbox(t);
    const child = sleeper(box);
    const record = service.register({ pid: child.pid, program: 'x' }, box.env);
    assert.equal(rows((await box.launchctl('list')).stdout)[0][0], String(child.pid));

    // The same pid, as if recycled by a process started at another time.
    const recycled = { ...record, startTime: record.startTime + 1 };
    fs.writeFileSync(service.recordPath(LABEL, box.env), `${JSON.stringify(recycled)}\n`);
    assert.deepEqual(rows((await box.launchctl('list')).stdout), [['-', '0', LABEL]]);
    assert.equal(service.isAlive(recycled), false);
    assert.equal(service.isAlive(record), true);
  });

  test('without TIDEWHARF_LAUNCHD_DIR the registry is $HOME/.tidewharf-launchd', async (t) => {
    const box = sandbox(t);
    delete box.env.TIDEWHARF_LAUNCHD_DIR;
    const child = sleeper(box);
    service.register({ pid: child.pid, program: 'x' }, box.env);
    assert.ok(fs.existsSync(path.join(box.env.HOME, '.tidewharf-launchd', `${LABEL}.json`)));
    assert.deepEqual(rows((await box.launchctl('list')).stdout), [[String(child.pid), '0', LABEL]]);
  });

  test('anything but "list" fails with a message', async (t) => {
    const box = sandbox(t);
    for (const args of [[], ['load', 'x.plist'], ['list', LABEL], ['LIST']]) {
      const { code, stdout, stderr } = await box.launchctl(...args);
      assert.equal(code, 1, `launchctl ${args.join(' ')}`);
      assert.equal(stdout, '');
      assert.match(stderr, /only "launchctl list"/);
    }
  });
});
