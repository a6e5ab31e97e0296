'use strict';
// The stand-in launchd registry, shared with dev/bin/launchctl: one file per
// label, a single line of JSON with "pid" and "startTime" before anything
// else, because the shell shim reads it with parameter expansion only.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeJsonAtomic } = require('./state');

const LABEL = 'io.tidewharf.bridge';

function registryDir(env = process.env) {
  return env.TIDEWHARF_LAUNCHD_DIR || path.join(env.HOME || os.homedir(), '.tidewharf-launchd');
}

function recordPath(label = LABEL, env = process.env) {
  return path.join(registryDir(env), `${label}.json`);
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since
// boot. A pid and this value together name one process, so a recycled pid is
// not mistaken for ours. Undefined where there is no /proc.
function procStartTime(pid) {
  const stat = procStat(pid);
  return stat ? stat.startTime : undefined;
}

function procStat(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return undefined;
  }
  // The command name (field 2) may hold spaces and parentheses; the fields
  // after its last ")" are plain.
  const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { state: rest[0], startTime: Number(rest[19]) };
}

// A zombie counts as gone: its program has ended, and an orphaned daemon may
// stay a zombie for good where pid 1 does not reap.
function isAlive(record) {
  if (!record || !Number.isInteger(record.pid) || record.pid <= 0) return false;
  if (fs.existsSync('/proc/self/stat')) {
    const stat = procStat(record.pid);
    if (!stat || stat.state === 'Z' || stat.state === 'X') return false;
    return record.startTime == null || stat.startTime === record.startTime;
  }
  try {
    process.kill(record.pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function readRecord(label = LABEL, env = process.env) {
  try {
    const record = JSON.parse(fs.readFileSync(recordPath(label, env), 'utf8'));
    return record && typeof record === 'object' ? record : undefined;
  } catch {
    return undefined;
  }
}

function register({ label = LABEL, pid, program }, env = process.env) {
  fs.mkdirSync(registryDir(env), { recursive: true });
  const record = { pid, startTime: procStartTime(pid) ?? null, label, program };
  writeJsonAtomic(recordPath(label, env), record, { compact: true });
  return record;
}

function unregister(label = LABEL, env = process.env) {
  fs.rmSync(recordPath(label, env), { force: true });
}

module.exports = {
  LABEL, registryDir, recordPath, procStartTime, isAlive, readRecord, register, unregister,
};
